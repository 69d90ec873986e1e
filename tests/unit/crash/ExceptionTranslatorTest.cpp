// The exception translator against a fake machine: the dump file name, the
// writing of the dump (temporary name, then renamed), the host-process options,
// the crash box and restart, and the put-back rule of the scopes.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConfigDb.h"
#include "ExceptionTranslator.h"
#include "FakeMachine.h"
#include "text/Text.h"

namespace {

using ExceptionTranslator::CrashDumpLogDirectory;
using ExceptionTranslator::ResetExceptionTranslatorStateForTests;
using ExceptionTranslator::TranslatorTraceCategory;

using testsupport::FakeCrashHooks;
using testsupport::FakeMachine;
using testsupport::TraceLine;
using CrashOp = FakeCrashHooks::Op;

// Options are read from this 32-bit registry view; the case list shows a value only in the 64-bit
// key is ignored.
constexpr char kOptionsKey32[] = "SOFTWARE\\Wow6432Node\\TOVAK WeXo compact\\Options";
constexpr char kOptionsKey64[] = "SOFTWARE\\TOVAK WeXo compact\\Options";
constexpr char kHostProcess[] = "C:\\Programme\\TOVAK\\ZaViZuvi.exe";
// The Part's example: C:\Log\, zavizuvi.exe 1.2.3.4, 6 December 2026 14:05:09.
constexpr char kExampleName[] =
    "C:\\Log\\ExceptionTranslator__zavizuvi.exe__V1.2.3.4_AppCrashDump_06.12.2026.14.05.09.dmp.txt";

// Every test builds its own machine, which resets the service and the translator's globals and
// gives the executable a file version, so dump names are predictable.
struct Machine : FakeMachine {
  Machine() {
    configdb::ResetForTests();
    ResetExceptionTranslatorStateForTests();
    // Keeps the 32-bit and 64-bit registry views apart so the two option keys differ.
    registry.separateViews = true;
    modules.executablePath = "C:\\Prog\\zavizuvi.exe";
    files.AddFile("C:\\Prog\\zavizuvi.exe", "MZ");
    facts.SetFileVersion("C:\\Prog\\zavizuvi.exe", "1.2.3.4");
    // Fields hour, minute, second, millisecond, year, month, day; the milliseconds do not appear
    // in the dump name.
    system.localTime = platform::LocalTime{14, 5, 9, 321, 2026, 12, 6};
  }
  // Resets the globals again so a log directory or category set here cannot leak into the next
  // test.
  ~Machine() { ResetExceptionTranslatorStateForTests(); }
  void LogDirectory(const char16_t* dir) {
    // Copies the terminator too, so the global buffer holds a complete string.
    std::memcpy(CrashDumpLogDirectory, dir, (std::char_traits<char16_t>::length(dir) + 1) * sizeof(char16_t));
  }
  std::vector<TraceLine> Lines(int level) const {
    std::vector<TraceLine> out;
    for (const TraceLine& l : trace.lines()) {
      // Drops the entry and exit marker lines so only real messages of that level remain.
      if (l.level == level && l.text.rfind("---> ", 0) != 0 && l.text.rfind("<--- ", 0) != 0) out.push_back(l);
    }
    return out;
  }
  std::vector<std::string> Calls(CrashOp op) const {
    std::vector<std::string> out;
    // The `detail` of a crash-hook call is the file name, or `temporary>final` for the rename.
    for (const auto& c : crash.faults.calls) {
      if (c.op == op) out.push_back(c.detail);
    }
    return out;
  }
};

std::string NameNow() {
  // 261 units: up to 260 characters plus the terminator.
  char16_t buffer[261] = {};
  ExceptionTranslator::GetMiniDumpFilename(buffer);
  return text::WideToAnsi(buffer);
}

// The translator as the port calls it: it must end by throwing.
std::string Translate(std::uint32_t code) {
  // The translator must leave by throwing `std::runtime_error`; returning is a failure.
  try {
    TranslateSEHExceptionToStdException(code, FakeCrashHooks::PointersFor(code));
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  ADD_FAILURE() << "the translator returned without throwing";
  return "";
}

TEST(DumpFileName, IsThePartsExampleByteForByte) {
  Machine m;
  m.LogDirectory(u"C:\\Log\\");
  // Pattern: log directory, category, `__`, executable name, `__V` plus file version,
  // `_AppCrashDump_`, day.month.year.hour.minute.second, `.dmp.txt`.
  EXPECT_EQ(NameNow(), kExampleName);
  EXPECT_EQ(m.Lines(1), (std::vector<TraceLine>{{1, "ExceptionTranslator", std::string("Dump-Dateiname erzeugt: <") +
                                                                                 kExampleName + ">"}}));
}

TEST(DumpFileName, CarriesTheCopiedCategoryAndZerosForAnUnreadableVersion) {
  Machine m;
  m.LogDirectory(u"C:\\Log\\");
  // Copies the terminator with the text, so the category string is complete.
  std::memcpy(TranslatorTraceCategory, u"WeXo.Cert.Export", sizeof u"WeXo.Cert.Export");
  m.modules.executablePath = "C:\\Prog\\CertificateInstaller.exe";  // no version resource
  EXPECT_EQ(NameNow(),
            "C:\\Log\\WeXo.Cert.Export__CertificateInstaller.exe__V0.0.0.0_AppCrashDump_06.12.2026.14.05.09.dmp.txt");
  EXPECT_EQ(m.Lines(1).at(0).category, "WeXo.Cert.Export");
}

TEST(DumpFileName, TakesTheProductsLogDirectoryOnceAndRetriesAfterAFailure) {
  Machine m;
  // No log directory can be created: the name is relative and nothing is cached.
  m.files.faults.Fail(testsupport::FakeFileSystem::Op::CreateDirectory, platform::err::kAccessDenied);
  // With no directory the name is relative to the current directory.
  EXPECT_EQ(NameNow(), "ExceptionTranslator__zavizuvi.exe__V1.2.3.4_AppCrashDump_06.12.2026.14.05.09.dmp.txt");
  // A failed lookup leaves the global empty, so the next call asks the service again.
  EXPECT_EQ(CrashDumpLogDirectory[0], u'\0');

  m.files.faults = testsupport::Faults<testsupport::FakeFileSystem::Op>();
  // The service is reset so it looks the log directory up afresh now that creation works.
  configdb::ResetForTests();
  const std::string dir = "C:\\Users\\test\\AppData\\LocalLow\\Tovak\\Log\\WeXo\\";
  EXPECT_EQ(NameNow(), dir + "ExceptionTranslator__zavizuvi.exe__V1.2.3.4_AppCrashDump_06.12.2026.14.05.09.dmp.txt");
  EXPECT_EQ(text::WideToAnsi(CrashDumpLogDirectory), dir);
  EXPECT_EQ(m.files.Access(dir), 0) << "created";

  // Cached: the service is not asked again.
  configdb::ResetForTests();
  // After the first success the directory is cached; resetting the service and clearing the
  // shell-folder calls shows the cached value is used without a new query.
  m.shellFolders.faults.calls.clear();
  EXPECT_EQ(NameNow().rfind(dir, 0), 0u);
  EXPECT_TRUE(m.shellFolders.faults.calls.empty());
}

TEST(DumpFileName, LongerThan260CharactersGivesNoNameAndOneErrorLine) {
  Machine m;
  // 3 + 200 + 1 = 204 characters of directory plus 84 of file name give 288.
  const std::u16string dir = u"C:\\" + std::u16string(200, u'd') + u"\\";
  m.LogDirectory(dir.c_str());
  EXPECT_EQ(NameNow(), "");
  const auto errors = m.Lines(2);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].text.find("Dump-Dateiname w\xE4re 288 Zeichen lang (h\xF6" "chstens 260)"), std::string::npos)
      << errors[0].text;
  EXPECT_TRUE(m.Lines(1).empty()) << "no 'Dump-Dateiname erzeugt' line";

