/*
 * Checks how the library decides whether a level is traced, using a fresh library copy for each
 * test. Each test calls Install with an optional configuration text and drives the library through
 * the bound api functions. Where output matters, it reads the default log back with LogLines, and
 * TearDown unloads the copy. The cases cover ShouldTrace answers under several configurations,
 * category levels changed at run time with names matched regardless of case, refused arguments
 * that change nothing, switching tracing off and on, and ending and restarting the trace system.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace_fixture.h"

namespace tracetest {
namespace {

using LevelsTest = TraceLibTest;

TEST_F(LevelsTest, ShouldTraceAnswersForAnyCategory) {
  struct Query {
    int level;
    int expected;
  };
  struct Case {
    const char* name;
    const char* ini;
    std::vector<Query> queries;
  };
  // From these tables: with no configuration, levels 1 to 4 pass, 5 and above do not, and 0 or
  // negative levels never pass. With Level=2 and A=16, ShouldTrace(16) answers 1 because the
  // highest level of any category counts. An empty File= leaves no listener, so nothing passes.
  const Case cases[] = {
      {"defaults", nullptr, {{1, 1}, {2, 1}, {4, 1}, {5, 0}, {8, 0}, {16, 0}, {0, 0}, {-1, 0}}},
      {"one category higher", "[Trace]\nLevel=2\n[Categories]\nA=16\nB=0\n",
       {{1, 1}, {8, 1}, {16, 1}, {17, 0}, {0, 0}}},
      {"all off", "[Trace]\nLevel=0\n", {{1, 0}, {2, 0}, {16, 0}}},
      {"only one category on", "[Trace]\nLevel=0\n[Categories]\nA=8\n", {{1, 1}, {8, 1}, {16, 0}}},
      {"switched off", "[Trace]\nLevel=16\nEnabled=0\n", {{1, 0}, {16, 0}}},
      {"nowhere to write", "[Trace]\nLevel=16\nFile=\n", {{1, 0}, {16, 0}}},
  };
  // Each case needs its own install. Install asserts that nothing is loaded, and copy_file fails
  // on an existing target, so the copy and the configuration file are removed before the next
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(c.ini);
    for (const Query& q : c.queries) {
      SCOPED_TRACE("level " + std::to_string(q.level));
      EXPECT_EQ(api.ShouldTrace(q.level), q.expected);
    }
    Unload();
    std::filesystem::remove(LibraryPath());
    std::filesystem::remove(Dir() / "TkUmTraceSystem001.ini");
  }
}

TEST_F(LevelsTest, LevelsChangeAtRunTime) {
  Install(nullptr);
  EXPECT_EQ(api.SetLevel("WeXo.Cert.Export", 16), 1);
  EXPECT_EQ(api.GetLevel("wexo.cert.export"), 16);
  EXPECT_EQ(api.ShouldTraceCategory(16, "WEXO.CERT.EXPORT"), 1);
  EXPECT_EQ(api.ShouldTrace(16), 1) << "one category at 16 is enough";
  EXPECT_EQ(api.ShouldTraceCategory(8, "Other"), 0);

  EXPECT_EQ(api.SetLevel("ZAMO", 0), 1);
  EXPECT_EQ(api.ShouldTraceCategory(1, "zamo"), 0);

  EXPECT_EQ(api.SetAppTracingLevel(8), 1);
  EXPECT_EQ(api.GetAppTracingLevel(), 8);
  EXPECT_EQ(api.ShouldTraceCategory(8, "Other"), 1);
  EXPECT_EQ(api.ShouldTraceCategory(1, "ZAMO"), 0) << "own level beats the application level";

  // A removed category falls back to the application level, which is 8 by then, and a second
  // removal of the same name answers 0.
  EXPECT_EQ(api.RemoveCategory("Wexo.Cert.Export"), 1);
  EXPECT_EQ(api.RemoveCategory("Wexo.Cert.Export"), 0);
  EXPECT_EQ(api.GetLevel("WeXo.Cert.Export"), 8);
  EXPECT_EQ(api.ShouldTraceCategory(16, "WeXo.Cert.Export"), 0);
  EXPECT_EQ(api.ShouldTrace(16), 0) << "the highest level follows the removal";

  // Clearing every category also drops ZAMO's own level 0, so level 1 passes again under the
  // application level.
  api.RemoveAllCategories();
  EXPECT_EQ(api.ShouldTraceCategory(1, "ZAMO"), 1);

  // Set again after removal: the same entry comes back.
  EXPECT_EQ(api.SetLevel("WeXo.Cert.Export", 2), 1);
  EXPECT_EQ(api.ShouldTraceCategory(4, "WeXo.Cert.Export"), 0);
  api.Write(4, "WeXo.Cert.Export", "not written");
  api.Write(2, "WeXo.Cert.Export", "written");
  api.Write(8, "Other", "at the application level");
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "written");
  EXPECT_EQ(lines[1].text, "at the application level");
}

TEST_F(LevelsTest, InvalidArgumentsChangeNothing) {
  Install("[Trace]\nLevel=8\n");
  struct Case {
    const char* name;
    int answer;
  };
  const Case cases[] = {
      {"null category", api.SetLevel(nullptr, 4)},
      {"empty category", api.SetLevel("", 4)},
      {"negative level", api.SetLevel("A", -1)},
      {"negative application level", api.SetAppTracingLevel(-4)},
      {"remove null", api.RemoveCategory(nullptr)},
      {"remove unknown", api.RemoveCategory("Unknown")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.answer, 0);
  }
  // The refused calls left the level at 8, and a null category is answered with the application
  // level.
  EXPECT_EQ(api.GetAppTracingLevel(), 8);
  EXPECT_EQ(api.GetLevel("A"), 8);
  EXPECT_EQ(api.GetLevel(nullptr), 8);
  EXPECT_EQ(api.ShouldTraceCategory(8, nullptr), 1);
}

TEST_F(LevelsTest, SwitchingOffKeepsTheLevels) {
  Install("[Trace]\nLevel=8\n[Categories]\nA=16\n");
  api.SetTracingEnabled(0);
  EXPECT_EQ(api.IsTracingEnabled(), 0);
  EXPECT_EQ(api.ShouldTrace(1), 0);
  EXPECT_EQ(api.ShouldTraceCategory(1, "A"), 0);
  EXPECT_EQ(api.GetLevel("A"), 16);
  api.Write(1, "A", "while off");
  api.SetTracingEnabled(1);
  EXPECT_EQ(api.IsTracingEnabled(), 1);
  EXPECT_EQ(api.ShouldTraceCategory(16, "A"), 1);
  api.Write(16, "A", "on again");
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "on again");
}

// Between DoneTraceSystem and InitTraceSystem, writes go nowhere. After InitTraceSystem the
// defaults hold again, and the log holds only later lines because the old file was deleted.
TEST_F(LevelsTest, DoneClosesAndInitStartsAgain) {
  Install(nullptr);
  api.Write(2, "Cat", "first");
  api.DoneTraceSystem();
  EXPECT_EQ(api.ShouldTrace(1), 0);
  EXPECT_EQ(api.ListenerExists("file"), 0);
  // Closed: the file can go, and nothing brings it back.
  ASSERT_TRUE(std::filesystem::remove(LogPath()));
  api.Write(1, "Cat", "after done");
  EXPECT_FALSE(std::filesystem::exists(LogPath()));

  api.InitTraceSystem();
  EXPECT_EQ(api.ShouldTrace(4), 1);
  api.Write(2, "Cat", "second");
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "second");
}

}  // namespace
}  // namespace tracetest
