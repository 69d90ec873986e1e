/*
 * Tests the crash-dump housekeeping of ExceptionTranslator against a fake machine: dumps are
 * placed as files in a fake log directory, ClearDumpHistories runs, and its trace lines and the
 * files left behind are compared with expectations. ClearDumpHistories handles the older name form
 * first and then the current one. The older form yields no time key, so every older dump is
 * deleted. Of the current form, the five newest by the time stamp in the name stay. DumpKey and
 * PlanDumpHistory are then tested on their own, on names alone. The fixture resets the
 * configuration and the translator's global category and directory buffers before and after each
 * test, so that no test sees values left by another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ConfigDb.h"
#include "DumpHistorie.h"
#include "ExceptionTranslatorState.h"
#include "FakeMachine.h"
#include "TraceLines.h"
#include "text/Format.h"
#include "text/Text.h"

namespace {

using ExceptionTranslator::DumpVerdict;
using testsupport::FakeFileSystem;
using testsupport::FakeMachine;
using testsupport::TraceLine;
namespace err = platform::err;

// kCategory is the trace category every expected line carries; the two masks are the searches the
// history runs in the log directory.
constexpr char kCategory[] = "ExceptionTranslator";
constexpr char kLogDir[] = "C:\\Log\\";
constexpr char kSource[] = "BasisLibs_MitTracing\\ExceptionTranslatorLib\\DumpHistorie";
// A current-form name does not match this mask: its marker follows the version part with one
// underscore, not a double underscore.
constexpr char kOldMask[] = "C:\\Log\\*__AppCrashDump_*.dmp.txt";
constexpr char kCurrentMask[] = "C:\\Log\\*__V*_AppCrashDump_*.dmp.txt";

// Date and time in the order they appear in a dump's name, day first.
struct Stamp {
  int day, month, year, hour, minute, second;
};

// A dump of the current form, as the crash handling names it.
std::string Current(const Stamp& t, const std::string& prefix = "ExceptionTranslator__zavizuvi.exe") {
  // The stamp follows the marker as DD.MM.YYYY.hh.mm.ss, so a listing in name order sorts by day
  // of month first, not by time; the tests rely on that difference.
  return text::NFormat("%s__V1.2.3.4_AppCrashDump_%02d.%02d.%04d.%02d.%02d.%02d.dmp.txt", prefix, t.day, t.month,
                       t.year, t.hour, t.minute, t.second);
}
// A dump of the older form, without the version.
std::string Old(const Stamp& t) {
  return text::NFormat("ExceptionTranslator__zavizuvi.exe__AppCrashDump_%02d.%02d.%04d.%02d.%02d.%02d.dmp.txt",
                       t.day, t.month, t.year, t.hour, t.minute, t.second);
}
std::string InLog(const std::string& name) { return kLogDir + name; }

// The expected lines carry the full path in the log directory and are compared byte for byte,
// including the single non-ASCII byte.
TraceLine Kept(const std::string& name) {
  return {8, kCategory, "Dump <" + InLog(name) + "> wurde historienbedingt nicht gel\xF6scht."};
}
TraceLine Deleted(const std::string& name) { return {8, kCategory, "Dump <" + InLog(name) + "> wurde gel\xF6scht."}; }
TraceLine NoneFound(const char* mask) {
  return {8, kCategory, std::string("FindFirstFile() lieferte keine Dateien mit Maske <") + mask + ">."};
}

// The lines of ClearDumpHistories apart from method traces, masks and the list entries.
std::vector<TraceLine> Outcome(const testsupport::RecordingTraceLibrary& trace) {
  // rfind(prefix, 0) == 0 is a starts-with test, so mask lines and list-entry lines are dropped
  // and only verdicts, "none found" lines and errors remain.
  std::vector<TraceLine> out;
  for (const TraceLine& l : processtest::MessagesOf(trace, kCategory)) {
    if (l.text.rfind("Dateimaske", 0) != 0 && l.text.rfind("Dateiname f", 0) != 0) out.push_back(l);
  }
  return out;
}

// Closes the search it opened so that openSearches can be checked afterwards, and sorts so that
// comparisons do not depend on the fake's find order; if the first find fails, for example when
// nothing matches, the list is empty.
std::vector<std::string> FilesIn(FakeFileSystem& files, const char* mask) {
  std::vector<std::string> names;
  platform::FindHandle h;
  platform::FindData d;
  if (files.FindFirst(mask, h, d) != err::kSuccess) return names;
  do names.push_back(d.name);
  while (files.FindNext(h, d) == err::kSuccess);
  files.FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class DumpHistory : public ::testing::Test {
 protected:
  // The resets come before the copy so the preset is not cleared; the filled buffer is the cache
  // the history reads first, as the caching test below shows, so these tests use C:\Log without
  // asking the configuration.
  void SetUp() override {
    configdb::ResetForTests();
    ExceptionTranslator::ResetTranslatorTraceCategoryForTests();
    ExceptionTranslator::ResetCrashDumpLogDirectoryForTests();
    const std::u16string dir = text::AnsiToWide(kLogDir);
    std::copy(dir.begin(), dir.end(), ExceptionTranslator::CrashDumpLogDirectory);
    m.files.AddDirectory("C:\\Log");
  }
  void TearDown() override {
    ExceptionTranslator::ResetTranslatorTraceCategoryForTests();
    ExceptionTranslator::ResetCrashDumpLogDirectoryForTests();
    configdb::ResetForTests();
  }
  // The content is a placeholder; only the file names matter to the history.
  void Add(const std::string& name) { m.files.AddFile(InLog(name), "MDMP"); }

  FakeMachine m;
};

// Seven current dumps, found in name order, which is not their time order.
const Stamp kSeven[] = {
    {5, 1, 2026, 8, 0, 0},       // 3rd newest
    {1, 2, 2025, 9, 30, 0},      // 6th newest
    {31, 12, 2024, 23, 59, 59},  // oldest
    {15, 6, 2026, 10, 0, 1},     // newest
    {15, 6, 2026, 10, 0, 0},     // 2nd newest
    {20, 3, 2025, 0, 0, 0},      // 4th newest
    {28, 2, 2025, 12, 0, 0},     // 5th newest
};

// Found in name order as [1], [0], [4], [3], [5], [6], [2]; by key they are visited [3], [4], [0],
// [5], [6], [1], [2], so the first five are kept and [1] and [2] are deleted.
TEST_F(DumpHistory, SevenCurrentDumpsLoseTheTwoOldestAndTheNewDumpMakesSix) {
  for (const Stamp& t : kSeven) Add(Current(t));
  ExceptionTranslator::ClearDumpHistories();

  // The older mask finds nothing, since all seven are of the current form; its line comes first
  // because the older form is handled first.
  const std::vector<TraceLine> expected = {
      NoneFound(kOldMask),
      Kept(Current(kSeven[3])),
      Kept(Current(kSeven[4])),
      Kept(Current(kSeven[0])),
      Kept(Current(kSeven[5])),
      Kept(Current(kSeven[6])),
      Deleted(Current(kSeven[1])),
      Deleted(Current(kSeven[2])),
  };
  EXPECT_EQ(Outcome(m.trace), expected);
  EXPECT_EQ(FilesIn(m.files, kCurrentMask),
            Sorted({Current(kSeven[0]), Current(kSeven[3]), Current(kSeven[4]), Current(kSeven[5]),
                    Current(kSeven[6])}));

  // The crash handling then writes its dump: six in all.
  const Stamp now = {6, 12, 2026, 14, 5, 9};
  // The new stamp is newer than all five survivors, so it heads the next visit.
  Add(Current(now));
  EXPECT_EQ(FilesIn(m.files, kCurrentMask).size(), 6u);

  // The next crash keeps five again: the oldest of the six goes.
  m.trace.Clear();
  ExceptionTranslator::ClearDumpHistories();
  // Of six, five stay: the new dump and the four newest survivors, while [6], the oldest survivor
  // on 28.02.2025, goes.
  const std::vector<TraceLine> next = {
      NoneFound(kOldMask),      Kept(Current(now)),       Kept(Current(kSeven[3])), Kept(Current(kSeven[4])),
      Kept(Current(kSeven[0])), Kept(Current(kSeven[5])), Deleted(Current(kSeven[6])),
  };
  EXPECT_EQ(Outcome(m.trace), next);
}

TEST_F(DumpHistory, HistoryCases) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // in the log directory, in the order they are added
    std::vector<TraceLine> lines;
    std::vector<std::string> left;  // what stays in the log directory, sorted
  };
  // Each stamp differs from the next in the day, so a, b, c and d sort the same way by name and by
  // key, with a oldest.
  const Stamp a = {1, 1, 2026, 0, 0, 1}, b = {2, 1, 2026, 0, 0, 0}, c = {3, 1, 2026, 0, 0, 0},
              d = {4, 1, 2026, 0, 0, 0};
  const Stamp same = {6, 12, 2026, 14, 5, 9};
  // Same stamp, different prefix: the keys tie, and only the find order separates them. As the
  // expected lines show, the fake finds A before B whatever the order of adding, so B, found
  // later, is visited first.
  const std::string sameA = Current(same, "A__x.exe"), sameB = Current(same, "B__y.exe");
  const Case cases[] = {
      {"four current dumps: none deleted",
       {Current(a), Current(b), Current(c), Current(d)},
       {NoneFound(kOldMask), Kept(Current(d)), Kept(Current(c)), Kept(Current(b)), Kept(Current(a))},
       Sorted({Current(a), Current(b), Current(c), Current(d)})},
      {"three older-form dumps: all deleted, whatever their dates",
       {Old(a), Old(d), Old(same)},
       // All keys are empty: the one found last is visited first.
       {Deleted(Old(same)), Deleted(Old(d)), Deleted(Old(a)), NoneFound(kCurrentMask)},
       {}},
      {"two current dumps of the same second: both kept, the one found later counts newer",
       {sameB, sameA},
       {NoneFound(kOldMask), Kept(sameB), Kept(sameA)},
       Sorted({sameA, sameB})},
      {"empty log directory: one line per form", {}, {NoneFound(kOldMask), NoneFound(kCurrentMask)}, {}},
      {"both forms and other files: each form by its own rule, the rest untouched",
       {Old(a), Current(a), "notes.txt", "ExceptionTranslator__zavizuvi.exe__V1_Other_01.01.2026.dmp.txt"},
       {Deleted(Old(a)), Kept(Current(a))},
       Sorted({Current(a), "notes.txt", "ExceptionTranslator__zavizuvi.exe__V1_Other_01.01.2026.dmp.txt"})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case gets its own machine, and its files and trace are what the case checks.
    FakeMachine run;
    run.files.AddDirectory("C:\\Log");
    for (const std::string& f : k.files) run.files.AddFile(InLog(f), "MDMP");
    ExceptionTranslator::ClearDumpHistories();
    EXPECT_EQ(Outcome(run.trace), k.lines);
    // The mask "*" lists every file, so files that neither dump mask matches are checked too.
    EXPECT_EQ(FilesIn(run.files, "C:\\Log\\*"), k.left);
    // This covers the searches of FilesIn and those of the history alike.
    EXPECT_EQ(run.files.openSearches(), 0) << "every search closed";
  }
}

TEST_F(DumpHistory, AFailingDeleteIsTracedAndSkippedAndTheRestGoOn) {
  for (const Stamp& t : kSeven) Add(Current(t));
  Add(Old(kSeven[0]));
  // A directory that matches the older mask is found too, and cannot be deleted.
  m.files.AddDirectory(InLog(Old(kSeven[1])));
  // Only the delete of this one path fails, and only once, so every other delete goes through.
  m.files.faults.Fail(FakeFileSystem::Op::DeleteFileW, InLog(Current(kSeven[1])), err::kSharingViolation, 1);
  ExceptionTranslator::ClearDumpHistories();

  // The directory is found first (01.02. before 05.01. in name order) and so
  // visited last among the keyless older dumps.
  const std::vector<TraceLine> expected = {
      Deleted(Old(kSeven[0])),
      {2, kCategory, "Fehler <5> beim L\xF6schen der Datei <" + InLog(Old(kSeven[1])) + "> aufgetreten!"},
      Kept(Current(kSeven[3])),
      Kept(Current(kSeven[4])),
      Kept(Current(kSeven[0])),
      Kept(Current(kSeven[5])),
      Kept(Current(kSeven[6])),
      {2, kCategory, "Fehler <32> beim L\xF6schen der Datei <" + InLog(Current(kSeven[1])) + "> aufgetreten!"},
      Deleted(Current(kSeven[2])),
  };
  // The directory's delete fails with the code the fake gives it, and the planned fault shows as
  // 32. Both errors are level-2 lines, and in both forms the run goes on with the next dump.
  EXPECT_EQ(Outcome(m.trace), expected);
  EXPECT_TRUE(m.files.IsFile(InLog(Current(kSeven[1])))) << "the file that could not be deleted stays";
  EXPECT_FALSE(m.files.IsFile(InLog(Current(kSeven[2]))));
}

TEST_F(DumpHistory, MethodTracesMasksAndListEntriesAsTheyAreWritten) {
  const Stamp t = {6, 12, 2026, 14, 5, 9};
  Add(Current(t));
  // ClearDumpHistory(true) handles the current form alone, so only the current mask appears. The
  // list entry, at level 16, shows the key built from 06.12.2026.14.05.09 as year, month, day,
  // hour, minute, second: 20261206140509.
  ExceptionTranslator::ClearDumpHistory(true);
  auto entry = [](const char* function, int line) {
    return TraceLine{8, kCategory,
                     std::string("---> Beginn: ExceptionTranslator::") + function + " (" + std::to_string(line) + ") " +
                         kSource};
  };
  auto exit = [](const char* function) {
    return TraceLine{8, kCategory, std::string("<--- Ende: ExceptionTranslator::") + function + " (# msec)"};
  };
  const std::vector<TraceLine> expected = {
      entry("ClearDumpHistory", 30),
      entry("GetMiniDumpFilemask", 95),
      {8, kCategory, std::string("Dateimaske (neue Version) wurde erzeugt: <") + kCurrentMask + ">"},
      exit("GetMiniDumpFilemask"),
      entry("AddFileToMap", 123),
      {16, kCategory,
       "Dateiname f\xFCr neue Version wurde in Liste aufgenommen.\nDateiname <" + InLog(Current(t)) +
           ">\nKey <20261206140509>"},
      exit("AddFileToMap"),
      Kept(Current(t)),
      exit("ClearDumpHistory"),
  };
  EXPECT_EQ(processtest::LinesOf(m.trace, kCategory), expected);

  m.trace.Clear();
  ExceptionTranslator::ClearDumpHistories();
  const auto lines = processtest::LinesOf(m.trace, kCategory);
  ASSERT_GE(lines.size(), 2u);
  // lines[2] is the mask method's entry, so lines[3] is the first mask built.
  EXPECT_EQ(lines.front(), entry("ClearDumpHistories", 15));
  EXPECT_EQ(lines.back(), exit("ClearDumpHistories"));
  EXPECT_EQ(lines[1], entry("ClearDumpHistory", 30));
  EXPECT_EQ(lines[3], (TraceLine{8, kCategory, std::string("Dateimaske (alte Version) wurde erzeugt: <") + kOldMask + ">"}))
      << "the older form first";
}

TEST_F(DumpHistory, AnotherCategoryInTheBufferCarriesEveryLine) {
  const std::u16string category = u"WeXo.Cert.Export";
  std::copy(category.begin(), category.end() + 1, ExceptionTranslator::TranslatorTraceCategory);
  // With the buffer holding another category, every line moves there and none stays under the
  // default one.
  ExceptionTranslator::ClearDumpHistories();
  EXPECT_TRUE(processtest::LinesOf(m.trace, kCategory).empty());
  const auto lines = processtest::LinesOf(m.trace, "WeXo.Cert.Export");
  EXPECT_EQ(lines.size(), 14u);  // as in an empty directory: 2 x (method, mask method, mask, none found) + 2
  EXPECT_NE(std::find(lines.begin(), lines.end(), TraceLine{8, "WeXo.Cert.Export",
                                                            std::string("FindFirstFile() lieferte keine Dateien mit Maske <") +
                                                                kCurrentMask + ">."}),
            lines.end());
}

TEST_F(DumpHistory, TheLogDirectoryIsAskedOnceFromTheConfigurationServiceAndCached) {
  // Emptying the cache makes the next mask request ask the configuration, whose value the fake
  // registry supplies.
  ExceptionTranslator::ResetCrashDumpLogDirectoryForTests();
  m.files.AddDirectory("D:\\Logs");
  m.registry.SetString("SOFTWARE\\TOVAK WeXo Compact", "ConfigDBLogDirZ3310804", "D:\\Logs");
  m.files.AddFile("D:\\Logs\\" + Old({1, 1, 2020, 0, 0, 0}), "MDMP");
  char16_t mask[ExceptionTranslator::kDumpMaskSize];
  ExceptionTranslator::GetMiniDumpFilemask(false, mask);
  EXPECT_EQ(text::WideToAnsi(mask), "D:\\Logs\\*__AppCrashDump_*.dmp.txt");
  // The directory is stored with a trailing backslash added, which the mask then extends.
  EXPECT_EQ(text::WideToAnsi(ExceptionTranslator::CrashDumpLogDirectory), "D:\\Logs\\");

  // From now on the cache answers, whatever the registry says.
  m.registry.SetString("SOFTWARE\\TOVAK WeXo Compact", "ConfigDBLogDirZ3310804", "C:\\Log");
  ExceptionTranslator::ClearDumpHistories();
  // The older dump in D:\Logs is gone, so the cached directory was used even though the registry
  // now names C:\Log.
  EXPECT_FALSE(m.files.IsFile("D:\\Logs\\" + Old({1, 1, 2020, 0, 0, 0})));
}

TEST_F(DumpHistory, WithoutALogDirectoryTheMasksAreRelative) {
  // The reset empties the preset directory, so every source of a log directory is asked and fails.
  ExceptionTranslator::ResetCrashDumpLogDirectoryForTests();
  // Neither a registered nor a shell folder nor a temporary directory: nothing to answer.
  m.files.faults.Fail(FakeFileSystem::Op::GetTempPath, err::kPathNotFound);
  m.shellFolders.faults.Fail(testsupport::FakeShellFolders::Op::GetKnownFolderPath, platform::hr::kFail);
  char16_t mask[ExceptionTranslator::kDumpMaskSize];
  ExceptionTranslator::GetMiniDumpFilemask(true, mask);
  // Without a directory, the mask is the bare pattern and has no path prefix.
  EXPECT_EQ(text::WideToAnsi(mask), "*__V*_AppCrashDump_*.dmp.txt");
  EXPECT_EQ(ExceptionTranslator::CrashDumpLogDirectory[0], u'\0') << "the next call asks again";
}

// --- the rule alone ----------------------------------------------------------------

TEST(DumpKey, TimeStampOfTheNameInSortableOrder) {
  // The key is year, month, day, hour, minute and second taken from the 19 characters after the
  // first marker, so string order is time order. As the cases show, a field is read up to its
  // first non-digit, and fields not read count as zero. A key with an unread year has 12 digits
  // and sorts before every full key.
  struct Case {
    const char* name;
    bool currentForm;
    std::u16string fileName;
    std::u16string key;
  } cases[] = {
      {"the example", true, u"ExceptionTranslator__zavizuvi.exe__V1.2.3.4_AppCrashDump_06.12.2026.14.05.09.dmp.txt",
       u"20261206140509"},
      {"older form: no key", false, u"ExceptionTranslator__zavizuvi.exe__AppCrashDump_06.12.2026.14.05.09.dmp.txt",
       u""},
      {"no marker", true, u"ExceptionTranslator__zavizuvi.exe__V1_Crash_06.12.2026.14.05.09.dmp.txt", u""},
      {"unreadable: zeros, which sort oldest", true, u"X__V1_AppCrashDump_xx.12.2026.14.05.09.dmp.txt",
       u"000000000000"},
      {"read up to the first field that does not fit", true, u"X__V1_AppCrashDump_06.12.2026.1x.05.09.dmp.txt",
       u"20261206010000"},
      {"name ends early", true, u"X__V1_AppCrashDump_06.12", u"001206000000"},
      {"only the 19 characters after the marker", true, u"X__V1_AppCrashDump_06.12.2026.14.05.0912.dmp.txt",
       u"20261206140509"},
      {"the first marker counts", true, u"X__V1_AppCrashDump_06.12.2026.14.05.09_AppCrashDump_01.01.2000.00.00.00",
       u"20261206140509"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::WideToAnsi(ExceptionTranslator::DumpKey(c.currentForm, c.fileName)), text::WideToAnsi(c.key));
  }
}

// Keeps the verdicts with the given keep flag in the order PlanDumpHistory returned them, which is
// the visiting order.
std::vector<std::string> Names(const std::vector<DumpVerdict>& verdicts, bool keep) {
  std::vector<std::string> out;
  for (const auto& v : verdicts)
    if (v.keep == keep) out.push_back(text::WideToAnsi(v.path));
  return out;
}

TEST(DumpHistoryRule, FiveNewestOfTheCurrentFormStayEveryOlderFormGoes) {
  // All of these names share January 2026 and midnight, so the day number alone orders them.
  auto cur = [](int day, const char* prefix = "C__p.exe") {
    return text::AnsiToWide(Current({day, 1, 2026, 0, 0, 0}, prefix));
  };
  auto n = [](const std::u16string& s) { return text::WideToAnsi(s); };
  struct Case {
    const char* name;
    bool currentForm;
    std::vector<std::u16string> found;  // in search order
    std::vector<std::string> keep;      // in visiting order, newest first
    std::vector<std::string> remove;    // in visiting order
  };
  // In the tie case the two day-1 dumps compete for the fifth place, and the one found earlier
  // loses. An unreadable stamp gets the lowest key and goes first of all.
  const Case cases[] = {
      {"nothing", true, {}, {}, {}},
      {"five: all stay", true, {cur(3), cur(1), cur(5), cur(2), cur(4)},
       {n(cur(5)), n(cur(4)), n(cur(3)), n(cur(2)), n(cur(1))}, {}},
      {"six: the oldest goes", true, {cur(3), cur(1), cur(6), cur(5), cur(2), cur(4)},
       {n(cur(6)), n(cur(5)), n(cur(4)), n(cur(3)), n(cur(2))}, {n(cur(1))}},
      {"seven: the two oldest go", true, {cur(7), cur(1), cur(6), cur(5), cur(2), cur(4), cur(3)},
       {n(cur(7)), n(cur(6)), n(cur(5)), n(cur(4)), n(cur(3))}, {n(cur(2)), n(cur(1))}},
      {"a tie at the border: the one found earlier goes", true,
       {cur(1, "A__x.exe"), cur(1, "B__y.exe"), cur(2), cur(3), cur(4), cur(5)},
       {n(cur(5)), n(cur(4)), n(cur(3)), n(cur(2)), n(cur(1, "B__y.exe"))}, {n(cur(1, "A__x.exe"))}},
      {"unreadable stamps sort oldest", true,
       {u"Z__V1_AppCrashDump_kaputt.dmp.txt", cur(1), cur(2), cur(3), cur(4), cur(5)},
       {n(cur(5)), n(cur(4)), n(cur(3)), n(cur(2)), n(cur(1))}, {"Z__V1_AppCrashDump_kaputt.dmp.txt"}},
      {"older form: everything goes, the last found first", false, {u"a", u"b", u"c"}, {}, {"c", "b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // PlanDumpHistory takes the names in search order and returns one verdict per name, ordered
    // for visiting.
    const auto verdicts = ExceptionTranslator::PlanDumpHistory(c.currentForm, c.found);
    EXPECT_EQ(verdicts.size(), c.found.size());
    EXPECT_EQ(Names(verdicts, true), c.keep);
    EXPECT_EQ(Names(verdicts, false), c.remove);
    // The history visits newest first: every kept dump before every deleted one
    // of the same form.
    const auto firstRemoved =
        std::find_if(verdicts.begin(), verdicts.end(), [](const DumpVerdict& v) { return !v.keep; });
    // Once a dump is to be deleted, every dump visited after it is deleted too.
    EXPECT_TRUE(std::all_of(firstRemoved, verdicts.end(), [](const DumpVerdict& v) { return !v.keep; }));
  }
}

}  // namespace