  // 260 characters exactly still fit.
  const std::u16string fits = u"C:\\" + std::u16string(172, u'd') + u"\\";
  // Resets the translator state before the second directory is set.
  ResetExceptionTranslatorStateForTests();
  m.LogDirectory(fits.c_str());
  // 3 + 172 + 1 = 176 plus 84 is exactly 260, the largest length accepted.
  EXPECT_EQ(NameNow().size(), 260u);
}

TEST(CrashDump, IsWrittenUnderATemporaryNameThenRenamedOverTheFinalOne) {
  Machine m;
  m.LogDirectory(u"C:\\Log\\");
  // An earlier file with the final name must be replaced, not kept.
  m.crash.files[kExampleName] = "an earlier dump of the same second";
  // The message gives the code in lower-case hex without a prefix.
  EXPECT_EQ(Translate(0xC0000005), "SEH-Exception aufgetreten: ErrorCode = c0000005");

  // The temporary name carries the process and thread ids and lies in the log directory.
  const std::string temporary = "C:\\Log\\~CrashDump_4242_4343.tmp";
  EXPECT_EQ(m.Calls(CrashOp::CreateDumpFile), std::vector<std::string>{temporary});
  EXPECT_EQ(m.Calls(CrashOp::WriteDump), std::vector<std::string>{temporary});
  EXPECT_EQ(m.Calls(CrashOp::ReplaceFile), std::vector<std::string>{temporary + ">" + kExampleName});
  // Only the final file remains, holding the fake writer's record of dump type, thread and code.
  EXPECT_EQ(m.crash.files, (std::map<std::string, std::string>{{kExampleName, "type 1 thread 4343 code 0xC0000005"}}));
  EXPECT_TRUE(m.crash.open.empty());
  // The dump writer is loaded only for the dump and unloaded afterwards.
  EXPECT_FALSE(m.crash.dumpWriterLoaded) << "dbghelp unloaded again";
  EXPECT_EQ(m.Lines(1).at(0),
            (TraceLine{1, "ExceptionTranslator",
                       "TranslateSEHExceptionToStdException -> Exception aufgetreten! Thread-ID <4343> - MiniDump wird "
                       "erzeugt!"}));
  EXPECT_TRUE(m.Lines(2).empty());
  // The executable is not the host program, so there is no box and no exit.
  EXPECT_TRUE(m.dialogs.shown.empty());
  EXPECT_FALSE(m.crash.exited);
}

