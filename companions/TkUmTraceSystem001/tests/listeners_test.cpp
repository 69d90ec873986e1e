/*
 * Checks the listeners that carry trace lines: a text file listener with its own category list
 * beside the configured "file" listener, calls the library refuses, and the rule that nothing is
 * traced unless some listener takes the category. It also checks console listeners writing to
 * standard error. Listener and category names are compared regardless of case. Output is checked
 * by reading the files back with LogLines, or the captured error stream with ParseLine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.h"
#include "trace_fixture.h"

namespace tracetest {
namespace {

using ListenersTest = TraceLibTest;

// Keeps only the text of each line, so that whole sequences can be compared in one check.
std::vector<std::string> Texts(const std::vector<LogLine>& lines) {
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.text);
  return texts;
}

TEST_F(ListenersTest, TextfileListenerWithItsOwnCategories) {
  Install("[Trace]\nLevel=16\n");
  const auto extra = Dir() / "extra.log";
  ASSERT_EQ(api.AddTextfileListener("extra", NarrowPath(extra).c_str()), 1);
  EXPECT_TRUE(std::filesystem::exists(extra)) << "opened at once";
  EXPECT_EQ(api.ListenerExists("EXTRA"), 1);
  api.Write(8, "Cat.A", "to both");

  // From "every category" to Cat.B only.
  EXPECT_EQ(api.RemoveListenerCategory("extra", "*"), 1);
  EXPECT_EQ(api.AddListener("Extra", "Cat.B"), 1);
  EXPECT_EQ(api.AddListener("extra", "cat.b"), 1) << "already there: no error";
  api.Write(8, "Cat.A", "main only");
  api.Write(8, "CAT.B", "b to both");

  EXPECT_EQ(api.RemoveListenerCategory("extra", "CAT.b"), 1);
  EXPECT_EQ(api.RemoveListenerCategory("extra", "Cat.B"), 0);
  api.Write(8, "Cat.B", "b main only");
  EXPECT_EQ(api.AddListener("extra", "*"), 1);
  api.Write(8, "Cat.C", "c to both");

  EXPECT_EQ(api.RemoveListener("extra"), 1);
  EXPECT_EQ(api.RemoveListener("extra"), 0);
  EXPECT_EQ(api.ListenerExists("extra"), 0);
  api.Write(8, "Cat.A", "after removal");

  // The extra file only got lines written while it took "*" or Cat.B. The configured log, which
  // takes every category throughout, got all six.
  EXPECT_EQ(Texts(LogLines(extra)), (std::vector<std::string>{"to both", "b to both", "c to both"}));
  EXPECT_EQ(Texts(LogLines()), (std::vector<std::string>{"to both", "main only", "b to both", "b main only",
                                                         "c to both", "after removal"}));
}

TEST_F(ListenersTest, RefusedListenerCalls) {
  Install(nullptr);
  ASSERT_EQ(api.AddTextfileListener("extra", "extra.log"), 1);
  EXPECT_TRUE(std::filesystem::exists(Dir() / "extra.log")) << "relative to the library";
  struct Case {
    const char* name;
    int answer;
  };
  // Each call runs while the array is built, in this order, so every refusal happens before the
  // checks below. None of them may leave a listener or a file behind.
  const Case cases[] = {
      {"name taken", api.AddTextfileListener("EXTRA", "other.log")},
      {"name of the configured file", api.AddConsoleListener("File")},
      {"empty name", api.AddTextfileListener("", "other.log")},
      {"null name", api.AddConsoleListener(nullptr)},
      {"null path", api.AddTextfileListener("other", nullptr)},
      {"folder missing", api.AddTextfileListener("other", "no/such/folder/other.log")},
      {"category for unknown listener", api.AddListener("unknown", "Cat")},
      {"empty category", api.AddListener("extra", "")},
      {"remove from unknown listener", api.RemoveListenerCategory("unknown", "*")},
      {"remove unknown listener", api.RemoveListener("unknown")},
      {"unknown listener exists", api.ListenerExists("unknown")},
      {"null listener exists", api.ListenerExists(nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.answer, 0);
  }
  EXPECT_EQ(api.ListenerExists("other"), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir() / "other.log"));
}

// With only the configured listener, removing its "*" makes even level 1 untraceable, and adding
// one category back restores it. With no listener at all, a write leaves no log file.
TEST_F(ListenersTest, NothingToTraceWithoutAListenerThatTakesIt) {
  Install(nullptr);
  EXPECT_EQ(api.ShouldTrace(1), 1);
  ASSERT_EQ(api.RemoveListenerCategory("file", "*"), 1);
  EXPECT_EQ(api.ShouldTrace(1), 0) << "the only listener takes no category";
  EXPECT_EQ(api.ShouldTraceCategory(1, "Cat"), 0);
  ASSERT_EQ(api.AddListener("file", "Cat"), 1);
  EXPECT_EQ(api.ShouldTrace(1), 1);
  ASSERT_EQ(api.RemoveListener("file"), 1);
  EXPECT_EQ(api.ShouldTrace(1), 0);
  api.Write(1, "Cat", "nowhere");
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(ListenersTest, ConsoleListenersWriteToStandardError) {
  struct Case {
    const char* name;
    const char* ini;
    bool addAtRunTime;
  };
  const Case cases[] = {
      {"configured", "[Trace]\nConsole=1\nFile=\n", false},
      {"added", "[Trace]\nFile=\n", true},
  };
  // File= switches the file listener off, so the console listener is the only output. The library
  // copy is removed after each case because the next Install copies it again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(c.ini);
    if (c.addAtRunTime) {
      EXPECT_EQ(api.ListenerExists("console"), 0);
      ASSERT_EQ(api.AddConsoleListener("console"), 1);
    }
    EXPECT_EQ(api.ListenerExists("console"), 1);
    const auto captured = Dir() / "stderr.txt";
    CaptureStandardError(captured, [&] {
      api.Write(2, "WeXo.Cert.Export", "zum Fehler: \xFC");
      api.Write(8, "WeXo.Cert.Export", "not at level 8");
    });
    const std::string err = ReadBytes(captured);
    Unload();
    std::filesystem::remove(LibraryPath());

    LogLine line;
    const std::string end = kLineEnd;
    // Only the level 2 line may reach the stream, since level 8 is above the default level. The
    // check expects exactly one line, ending with this system's line end, with the text bytes
    // passed through unchanged.
    ASSERT_GT(err.size(), end.size());
    EXPECT_EQ(err.substr(err.size() - end.size()), end);
    ASSERT_TRUE(ParseLine(err.substr(0, err.size() - end.size()), line)) << err;
    EXPECT_EQ(line.text, "zum Fehler: \xFC");
    EXPECT_EQ(line.level, 2);
  }
}

}  // namespace
}  // namespace tracetest
