/*
 * Checks how the ini file beside the library, or one named through ConfigureTrace, sets levels,
 * categories and the log file. It covers the defaults without a file, category names folded
 * without case in Windows-1252 and UTF-8, the [Trace] settings, problem reporting, replacement on
 * re-reading, and %NAME% expansion in File=. Each test installs a library copy with the given ini
 * text and reads the resulting log back as LogLine records.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "trace_fixture.h"

namespace tracetest {
namespace {

using ConfigTest = TraceLibTest;

// Reduces log lines to their texts so whole lists can be compared.
std::vector<std::string> Texts(const std::vector<LogLine>& lines) {
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.text);
  return texts;
}

TEST_F(ConfigTest, WithoutFileErrorsAndWarningsGoBesideTheLibrary) {
  Install(nullptr);
  // No file exists yet, since the default log is opened with the first line.
  EXPECT_FALSE(std::filesystem::exists(LogPath())) << "a quiet program leaves no file";
  EXPECT_EQ(api.GetAppTracingLevel(), 4);
  EXPECT_EQ(api.IsTracingEnabled(), 1);
  EXPECT_EQ(api.ListenerExists("file"), 1);
  EXPECT_EQ(api.ListenerExists("console"), 0);

  // Levels are a ceiling, not bits: with the default 4, lines at 1, 2 and 4 pass and 8 and 16 do
  // not, in both categories.
  for (int level : {1, 2, 4, 8, 16}) {
    api.Write(level, "WeXo.Cert.Export", ("level " + std::to_string(level)).c_str());
    api.Write(level, "ZAMO.Help.Lib", ("other " + std::to_string(level)).c_str());
  }
  // Read while the library is loaded and without ExpDoneTraceSystem: the program
  // never calls it.
  const auto lines = LogLines();
  ASSERT_EQ(Texts(lines), (std::vector<std::string>{"level 1", "other 1", "level 2", "other 2", "level 4", "other 4"}));
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[0].category, "WeXo.Cert.Export");
  EXPECT_EQ(lines[5].level, 4);
  EXPECT_EQ(lines[5].category, "ZAMO.Help.Lib");
}

TEST_F(ConfigTest, CategoryLevelsCompareWithoutCase) {
  // Lines end in CR LF, and the last category name is written in Windows-1252 bytes.
  Install(
      "[Trace]\r\n"
      "; errors only for the rest\r\n"
      "Level=2\r\n"
      "[Categories]\r\n"
      "WeXo.Cert.Export=16\r\n"
      "ZAMO.Help.Lib=0\r\n"
      "Pr\xFC" "fung.\xC4nderung=8\r\n");
  struct Case {
    const char* category;
    int level;
    bool written;
  };
  // A category's own level replaces the app level 2 in both directions. WeXo passes up to 16, ZAMO
  // at 0 passes nothing, and unlisted names, including the empty one, use 2.
  const Case cases[] = {
      {"WeXo.Cert.Export", 16, true},
      {"wexo.cert.EXPORT", 8, true},
      {"WeXo.Cert.Export", 17, false},
      {"ZAMO.Help.Lib", 1, false},
      {"zamo.HELP.lib", 1, false},
      {"Other", 2, true},
      {"Other", 4, false},
      {"PR\xDC" "FUNG.\xE4NDERUNG", 8, true},  // umlauts fold too
      {"pr\xFC" "fung.\xC4nderung", 16, false},
      {"WeXo.Cert", 4, false},  // no inheritance along the dots
      {"WeXo.Cert.Export.Sub", 4, false},
      {"", 2, true},
      {"", 4, false},
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.category) + " at " + std::to_string(c.level));
    EXPECT_EQ(api.ShouldTraceCategory(c.level, c.category), c.written ? 1 : 0);
    const std::string text = "case " + std::to_string(i);
    // Every case is also written, so the log must hold exactly the cases expected to pass, in
    // their order.
    api.Write(c.level, c.category, text.c_str());
    if (c.written) expected.push_back(text);
  }
  const auto lines = LogLines();
  EXPECT_EQ(Texts(lines), expected);
  ASSERT_FALSE(lines.empty());
  // lines[1] is case 1, the second case that passed.
  EXPECT_EQ(lines[1].category, "wexo.cert.EXPORT") << "written as the caller spelt it";
  // The empty category is written as "-".
  EXPECT_EQ(lines.back().category, "-");
  EXPECT_EQ(api.GetLevel("zamo.help.lib"), 0);
  EXPECT_EQ(api.GetLevel("WEXO.CERT.EXPORT"), 16);
  EXPECT_EQ(api.GetLevel("Other"), 2);
}

TEST_F(ConfigTest, Utf8FilesAreUnderstood) {
  struct Case {
    const char* name;
    const char* ini;
  };
  // As Notepad saves: with byte order mark, and plain UTF-8 without one.
  const Case cases[] = {
      {"with BOM", "\xEF\xBB\xBF[Trace]\nLevel=0\n[Categories]\nPr\xC3\xBC" "fung.\xC3\x84nderung=16\n"},
      {"without BOM", "[Trace]\nLevel=0\n[Categories]\nPr\xC3\xBC" "fung.\xC3\x84nderung=16\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir other;
    const auto ini = other.Path() / "utf8.ini";
    std::ofstream(ini, std::ios::binary) << c.ini;
    // The library is loaded for the first case only; later cases reconfigure the same instance.
    if (library_ == nullptr) Install(nullptr);
    ASSERT_EQ(api.ConfigureTrace(NarrowPath(ini).c_str()), 1);
    // The UTF-8 name in the file and these Windows-1252 bytes must fold to the same category.
    EXPECT_EQ(api.ShouldTraceCategory(16, "PR\xDC" "FUNG.\xE4NDERUNG"), 1);  // Windows-1252
    // Level=0 leaves unlisted categories silent.
    EXPECT_EQ(api.ShouldTraceCategory(1, "Other"), 0);
  }
}

TEST_F(ConfigTest, TraceSectionSettings) {
  TempDir elsewhere;
  const std::string absolute = NarrowPath(elsewhere.Path() / "absolute.log");
  struct Case {
    std::string name;
    std::string ini;
    std::filesystem::path expectedLog;  // empty: no file at all
  };
  const std::vector<Case> cases = {
      {"relative file", "[Trace]\nFile=sub.log\n", "sub.log"},
      {"quoted file", "[Trace]\nFile=\"quoted.log\"\n", "quoted.log"},
      {"absolute file", "[Trace]\nFile=" + absolute + "\n", elsewhere.Path() / "absolute.log"},
      {"no file", "[Trace]\nFile=\n", ""},
      {"switched off", "[Trace]\nEnabled=0\n", ""},
      {"spelling", "  [ trace ]  \n; comment\n# comment\n  LEVEL =  4 ; errors and warnings\n ENABLED = yes\n",
       kLogName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto ini = dir.Path() / "case.ini";
    std::ofstream(ini, std::ios::binary) << c.ini;
    if (library_ == nullptr) Install(nullptr);
    ASSERT_EQ(api.ConfigureTrace(NarrowPath(ini).c_str()), 1);
    // Removed after ConfigureTrace, so the scan below sees only what this case's lines create.
    std::filesystem::remove(LogPath());
    api.Write(4, "Cat", c.name.c_str());
    // No case allows level 8, so each log must end up with exactly one line.
    api.Write(8, "Cat", "not at level 8");
    // With no log file, or with tracing switched off, ShouldTrace reports 0 even at level 4.
    EXPECT_EQ(api.ShouldTrace(4), c.expectedLog.empty() ? 0 : 1);

    const auto expected = c.expectedLog.empty() ? std::filesystem::path()
                          : c.expectedLog.is_absolute() ? c.expectedLog
                                                        : Dir() / c.expectedLog;
    // Any .log in the library folder other than the expected one fails the case; for the absolute
    // path none may be there.
    for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
      const auto file = entry.path();
      if (file.extension() != ".log") continue;
      EXPECT_EQ(file, expected) << "unexpected log";
    }
    if (!expected.empty()) {
      const auto lines = LogLines(expected);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, c.name);
      // Removed so the next case starts without a log.
      std::filesystem::remove(expected);
    }
  }
}

TEST_F(ConfigTest, ProblemsInTheFileAreLoggedAndTheRestApplies) {
  // Each bad line is reported once and skipped, while Good.Cat and the defaults still take effect.
  Install(
      "Level=16\n"              // line 1: before any section
      "[Trace]\n"
      "Level=lots\n"            // line 3
      "Colour=blue\n"           // line 4
      "Enabled=perhaps\n"       // line 5
      "[Categories]\n"
      "WeXo.Cert.Export=-1\n"   // line 7
      "ZAMO.Help.Lib\n"         // line 8
      "Good.Cat=8\n"
      "[Colours\n"              // line 10
      "[Other]\n"               // line 11
      "Ignored=1\n");
  struct Case {
    int line;
    const char* what;
  };
  const Case cases[] = {{1, "stands before any section"}, {3, "has no level"},
                        {4, "is an unknown setting"},     {5, "is neither 0 nor 1"},
                        {7, "has no level"},              {8, "is not of the form name=value"},
                        {10, "is not a section header"},  {11, "is an unknown section"}};
  const auto lines = LogLines();
  // The log holds the eight problem lines and nothing else.
  ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0]);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(cases[i].line));
    EXPECT_EQ(lines[i].level, 4);
    EXPECT_EQ(lines[i].category, "TkUmTraceSystem001");
    EXPECT_NE(lines[i].text.find("TkUmTraceSystem001.ini line " + std::to_string(cases[i].line) + ": "),
              std::string::npos)
        << lines[i].text;
    EXPECT_NE(lines[i].text.find(cases[i].what), std::string::npos) << lines[i].text;
  }
  // Level=16 before any section and Level=lots are both ignored, so the default 4 stays.
  EXPECT_EQ(api.GetAppTracingLevel(), 4);
  EXPECT_EQ(api.IsTracingEnabled(), 1);
  EXPECT_EQ(api.GetLevel("good.cat"), 8);
  // The rejected -1 leaves WeXo.Cert.Export unset, so the app level is reported.
  EXPECT_EQ(api.GetLevel("WeXo.Cert.Export"), 4);
}

TEST_F(ConfigTest, ReadingAgainReplacesTheSettings) {
  Install("[Trace]\nLevel=16\n[Categories]\nA=1\n");
  EXPECT_EQ(api.GetLevel("B"), 16);
  EXPECT_EQ(api.GetLevel("A"), 1);
  api.SetLevel("C", 8);
  // Level 2 is within 16, so this line goes to the default log.
  api.Write(2, "Cat", "before");

  std::ofstream(Dir() / "TkUmTraceSystem001.ini", std::ios::binary) << "[Trace]\nLevel=2\nFile=second.log\n";
  // Re-reading the file beside the library replaces the levels, the categories and the log file.
  api.InitTraceSystem();
  EXPECT_EQ(api.GetLevel("A"), 2) << "categories of the old file are gone";
  EXPECT_EQ(api.GetLevel("C"), 2) << "so are those set at run time";
  api.Write(2, "Cat", "after");

  // The default log keeps only the line written before; the new one goes to second.log.
  EXPECT_EQ(ReadLines(LogPath()).size(), 1u);
  const auto second = LogLines(Dir() / "second.log");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].text, "after");

  // A file that cannot be read means the defaults.
  EXPECT_EQ(api.ConfigureTrace(NarrowPath(Dir() / "missing.ini").c_str()), 0);
  EXPECT_EQ(api.GetAppTracingLevel(), 4);
  api.Write(4, "Cat", "defaults again");
  EXPECT_EQ(LogLines().back().text, "defaults again");
}

TEST_F(ConfigTest, EnvironmentVariablesInTheFilePath) {
  // The variable is set in a second process only; this one's environment stays.
  Install(
      "[Trace]\n"
      "File=%TRACELIB_TEST_LOG_DIR%/expanded.log\n");
  TempDir logDir;
  // The child writes 3 lines under the tag env, with the variable pointing at logDir.
  const auto child = StartSelf({"--tracelib-writer", NarrowPath(LibraryPath()), "env", "3"},
                               {{"TRACELIB_TEST_LOG_DIR", NarrowPath(logDir.Path())}});
  ASSERT_NE(child, -1);
  ASSERT_EQ(WaitForChild(child), 0);
  EXPECT_EQ(LogLines(logDir.Path() / "expanded.log").size(), 3u);

  // An unknown name stays as written.
  const auto ini = logDir.Path() / "unknown.ini";
  // With the name unset, the path stays literal and, being relative, lands beside the library.
  std::ofstream(ini, std::ios::binary) << "[Trace]\nFile=%TRACELIB_SURELY_UNSET_9F%.log\n";
  ASSERT_EQ(api.ConfigureTrace(NarrowPath(ini).c_str()), 1);
  api.Write(2, "Cat", "unexpanded");
  const auto lines = LogLines(Dir() / "%TRACELIB_SURELY_UNSET_9F%.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "unexpanded");
}

}  // namespace
}  // namespace tracetest
