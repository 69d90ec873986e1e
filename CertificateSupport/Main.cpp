// The support tool's program: its command line to the core, the console's streams
// for its output.
#include <iostream>

#include "SupportTool.h"
#include "platform/Entry.h"

int ConsoleProgramMain(const std::vector<std::string>& args) {
  const std::string program = args.empty() ? std::string() : args[0];
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  const int code = CertificateSupport::Run(program, rest, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
