#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "FakeMachine.h"
#include "tracing/MethodTrace.h"

namespace {

using testsupport::FakeMachine;
using testsupport::TraceLine;

constexpr char16_t kCat[] = u"WeXo.Cert.Export";
constexpr char16_t kFile[] = u"CertFunctions\\CertificateExportLib\\CertificateStore";
constexpr char kUnwinding[] = "\t Returnwert: Fehlerinfo: StackUnwinding ~MethodTrace: Es ist eine Exception aufgetreten";

void Traced(std::uint16_t level, std::int32_t line, const char16_t* extra, bool fail) {
  MethodTrace trace(level, kCat, u"ExportCertificatesToStore", kFile, line, extra);
  if (fail) throw std::runtime_error("boom");
}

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
    m.system.stepPerCall = 25'000;  // 2.5 ms between the two clock readings
    Traced(8, c.line, c.extra, false);
    const auto lines = m.trace.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (TraceLine{8, "WeXo.Cert.Export", c.entry}));
    EXPECT_EQ(lines[1], (TraceLine{8, "WeXo.Cert.Export", "<--- Ende: ExportCertificatesToStore (2 msec)"}));
  }
}

TEST(MethodTrace, ElapsedTimeUnderOneMillisecondIsZero) {
  FakeMachine m;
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
  EXPECT_EQ(lines[1].level, 1);
  EXPECT_EQ(lines[1].text, std::string("<--- Ende: ExportCertificatesToStore (3 msec)") + kUnwinding);
}

TEST(MethodTrace, ErrorsOnlyCategoryShowsTheHeldBackEntryOnlyWhenAnExceptionPasses) {
  FakeMachine m;
  m.trace.SetCategoryLevel("WeXo.Cert.Export", 2);
  m.system.localTime = {7, 3, 9, 5};

  Traced(8, 457, u"", false);
  EXPECT_TRUE(m.trace.lines().empty()) << "a normal return leaves no line";

  RunCatching(8, 457, u"", true);
  RunCatching(8, 0, u"", true);
  const auto lines = m.trace.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (TraceLine{1, "WeXo.Cert.Export",
                                     "---> Beginn (07:03:09.005): ExportCertificatesToStore (457) '' "
                                     "CertFunctions\\CertificateExportLib\\CertificateStore"}));
  EXPECT_EQ(lines[1].level, 1);
  EXPECT_EQ(lines[1].text, std::string("<--- Ende: ExportCertificatesToStore (0 msec)") + kUnwinding);
  EXPECT_EQ(lines[2].text,
            "---> Beginn (07:03:09.005): ExportCertificatesToStore '' CertFunctions\\CertificateExportLib\\CertificateStore");
}

TEST(MethodTrace, NothingAtAllWhenLevel2IsNotTraced) {
  FakeMachine m;
  m.trace.SetCategoryLevel("WeXo.Cert.Export", 1);
  Traced(8, 457, u"", false);
  RunCatching(8, 457, u"", true);
  EXPECT_TRUE(m.trace.lines().empty());
}

TEST(MethodTrace, Level1ObjectAsksAtItsOwnLevel) {
  FakeMachine m;
  m.trace.SetCategoryLevel("WeXo.Cert.Export", 1);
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
    EXPECT_EQ(m.trace.categoryQueries(), 0);
  }
}

TEST(MethodTrace, NonLatin1NamesGiveEmptyTextsButStillTrace) {
  FakeMachine m;
  {
    MethodTrace trace(8, kCat, u"Funktion\u0416", kFile, 1, u"");
  }
  ASSERT_EQ(m.trace.lines().size(), 2u);
  EXPECT_EQ(m.trace.lines()[0].text, "---> Beginn:  (1) CertFunctions\\CertificateExportLib\\CertificateStore");
  EXPECT_EQ(m.trace.lines()[1].text, "<--- Ende:  (0 msec)");
}

}  // namespace