TEST(CrashDump, FailuresLeaveNoDumpAndNoHalfWrittenFile) {
  struct Case {
    const char* name;
    CrashOp op;
    bool errorLine;
  } cases[] = {
      {"dbghelp or its export missing", CrashOp::LoadDumpWriter, false},
      {"file not creatable", CrashOp::CreateDumpFile, false},
      {"dump writing fails", CrashOp::WriteDump, true},
      {"rename fails", CrashOp::ReplaceFile, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.LogDirectory(u"C:\\Log\\");
    // Each case fails one step once, with access denied.
    m.crash.faults.Fail(c.op, platform::err::kAccessDenied, 1);
    EXPECT_EQ(Translate(0xC0000094), "SEH-Exception aufgetreten: ErrorCode = c0000094");
    EXPECT_TRUE(m.crash.files.empty());
    EXPECT_TRUE(m.crash.open.empty()) << "the temporary file is deleted";
    EXPECT_FALSE(m.crash.dumpWriterLoaded);
    // Only failures after the file exists produce an error line; earlier failures are silent.
    EXPECT_EQ(m.Lines(2).size(), c.errorLine ? 1u : 0u);
    if (c.errorLine) {
      EXPECT_EQ(m.Lines(2)[0].text, std::string("Fehler <5> beim Schreiben des Dumps <") + kExampleName + ">!");
    }
  }
}

TEST(CrashDump, InvalidParameterWritesADumpAndReturns) {
  Machine m;
  m.LogDirectory(u"C:\\Log\\");
  // Unlike the translator this handler returns; the dump is written with code 0.
  InvalidParameterHandler(nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(m.crash.files, (std::map<std::string, std::string>{{kExampleName, "type 1 thread 4343 code 0x00000000"}}));
  EXPECT_EQ(m.Lines(1).at(0).text,
            "InvalidParameterHandler -> Exception aufgetreten! Thread-ID <4343> - MiniDump wird erzeugt!");
}

struct OptionCase {
  const char* name;
  const char* program;
  std::function<void(Machine&)> setup;
  bool showMessage;
  bool restart;
};

void Dword(Machine& m, const char* name, std::uint32_t v) { m.registry.SetDword(kOptionsKey32, name, v); }

// An option holds only for the host program, with its file name matched in any letter case after a
// backslash, and only for a DWORD whose lower 16 bits are non-zero: 65536 is off, 65537 is on.
// Index 0 shows the box, 1 restarts; any other index is false.
TEST(CrashOptions, ApplyOnlyToTheHostProcessAndOnlyAsNonZeroDwords) {
  const OptionCase cases[] = {
      {"both set", kHostProcess, [](Machine& m) { Dword(m, "ShowCrashMessage", 1); Dword(m, "ShouldRestartZaViZuvi", 1); },
       true, true},
      {"letter case of the file name", "C:\\P\\ZAVIZUVI.EXE",
       [](Machine& m) { Dword(m, "ShowCrashMessage", 7); }, true, false},
      {"another program", "C:\\P\\zavizuvi2.exe",
       [](Machine& m) { Dword(m, "ShowCrashMessage", 1); Dword(m, "ShouldRestartZaViZuvi", 1); }, false, false},
      {"not beside a backslash", "C:\\P\\xzavizuvi.exe",
       [](Machine& m) { Dword(m, "ShowCrashMessage", 1); }, false, false},
      {"REG_SZ 1", kHostProcess,
       [](Machine& m) { m.registry.SetString(kOptionsKey32, "ShouldRestartZaViZuvi", "1"); }, false, false},
      {"65536: lower 16 bits zero", kHostProcess, [](Machine& m) { Dword(m, "ShowCrashMessage", 65536); }, false,
       false},
      {"65537", kHostProcess, [](Machine& m) { Dword(m, "ShouldRestartZaViZuvi", 65537); }, false, true},
      {"zero", kHostProcess, [](Machine& m) { Dword(m, "ShowCrashMessage", 0); }, false, false},
      {"missing key", kHostProcess, [](Machine&) {}, false, false},
      {"only in the 64-bit view", kHostProcess,
       [](Machine& m) { m.registry.SetDword(kOptionsKey64, "ShowCrashMessage", 1); }, false, false},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.modules.executablePath = c.program;
    c.setup(m);
    EXPECT_EQ(IsCrashOptionSet(0), c.showMessage);
    EXPECT_EQ(IsCrashOptionSet(1), c.restart);
    EXPECT_FALSE(IsCrashOptionSet(2));
    EXPECT_FALSE(IsCrashOptionSet(-1));
  }
}

TEST(CrashOptions, HostProcessWithBothSetShowsTheBoxRestartsAndExits) {
  Machine m;
  m.LogDirectory(u"C:\\Log\\");
  m.modules.executablePath = kHostProcess;
  Dword(m, "ShowCrashMessage", 1);
  Dword(m, "ShouldRestartZaViZuvi", 1);
  try {
    // Exiting is modelled by the fake throwing `Exited` with the exit code.
    TranslateSEHExceptionToStdException(0xC0000005, FakeCrashHooks::PointersFor(0xC0000005));
    ADD_FAILURE() << "no exit";
  } catch (const FakeCrashHooks::Exited& e) {
    EXPECT_EQ(e.code, -1);
  }
  ASSERT_EQ(m.dialogs.shown.size(), 1u);
  const auto& box = m.dialogs.shown[0];
  EXPECT_TRUE(box.wide);
  EXPECT_EQ(box.caption, " ZaviZuvi-Prozess muss neu gestartet werden ");
  EXPECT_EQ(box.text,
            "Der Kartenwerk-Prozess ZaviZuvi.exe hat eine Ausnahmesituation verursacht.\nEs wird eine sog. "
            "Mini-Dump-Datei zu Analysezwecken ins Kartenwerk-Logverzeichnis geschrieben.");
  // The box style value 0x10 is passed as given.
  EXPECT_EQ(box.style, 0x10u);
  // The dump is written before the box is shown.
  EXPECT_EQ(m.crash.files.size(), 1u) << "the dump comes first";
  const auto info = m.Lines(8);
  EXPECT_NE(std::find(info.begin(), info.end(), TraceLine{8, "ExceptionTranslator", "ZaViZuvi wird neu gestartet!"}),
            info.end());
  // The same program again, quoted, without parameters, before the exit.
  ASSERT_EQ(m.processes.started.size(), 1u);
  // The restart command line is the quoted host path followed by a space and no parameters.
  EXPECT_EQ(m.processes.started[0].commandLine, u"\"C:\\Programme\\TOVAK\\ZaViZuvi.exe\" ");
}

TEST(CrashOptions, TooLongNameStillShowsTheBoxAndRestarts) {
  Machine m;
  // 3 + 230 + 1 + 84 = 318 characters, over the limit of 260.
  const std::u16string dir = u"C:\\" + std::u16string(230, u'd') + u"\\";
  m.LogDirectory(dir.c_str());
  m.modules.executablePath = kHostProcess;
  Dword(m, "ShowCrashMessage", 1);
  Dword(m, "ShouldRestartZaViZuvi", 1);
  EXPECT_THROW(TranslateSEHExceptionToStdException(0xC0000005, FakeCrashHooks::PointersFor(0xC0000005)),
               FakeCrashHooks::Exited);
  // No name means no dump file is attempted, yet the box and restart still follow.
  EXPECT_TRUE(m.Calls(CrashOp::CreateDumpFile).empty());
  EXPECT_EQ(m.Lines(2).size(), 1u);
  EXPECT_EQ(m.dialogs.shown.size(), 1u);
  EXPECT_TRUE(m.crash.exited);
}

void ForeignTranslator(std::uint32_t, platform::ExceptionPointers*) {}
void ForeignHandler(const char16_t*, const char16_t*, const char16_t*, unsigned, std::uintptr_t) {}

// A scope puts back the previous handler only when it was neither empty nor ours; otherwise ours
// stay installed after the scope ends.
TEST(Scopes, PutBackOnlyAForeignPreviousHandler) {
  struct Case {
    const char* name;
    platform::SeTranslatorFunction translatorBefore;
    platform::InvalidParameterFunction handlerBefore;
    platform::SeTranslatorFunction translatorAfter;
    platform::InvalidParameterFunction handlerAfter;
  } cases[] = {
      {"none before: ours stay", nullptr, nullptr, &TranslateSEHExceptionToStdException, &InvalidParameterHandler},
      {"ours before: ours stay", &TranslateSEHExceptionToStdException, &InvalidParameterHandler,
       &TranslateSEHExceptionToStdException, &InvalidParameterHandler},
      {"foreign before: put back", &ForeignTranslator, &ForeignHandler, &ForeignTranslator, &ForeignHandler},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.crash.translator = c.translatorBefore;
    m.crash.threadHandler = c.handlerBefore;
    {
      SeTranslatorScope translator;
      InvalidParameterHandlerScope handler;
      EXPECT_EQ(m.crash.translator, &TranslateSEHExceptionToStdException);
      EXPECT_EQ(m.crash.threadHandler, &InvalidParameterHandler);
    }
    EXPECT_EQ(m.crash.translator, c.translatorAfter);
    EXPECT_EQ(m.crash.threadHandler, c.handlerAfter);
    // The scopes change only the per-thread handlers, never the process handler.
    EXPECT_EQ(m.crash.processHandler, nullptr) << "the scopes are per thread";
  }
}

// Destructors run during unwinding, so the foreign handlers are back after the throw.
TEST(Scopes, PutBackAlsoWhenLeftByAnException) {
  Machine m;
  m.crash.translator = &ForeignTranslator;
  m.crash.threadHandler = &ForeignHandler;
  try {
    SeTranslatorScope translator;
    InvalidParameterHandlerScope handler;
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(m.crash.translator, &ForeignTranslator);
  EXPECT_EQ(m.crash.threadHandler, &ForeignHandler);
}

}  // namespace
