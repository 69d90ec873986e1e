/*
 * Tests MethodTrace, a scope object that writes a "---> Beginn" line when it is built and a "<---
 * Ende" line with the elapsed milliseconds when it is destroyed. A FakeMachine supplies the level
 * answers, the clock and the recorded lines. When the category is traced only at level 2, the
 * entry line is held back along with its local entry time. It is written at level 1 only if an
 * exception unwinds the scope, and the exit line then also drops to level 1 and gains a fixed
 * note. Further tests fix when the clock is read and show that a missing argument turns the object
 * off.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "FakeMachine.h"
#include "tracing/MethodTrace.h"

namespace {

using testsupport::FakeMachine;
using testsupport::TraceLine;

constexpr char16_t kCat[] = u"WeXo.Cert.Export";
constexpr char16_t kFile[] = u"CertFunctions\\CertificateExportLib\\CertificateStore";
// The suffix added to the exit line when the destructor runs during stack unwinding.
constexpr char kUnwinding[] = "\t Returnwert: Fehlerinfo: StackUnwinding ~MethodTrace: Es ist eine Exception aufgetreten";

// Creates a MethodTrace for the fixed category, function and file, then throws if fail is set, so
// that its destructor runs during unwinding.
void Traced(std::uint16_t level, std::int32_t line, const char16_t* extra, bool fail) {
  MethodTrace trace(level, kCat, u"ExportCertificatesToStore", kFile, line, extra);
  if (fail) throw std::runtime_error("boom");
}

// Catches only the runtime_error from Traced, so tests can look at the lines written while the
// exception passed.
void RunCatching(std::uint16_t level, std::int32_t line, const char16_t* extra, bool fail) {
  try {
    Traced(level, line, extra, fail);
  } catch (const std::runtime_error&) {
  }
}

TEST(MethodTrace, EntryAndExitLinesWhenTheLevelIsTraced) {
  struct Case {
    const char* name;
    std::int32_t line;
    const char16_t* extra;
    std::string entry;
  } cases[] = {
      {"with line", 457, u"",
       "---> Beginn: ExportCertificatesToStore (457) CertFunctions\\CertificateExportLib\\CertificateStore"},
      {"line 0", 0, u"", "---> Beginn: ExportCertificatesToStore CertFunctions\\CertificateExportLib\\CertificateStore"},
      {"negative line", -5, u"",
       "---> Beginn: ExportCertificatesToStore CertFunctions\\CertificateExportLib\\CertificateStore"},
      {"extra text", 12, u"Zus\u00E4tze",
       "---> Beginn: ExportCertificatesToStore (12) 'Zus\xE4tze' CertFunctions\\CertificateExportLib\\CertificateStore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    // Each clock reading advances the fake clock by stepPerCall ticks of 100 ns; 25'000 ticks is
    // 2.5 ms, which the exit line truncates to 2 msec.
    m.system.stepPerCall = 25'000;  // 2.5 ms between the two clock readings
    Traced(8, c.line, c.extra, false);
    const auto lines = m.trace.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The entry line shows the line number in parentheses only when it is positive, then the extra
    // text in quotes only when it is non-empty (U+00E4 is written as byte 0xE4), then the file.
    EXPECT_EQ(lines[0], (TraceLine{8, "WeXo.Cert.Export", c.entry}));
    EXPECT_EQ(lines[1], (TraceLine{8, "WeXo.Cert.Export", "<--- Ende: ExportCertificatesToStore (2 msec)"}));
  }
}

TEST(MethodTrace, ElapsedTimeUnderOneMillisecondIsZero) {
  FakeMachine m;
  // 9'999 ticks is 0.9999 ms and shows as 0 msec, so the division rounds down, not to the nearest.
  m.system.stepPerCall = 9'999;
  Traced(16, 30, u"", false);
  ASSERT_EQ(m.trace.lines().size(), 2u);
  EXPECT_EQ(m.trace.lines()[1].text, "<--- Ende: ExportCertificatesToStore (0 msec)");
}

TEST(MethodTrace, ExceptionAddsTheUnwindingNoteAtLevel1) {
  FakeMachine m;
  m.system.stepPerCall = 30'000;
  RunCatching(8, 457, u"", true);
  const auto lines = m.trace.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 8);
  // Once an exception passes, the exit line is written at level 1, whatever the object's level;
  // the entry line kept level 8.
  EXPECT_EQ(lines[1].level, 1);
  EXPECT_EQ(lines[1].text, std::string("<--- Ende: ExportCertificatesToStore (3 msec)") + kUnwinding);
}

TEST(MethodTrace, ErrorsOnlyCategoryShowsTheHeldBackEntryOnlyWhenAnExceptionPasses) {
  FakeMachine m;
  m.trace.SetCategoryLevel("WeXo.Cert.Export", 2);
  // Hours, minutes, seconds and milliseconds, which the held-back line shows as "07:03:09.005".
  m.system.localTime = {7, 3, 9, 5};

  Traced(8, 457, u"", false);
  EXPECT_TRUE(m.trace.lines().empty()) << "a normal return leaves no line";

  RunCatching(8, 457, u"", true);
  RunCatching(8, 0, u"", true);
  const auto lines = m.trace.lines();
  ASSERT_EQ(lines.size(), 4u);
  // The held-back entry line differs from the normal form: it carries the entry time and always
  // shows the extra text in quotes, even when it is empty ('').
  EXPECT_EQ(lines[0], (TraceLine{1, "WeXo.Cert.Export",
                                     "---> Beginn (07:03:09.005): ExportCertificatesToStore (457) '' "
                                     "CertFunctions\\CertificateExportLib\\CertificateStore"}));
  EXPECT_EQ(lines[1].level, 1);
  EXPECT_EQ(lines[1].text, std::string("<--- Ende: ExportCertificatesToStore (0 msec)") + kUnwinding);
  EXPECT_EQ(lines[2].text,
            "---> Beginn (07:03:09.005): ExportCertificatesToStore '' CertFunctions\\CertificateExportLib\\CertificateStore");
}

// The held-back entry line carries the local time at which the scope was entered,
// also when the clock has moved on (past midnight, too) before an exception leaves it.
TEST(MethodTrace, HeldBackEntryLineCarriesTheTimeOfEntryNotOfTheUnwinding) {
  struct Case {
    const char* name;
    platform::LocalTime atEntry, atUnwinding;
    std::int64_t ticksBetween;
    std::string entry, exit;
  } cases[] = {
      {"same millisecond", {7, 3, 9, 5}, {7, 3, 9, 5}, 0,
       "---> Beginn (07:03:09.005): ExportCertificatesToStore (457) '' "
       "CertFunctions\\CertificateExportLib\\CertificateStore",
       "<--- Ende: ExportCertificatesToStore (0 msec)"},
      {"two hours later", {7, 3, 9, 5}, {9, 8, 10, 505}, 75'015'000'000LL,
       "---> Beginn (07:03:09.005): ExportCertificatesToStore (457) '' "
       "CertFunctions\\CertificateExportLib\\CertificateStore",
       "<--- Ende: ExportCertificatesToStore (7501500 msec)"},
      {"across midnight", {23, 59, 59, 999}, {0, 0, 0, 2}, 30'000,
       "---> Beginn (23:59:59.999): ExportCertificatesToStore (457) '' "
       "CertFunctions\\CertificateExportLib\\CertificateStore",
       "<--- Ende: ExportCertificatesToStore (3 msec)"},
  };
  // The elapsed time comes from fileTime and the clock time from localTime; for example
  // 75'015'000'000 ticks / 10'000 = 7'501'500 msec.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    m.trace.SetMaxLevel(4);  // the trace library's default: errors and warnings
    m.system.localTime = c.atEntry;
    try {
      MethodTrace trace(8, kCat, u"ExportCertificatesToStore", kFile, 457, u"");
      // Both clocks move inside the scope, so a matching entry line proves that the time was read
      // at construction and not during unwinding.
      m.system.fileTime += c.ticksBetween;  // time passes inside the scope
      m.system.localTime = c.atUnwinding;
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    const auto lines = m.trace.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (TraceLine{1, "WeXo.Cert.Export", c.entry}));
    EXPECT_EQ(lines[1], (TraceLine{1, "WeXo.Cert.Export", c.exit + kUnwinding}));
  }
}

// Whether the entry line is held back for an exception follows the library's answer
// for the category at the object's level, also when the level as such is not traced.
TEST(MethodTrace, EntryLineIsHeldBackOnlyWhenTheCategoryIsNotTracedAtItsLevel) {
  struct Case {
    const char* name;
    int maxLevel;       // the library's level for every category (and the level test)
    int categoryLevel;  // the category's own level
    std::vector<TraceLine> onUnwinding;
  } cases[] = {
      {"errors only", 4, 2,
       {{1, "WeXo.Cert.Export",
         "---> Beginn (09:05:07.042): ExportCertificatesToStore (457) '' "
         "CertFunctions\\CertificateExportLib\\CertificateStore"},
        {1, "WeXo.Cert.Export", std::string("<--- Ende: ExportCertificatesToStore (0 msec)") + kUnwinding}}},
      // The category is traced at level 8 but the level test says no: the entry line
      // counts as written (the writer dropped it) and is not repeated.
      {"category above the level test", 4, 16,
       {{1, "WeXo.Cert.Export", std::string("<--- Ende: ExportCertificatesToStore (0 msec)") + kUnwinding}}},
      {"exceptions only", 1, 1, {}},
  };
  // In the "exceptions only" case the category level 1 is below 2, so nothing is held back and the
  // unwinding writes nothing at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    m.trace.SetMaxLevel(c.maxLevel);
    m.trace.SetCategoryLevel("WeXo.Cert.Export", c.categoryLevel);
    Traced(8, 457, u"", false);
    EXPECT_TRUE(m.trace.lines().empty()) << "a normal return leaves no line";
    RunCatching(8, 457, u"", true);
    EXPECT_EQ(m.trace.lines(), c.onUnwinding);
  }
}

// A scope that can write nothing does not read the clock.
TEST(MethodTrace, ClockIsReadOnlyWhenALineMayBeWritten) {
  struct Case {
    const char* name;
    int categoryLevel;
    int clockReadings;
  } cases[] = {
      {"not traced", 1, 0},
      {"errors only: the entry time is kept", 2, 1},
      {"traced: entry and exit", 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    m.trace.SetCategoryLevel("WeXo.Cert.Export", c.categoryLevel);
    // With one tick per reading, the change in fileTime counts the readings: none when untraced,
    // one at entry when held back, and entry plus exit when traced.
    m.system.stepPerCall = 1;
    const std::int64_t before = m.system.fileTime;
    Traced(8, 457, u"", false);
    EXPECT_EQ(m.system.fileTime - before, c.clockReadings);
  }
}

TEST(MethodTrace, NothingAtAllWhenLevel2IsNotTraced) {
  FakeMachine m;
  m.trace.SetCategoryLevel("WeXo.Cert.Export", 1);
  // The category level 1 is below the held-back threshold, so neither a normal return nor an
  // exception writes anything.
  Traced(8, 457, u"", false);
  RunCatching(8, 457, u"", true);
  EXPECT_TRUE(m.trace.lines().empty());
}

TEST(MethodTrace, Level1ObjectAsksAtItsOwnLevel) {
  FakeMachine m;
  m.trace.SetCategoryLevel("WeXo.Cert.Export", 1);
  // The object's own level 1 is within the category's level 1, so entry and exit are written
  // normally.
  Traced(1, 3, u"", false);
  EXPECT_EQ(m.trace.lines().size(), 2u);
}

TEST(MethodTrace, MissingArgumentsMakeItInactive) {
  FakeMachine m;
  const char16_t* absent = nullptr;
  struct Case {
    const char* name;
    const char16_t *category, *function, *file, *extra;
  } cases[] = {
      {"absent category", absent, u"F", kFile, u""}, {"empty category", u"", u"F", kFile, u""},
      {"absent function", kCat, absent, kFile, u""}, {"absent file", kCat, u"F", absent, u""},
      {"absent extra text", kCat, u"F", kFile, absent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      MethodTrace trace(8, c.category, c.function, c.file, 1, c.extra);
      throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.trace.lines().empty());
    // The object is turned off before it asks the library anything: categoryQueries stays 0. An
    // absent extra text counts as missing, while an empty u"" extra text does not.
    EXPECT_EQ(m.trace.categoryQueries(), 0);
  }
}

TEST(MethodTrace, NonLatin1NamesGiveEmptyTextsButStillTrace) {
  FakeMachine m;
  {
    MethodTrace trace(8, kCat, u"Funktion\u0416", kFile, 1, u"");
  }
  ASSERT_EQ(m.trace.lines().size(), 2u);
  // The function name holds U+0416, which is beyond Latin-1, so its text comes out empty, leaving
  // two spaces after "Beginn:". Both lines are still written.
  EXPECT_EQ(m.trace.lines()[0].text, "---> Beginn:  (1) CertFunctions\\CertificateExportLib\\CertificateStore");
  EXPECT_EQ(m.trace.lines()[1].text, "<--- Ende:  (0 msec)");
}

}  // namespace
