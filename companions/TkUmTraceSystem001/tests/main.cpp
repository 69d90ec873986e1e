// The test program. Started with --tracelib-writer it is instead one of several
// processes writing into the same log, with --tracelib-exit-while-writing a process
// ending while its threads trace (see concurrency_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "trace_fixture.h"

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--tracelib-writer") {
    return tracetest::RunWriterProcess(argv[2], argv[3], std::atoi(argv[4]), argc == 6 ? argv[5] : "");
  }
  if (argc == 3 && std::string(argv[1]) == "--tracelib-exit-while-writing") {
    return tracetest::RunExitWhileWritingProcess(argv[2]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
