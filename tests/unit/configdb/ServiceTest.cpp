/*
 * Checks the service's start-up and tracing: the first call into the service (here
 * `CDB_GetOsVersion`) reads switches from the product registry key, and the switches decide
 * whether an internal trace file, a once-per-process directory dump or per-query component path
 * lines are written. Tests also cover the named mutexes that guard user-name lookup and the trace
 * file, wait timeouts on the trace mutex, and how the callback and debugger output receive errors.
 * `Content` and `Lines` split the written files so lines can be compared without their time stamps
 * and ids.
 */
#include <regex>

#include "ConfigDbFixture.h"
#include "ConfigDbInternal.h"

namespace {

using configdbtest::ConfigDb;
using configdbtest::kProductKey;
using MutexOp = testsupport::FakeNamedMutexes::Op;

// The text after the time stamp and the two ids.
std::string Content(const std::string& line) {
  // Finds the `] [` between the two bracketed ids, then the `] ` after the second one, and keeps
  // the rest; e.g. `03.12.2026 09:05:07.042 [4242] [4343] INFO - x` gives `INFO - x`. A line
  // without `] [` comes back unchanged.
  const auto ids = line.find("] [");
  return ids == std::string::npos ? line : line.substr(line.find("] ", ids + 3) + 2);
}

// Splits on newlines; text after the last newline is dropped, and empty text gives an empty
// vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

TEST_F(ConfigDb, WithoutSwitchesNoFileIsWrittenAndOnlyTheUserNameMutexExists) {
  // The result is ignored; the call only triggers start-up, whose messages are checked below.
  CDB_GetOsVersion();
  // Error `<2>` comes from opening a product key the fake registry does not have.
  EXPECT_TRUE(HasMessage(1, "Init: Fehler <2> beim \xD6" "ffnen des Registry-Pfades <SOFTWARE\\TOVAK WeXo Compact>!"));
  EXPECT_TRUE(m.mutexes.Exists("CDB_MUTEX_GETUSERNAME"));
  // The user-name mutex is created with restricted access.
  EXPECT_TRUE(m.mutexes.Restricted("CDB_MUTEX_GETUSERNAME"));
  EXPECT_FALSE(m.mutexes.Exists("CDB_MUTEX_INTERN_TRACE"));
  // Without a switch no trace file is ever appended to.
  EXPECT_EQ(m.files.faults.Count(testsupport::FakeFileSystem::Op::AppendToFile), 0u);
}

TEST_F(ConfigDb, InternalTraceFileGetsEveryMessageStamped) {
  m.files.AddDirectory("C:\\Diag");
  m.registry.SetString(kProductKey, "LogVia_InternTrace", "EIN");
  m.registry.SetString(kProductKey, "LogVia_InternTraceDirectory", "C:\\Diag");
  // Fields in order hour, minute, second, millisecond, year, month, day; they give the stamp
  // `03.12.2026 09:05:07.042` below.
  m.system.localTime = {9, 5, 7, 42, 2026, 12, 3};
  CDB_GetOsVersion();
  const auto lines = Lines(m.files.FileText("C:\\Diag\\ConfigDB_Intern.txt"));
  ASSERT_FALSE(lines.empty());
  // The last line is the classification message, stamped and given its level word.
  EXPECT_EQ(lines.back(), "03.12.2026 09:05:07.042 [4242] [4343] INFO - CDB_GetOsVersion: \"18\" (Windows 10)");
  // Start-up lines too are written under the trace mutex: none carries a wait note.
  const std::regex format(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} \[\d+\] \[\d+\] (INFO|ERROR) - .*)");
  // Every line, start-up lines included, has the plain stamp format; a wait note would start with
  // arrows and fail the match.
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
  EXPECT_NE(Content(lines[0]).find("Init: Fehler <2> beim Lesen"), std::string::npos) << "a start-up line comes first";
  EXPECT_TRUE(m.mutexes.Exists("CDB_MUTEX_INTERN_TRACE"));
  // Held count 0 after the call shows the mutex is released after each line rather than held for
  // the process.
  EXPECT_EQ(m.mutexes.HeldCount("CDB_MUTEX_INTERN_TRACE"), 0) << "released after each line";
}

TEST_F(ConfigDb, SwitchesOtherThanEinStayOff) {
  m.files.AddDirectory("C:\\Diag");
  // Spellings `EIN`, `ein` and `Ein` switch tracing on elsewhere in this file, so the check
  // ignores case but not a trailing space or other words.
  for (const char* value : {"ja", "1", "ein ", "on"}) {
    SCOPED_TRACE(value);
    // Start-up reads the switches once, so it is reset for each value to read the new one.
    configdb::ResetForTests();
    m.registry.SetString(kProductKey, "LogVia_InternTrace", value);
    m.registry.SetString(kProductKey, "LogVia_InternTraceDirectory", "C:\\Diag");
    CDB_GetOsVersion();
    EXPECT_EQ(m.files.Access("C:\\Diag\\ConfigDB_Intern.txt"), platform::crt::kENOENT);
  }
}

