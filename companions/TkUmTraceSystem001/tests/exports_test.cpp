/*
 * Checks that the library exports its 23 functions under plain names while decorated and internal
 * names stay unreachable. It also checks that copies loaded from different folders keep separate
 * configurations and logs.
 */
#include <gtest/gtest.h>

#include "platform.h"
#include "trace_fixture.h"

namespace tracetest {
namespace {

using ExportsTest = TraceLibTest;

TEST_F(ExportsTest, AllFunctionsAreExportedUnderTheirPlainNames) {
  Install(nullptr);
  const char* const names[] = {
      "ExpInitTraceSystem",     "ExpWrite",               "ExpWriteEntry",          "ExpDump",
      "ExpDumpEntry",           "ExpConfigureTrace",      "ExpIsTracingEnabled",    "ExpSetTracingEnabled",
      "ExpSetAppTracingLevel",  "ExpGetAppTracingLevel",  "ExpShouldTrace",         "ExpShouldTraceCategory",
      "ExpSetLevel",            "ExpGetLevel",            "ExpListenerExists",      "ExpAddListener",
      "ExpAddConsoleListener",  "ExpAddTextfileListener", "ExpRemoveListenerCategory", "ExpRemoveListener",
      "ExpRemoveCategory",      "ExpRemoveAllCategories", "ExpDoneTraceSystem"};
  // Fails if the list no longer has 23 entries.
  ASSERT_EQ(sizeof names / sizeof names[0], 23u);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(FindSymbol(library_, name), nullptr);
  }
  // Decorated or internal names must not be reachable.
  for (const char* name : {"_ExpWrite", "ExpWrite@12", "DllMain", "FoldCase"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FindSymbol(library_, name), nullptr);
  }
}

TEST_F(ExportsTest, EachTestFolderGetsItsOwnInstance) {
  // The fixture relies on this: a second copy loaded from another folder keeps its
  // own configuration and log.
  Install("[Trace]\nLevel=16\n");
  TempDir other;
  // The copy sits in a folder without an ini, so it must fall back to level 4 while the first copy
  // keeps 16.
  std::filesystem::copy_file(TKUM_TRACE_LIBRARY, other.Path() / "TkUmTraceSystem001.dll");
  std::string error;
  void* second = OpenLibrary(other.Path() / "TkUmTraceSystem001.dll", error);
  ASSERT_NE(second, nullptr) << error;
  TraceApi api2{};
  std::string missing;
  ASSERT_TRUE(BindApi(second, api2, missing)) << missing;
  api2.InitTraceSystem();
  EXPECT_EQ(api2.GetAppTracingLevel(), 4);
  EXPECT_EQ(api.GetAppTracingLevel(), 16);
  api2.Write(2, "Second", "from the second copy");
  api.Write(2, "First", "from the first copy");
  // Closed before its log is read; each line is already in the file once written.
  CloseLibrary(second);

  const auto first = LogLines();
  const auto seconds = LogLines(other.Path() / kLogName);
  // Each log holds only its own copy's line.
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(seconds.size(), 1u);
  EXPECT_EQ(first[0].text, "from the first copy");
  EXPECT_EQ(seconds[0].text, "from the second copy");
}

}  // namespace
}  // namespace tracetest