TEST_F(ConfigDb, MissingDirectoryOfASwitchIsReportedToTheCallbackOnly) {
  m.registry.SetString(kProductKey, "LogVia_InternTrace", "ein");
  m.registry.SetString(kProductKey, "LogVia_InternTraceDirectory", "C:\\Nowhere");
  CDB_GetOsVersion();
  // The missing directory is reported only through the callback; no file is written anywhere.
  EXPECT_TRUE(HasMessage(1, "Init: Verzeichnis <C:\\Nowhere> existiert nicht, um internes Log auszugeben!"));
  EXPECT_EQ(m.files.faults.Count(testsupport::FakeFileSystem::Op::AppendToFile), 0u);
}

TEST_F(ConfigDb, DirectoryDumpWritesFiveLinesOncePerProcess) {
  m.files.AddDirectory("C:\\Diag");
  m.files.AddDirectory("C:\\Users\\test\\AppData");
  m.files.AddDirectory("C:\\ProgramData");
  m.registry.SetString(kProductKey, "ConfigDBTracingDirsActive", "ein");
  m.registry.SetString(kProductKey, "ConfigDBTracingDirsDirectory", "C:\\Diag\\");
  CDB_GetOsVersion();
  // The second call writes nothing more, leaving the five lines of the first call.
  CDB_GetOsVersion();
  const auto lines = Lines(m.files.FileText("C:\\Diag\\Z3310804_TracingDirs.txt"));
  // Dump order: program, data, configuration, log, per-user configuration directory.
  ASSERT_EQ(lines.size(), 5u);
  const char* expected[] = {"Programm <C:\\Programme\\App\\>",
                            "Daten <C:\\ProgramData\\Tovak\\Daten\\Z3310804\\Data\\>",
                            "Konfig <C:\\Programme\\App\\>",
                            "Log <C:\\Users\\test\\AppData\\LocalLow\\Tovak\\Log\\WeXo\\>",
                            "Konfig Benutzer <C:\\Users\\test\\AppData\\Roaming\\Tovak\\Konfig\\WeXoCompact\\>"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Content(lines[i]), expected[i]);
  // Building the log line asked for the log directory with creation, so it now exists.
  EXPECT_EQ(m.files.Access("C:\\Users\\test\\AppData\\LocalLow\\Tovak\\Log\\WeXo"), 0) << "created on the way";
}

TEST_F(ConfigDb, ComponentPathLinesFollowEveryQuery) {
  m.files.AddDirectory("C:\\Diag");
  m.files.AddDirectory("C:\\TOVAK\\Prog");
  m.registry.SetString(kProductKey, "ProgKey", "C:\\TOVAK\\Prog");
  m.registry.SetString(kProductKey, "ConfigDBLibDirsActive", "Ein");
  m.registry.SetString(kProductKey, "ConfigDBLibDirsDirectory", "C:\\Diag");
  CDB_GetProgDir(std::string("Z3310804"), false);
  // Each query writes one line, so two identical queries give two lines.
  CDB_GetProgDir(std::string("Z3310804"), false);
  const auto lines = Lines(m.files.FileText("C:\\Diag\\ConfigDB_Lib_Dirs.txt"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("] Z3310804 Programm <C:\\TOVAK\\Prog\\>"), std::string::npos) << lines[1];
  const std::string info =
      "Init: Pfade f\xFCr alle Komponenten werden bei jeder Abfrage nach <C:\\Diag\\ConfigDB_Lib_Dirs.txt> ausgegeben";
  // The Init note reaches the callback twice with two queries, once per written line.
  EXPECT_EQ(std::count_if(configdbtest::Messages().begin(), configdbtest::Messages().end(),
                          [&](const configdbtest::Message& x) { return x.text == info; }),
            2);
}

TEST_F(ConfigDb, InternalTraceWaitsAtMostOneSecondAndMarksTheLine) {
  m.files.AddDirectory("C:\\Diag");
  m.registry.SetString(kProductKey, "LogVia_InternTrace", "ein");
  m.registry.SetString(kProductKey, "LogVia_InternTraceDirectory", "C:\\Diag");
  // With no callback, the lines reach only the trace file.
  CDB_SetTraceCallbackW(nullptr);
  // Start-up runs here with a free mutex, so the queued answers below apply to the following three
  // calls.
  CDB_GetOsVersion();  // start-up with a free mutex
  // The next three waits answer timeout, failure (with error 6) and abandoned; an abandoned wait
  // still counts as acquired and writes the line without a note.
  m.mutexes.waitAnswers = {platform::wait::kTimeout, platform::wait::kFailed, platform::wait::kAbandoned};
  m.mutexes.waitError = 6;
  CDB_GetOsVersion();
  CDB_GetOsVersion();
  CDB_GetOsVersion();
  const auto lines = Lines(m.files.FileText("C:\\Diag\\ConfigDB_Intern.txt"));
  ASSERT_GE(lines.size(), 3u);
  const auto n = lines.size();
  // Timeout and failure each write a note line before the actual trace line, so the last three
  // lines are checked from the end.
  EXPECT_EQ(lines[n - 3].rfind("-----> _InternTrace: Timeout bei WaitForSingleObject, eigentliche Trace-Zeile folgt:", 0), 0u);
  EXPECT_EQ(lines[n - 2].rfind("------> _InternTrace: Error <0x00000006> bei WaitForSingleObject, eigentliche Trace-Zeile folgt:", 0), 0u);
  EXPECT_NE(lines[n - 1].find("INFO - CDB_GetOsVersion"), std::string::npos);
  EXPECT_EQ(lines[n - 1].find("_InternTrace"), std::string::npos);
  // Every wait on the trace mutex uses a limit of 1000 ms.
  for (std::uint32_t ms : m.mutexes.waitTimeouts) EXPECT_EQ(ms, 1000u);
}

TEST_F(ConfigDb, WithoutTheTraceMutexEveryLineIsWrittenWithTheWaitNote) {
  m.files.AddDirectory("C:\\Diag");
  m.registry.SetString(kProductKey, "LogVia_InternTrace", "ein");
  m.registry.SetString(kProductKey, "LogVia_InternTraceDirectory", "C:\\Diag");
  // Creating the trace mutex fails, so there is no handle to wait on.
  m.mutexes.faults.Fail(MutexOp::CreateMutex, "CDB_MUTEX_INTERN_TRACE", platform::err::kNotEnoughMemory);
  CDB_GetOsVersion();
  const auto lines = Lines(m.files.FileText("C:\\Diag\\ConfigDB_Intern.txt"));
  ASSERT_FALSE(lines.empty());
  // With no mutex every line, start-up lines included, carries the failed-wait note.
  for (const auto& line : lines)
    EXPECT_EQ(line.rfind("------> _InternTrace: Error <0x00000006> bei WaitForSingleObject, eigentliche Trace-Zeile folgt:", 0), 0u)
        << line;
  // `<8>` is the code of the injected not-enough-memory fault.
  EXPECT_TRUE(HasMessage(1, "Init: Fehler <8> beim Erzeugen des Mutex <CDB_MUTEX_INTERN_TRACE>!"));
}

TEST_F(ConfigDb, SinkFailuresGoToTheDebuggerAndTheCallback) {
  CDB_GetOsVersion();
  // Clears start-up messages so the check below sees only the format error.
  configdbtest::Messages().clear();
  // The format wants two arguments but gets one; the writer detects this instead of formatting.
  configdb::_TracerWrite(0, "%d %s", 1);  // an argument is missing
  // The error goes to the debugger output with level word and function name.
  EXPECT_EQ(m.facts.debugStrings, std::vector<std::string>{"ERROR - _TracerWrite: Fehler im Format des Tracing-Strings!"});
  // The callback gets the same error without the prefixes.
  EXPECT_TRUE(HasMessage(1, "Fehler im Format des Tracing-Strings!"));
}

TEST_F(ConfigDb, NothingIsFormattedWithoutListener) {
  CDB_SetTraceCallbackW(nullptr);
  EXPECT_FALSE(CDB_IsTraceCallbackSet());
  CDB_GetOsVersion();
  configdb::_TracerWrite(0, "%d %s", 1);
  // With no listener the format is never parsed, so no error reaches the debugger output.
  EXPECT_TRUE(m.facts.debugStrings.empty()) << "a bad format is not even looked at";
  // Setting the callback returns the one it replaces: null first, then the collector.
  EXPECT_EQ(CDB_SetTraceCallbackW(&configdbtest::Collect), nullptr);
  EXPECT_EQ(CDB_SetTraceCallbackW(nullptr), &configdbtest::Collect);
}

TEST_F(ConfigDb, MutexMadeByAnotherUserIsOpened) {
  // Access denied on create means another account already made the mutex.
  m.mutexes.faults.Fail(MutexOp::CreateMutex, "CDB_MUTEX_GETUSERNAME", platform::err::kAccessDenied);
  CDB_GetOsVersion();
  // The service then opens the existing mutex instead of giving up.
  EXPECT_TRUE(m.mutexes.faults.Called(MutexOp::OpenMutex, "CDB_MUTEX_GETUSERNAME"));
  // No creation error is reported for this case.
  EXPECT_FALSE(HasMessageStartingWith("Init: Fehler <5> beim Erzeugen"));
}

}  // namespace
