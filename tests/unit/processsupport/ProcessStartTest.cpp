/*
 * Tests ThreadControl's process start against a fake machine. _StartProcess checks the name and
 * the parameters, quotes the name and builds the command line. It then starts the process through
 * the fake starter, waits for it to become ready and closes both handles, and each step leaves a
 * trace line in its category. A table drives the main test: each case sets the fake's
 * CreateProcess fault and wait result, then compares the returned code, the command line that
 * reached the fake, the wait and the trace lines. Codes seen here are 0 for a started process even
 * after a failed wait, 1000 for rejected input, 1002 when CreateProcess fails and 1003 after an
 * exception.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeMachine.h"
#include "ProcessControl.h"
#include "ProcessControlInt.h"
#include "TraceLines.h"

namespace {

using platform::Error;
using testsupport::FakeMachine;
using testsupport::FakeProcessStarter;
using testsupport::TraceLine;
namespace err = platform::err;
namespace wait = platform::wait;

constexpr char kCategory[] = "WeXo.ThreadControl";
// Every _StartProcess call is framed by these two level-16 lines; the table lists only what lies
// between them.
constexpr char kStartEntry[] =
    "---> Beginn: ThreadControl::_StartProcess (31) BasisLibs_MitTracing\\ThreadControlLib\\ProcessControlInt";
constexpr char kStartExit[] = "<--- Ende: ThreadControl::_StartProcess (# msec)";
constexpr char kQuotedHost[] = "\"C:\\Prog\\host.exe\"";

// The defaults describe a create that succeeds and a wait that answers kObject0.
struct Outcome {
  Error createError = err::kSuccess;  // what CreateProcess fails with
  std::uint32_t waitResult = wait::kObject0;
  Error waitError = err::kSuccess;
};

struct Case {
  const char* name;
  const char16_t* processName;
  std::u16string parameters;  // "-" for none
  Outcome outcome;
  std::uint32_t result;
  std::u16string commandLine;      // what reached CreateProcess; empty: not called
  std::vector<TraceLine> lines;    // between the entry and exit line of _StartProcess
};

// A "-" marks absent parameters, since an empty string would be a real, empty parameter string.
const char16_t* ParametersOf(const Case& c) { return c.parameters == u"-" ? nullptr : c.parameters.c_str(); }

// The first line of every call shows "NULL" for an absent name or absent parameters, and here
// always "Nein" for waiting on the process end.
TraceLine Call(const std::string& name, const std::string& parameters) {
  return {8, kCategory,
          "Funktionsaufruf mit Prozessname: <" + name + ">, Parameter: <" + parameters +
              ">, Warten auf Prozess-Ende: <Nein>"};
}
TraceLine Quoted(const std::string& quoted) { return {8, kCategory, "Prozess-Name wurde gequoted: <" + quoted + ">."}; }
TraceLine Starting(const std::string& line) { return {8, kCategory, "Der Programmaufruf <" + line + "> wird gestartet."}; }
const TraceLine kWaitOk = {8, kCategory, "WaitForInputIdle() war erfolgreich."};
const TraceLine kNotAbsolute = {
    2, kCategory, "Der \xFC" "bergebene Dateiname wurde nicht absolut angegeben! Der Prozess wird nicht gestartet!"};

// "C:\Prog\host.exe" is 16 characters: parameters get a buffer of 276 and may
// have 274 characters.
const std::u16string kLongest(274, u'p');
// The allowed length is 258 plus the length of the name as passed: 274 for the 16-character path,
// 266 for host.exe and 258 without a name, as the cases below show; one character more is
// rejected.
const std::u16string kTooLong(275, u'p');

TEST(ProcessStart, QuotingAbsolutePathRuleCreationAndTheFourOutcomesOfTheWait) {
  const std::string host = "C:\\Prog\\host.exe";
  // A started case's command line is the quoted name, a blank and the parameters. The blank is
  // there even without parameters, and without a name the line begins with it. Too-long parameters
  // are reported before the name is checked, so both errors can appear. A wait failing with
  // ERROR_NOT_GUI_PROCESS is not traced. Time-outs and other results are level-4 warnings, and no
  // wait outcome changes the result 0.
  const Case cases[] = {
      {"unquoted name, no parameters: quoted, one blank after it",
       u"C:\\Prog\\host.exe", u"-", {}, 0, u"\"C:\\Prog\\host.exe\" ",
       {Call(host, "NULL"), Quoted(kQuotedHost), Starting(std::string(kQuotedHost) + " "), kWaitOk}},
      {"already quoted: unchanged, no quoting line",
       u"\"C:\\Prog\\host.exe\"", u"-", {}, 0, u"\"C:\\Prog\\host.exe\" ",
       {Call(kQuotedHost, "NULL"), Starting(std::string(kQuotedHost) + " "), kWaitOk}},
      {"only the opening quote: the closing one is added",
       u"\"C:\\Prog\\host.exe", u"/x", {}, 0, u"\"C:\\Prog\\host.exe\" /x",
       {Call("\"" + host, "/x"), Quoted(kQuotedHost), Starting(std::string(kQuotedHost) + " /x"), kWaitOk}},
      {"UNC name with parameters",
       u"\\\\srv\\share\\host.exe", u"-a b", {}, 0, u"\"\\\\srv\\share\\host.exe\" -a b",
       {Call("\\\\srv\\share\\host.exe", "-a b"), Quoted("\"\\\\srv\\share\\host.exe\""),
        Starting("\"\\\\srv\\share\\host.exe\" -a b"), kWaitOk}},
      {"relative name: nothing started", u"host.exe", u"-", {}, 1000, u"", {Call("host.exe", "NULL"), kNotAbsolute}},
      {"drive-relative name: nothing started", u"C:host.exe", u"-", {}, 1000, u"",
       {Call("C:host.exe", "NULL"), kNotAbsolute}},
      {"empty name: nothing started", u"", u"-", {}, 1000, u"", {Call("", "NULL"), kNotAbsolute}},
      {"neither name nor parameters", nullptr, u"-", {}, 1000, u"",
       {Call("NULL", "NULL"), {2, kCategory, "Sowohl der Prozessname, als auch die Parameter sind NULL!"}}},
      {"parameters of the longest length", u"C:\\Prog\\host.exe", kLongest, {}, 0,
       u"\"C:\\Prog\\host.exe\" " + kLongest,
       {Call(host, std::string(274, 'p')), Quoted(kQuotedHost),
        Starting(std::string(kQuotedHost) + " " + std::string(274, 'p')), kWaitOk}},
      {"parameters too long: the name is still examined, nothing started", u"C:\\Prog\\host.exe", kTooLong, {},
       1000, u"",
       {Call(host, std::string(275, 'p')),
        {2, kCategory,
         "Die Parameter sind zu lang: erlaubt sind h\xF6" "chstens <274> Zeichen, \xFC" "bergeben wurden <275> Zeichen!"},
        Quoted(kQuotedHost)}},
      {"parameters too long and a relative name: both are reported", u"host.exe", std::u16string(300, u'p'), {},
       1000, u"",
       {Call("host.exe", std::string(300, 'p')),
        {2, kCategory,
         "Die Parameter sind zu lang: erlaubt sind h\xF6" "chstens <266> Zeichen, \xFC" "bergeben wurden <300> Zeichen!"},
        kNotAbsolute}},
      {"parameters without a name: limit of an empty name, the line begins with the blank", nullptr,
       std::u16string(258, u'q'), {}, 0, u" " + std::u16string(258, u'q'),
       {Call("NULL", std::string(258, 'q')), Starting(" " + std::string(258, 'q')), kWaitOk}},
      {"parameters without a name, one too many", nullptr, std::u16string(259, u'q'), {}, 1000, u"",
       {Call("NULL", std::string(259, 'q')),
        {2, kCategory,
         "Die Parameter sind zu lang: erlaubt sind h\xF6" "chstens <258> Zeichen, \xFC" "bergeben wurden <259> Zeichen!"}}},
      {"elevation required", u"C:\\Prog\\host.exe", u"-", {err::kElevationRequired}, 1002,
       u"\"C:\\Prog\\host.exe\" ",
       {Call(host, "NULL"), Quoted(kQuotedHost), Starting(std::string(kQuotedHost) + " "),
        {2, kCategory, "Der Prozess <\"C:\\Prog\\host.exe\"> ben\xF6tigt erh\xF6hte Rechte!"}}},
      {"CreateProcess fails otherwise", u"C:\\Prog\\host.exe", u"-", {err::kFileNotFound}, 1002,
       u"\"C:\\Prog\\host.exe\" ",
       {Call(host, "NULL"), Quoted(kQuotedHost), Starting(std::string(kQuotedHost) + " "),
        {2, kCategory, "CreateProcess() lieferte <2> zur\xFC" "ck!"}}},
      {"console program: the wait fails with ERROR_NOT_GUI_PROCESS, nothing traced for it", u"C:\\Prog\\host.exe",
       u"-", {err::kSuccess, wait::kFailed, err::kNotGuiProcess}, 0, u"\"C:\\Prog\\host.exe\" ",
       {Call(host, "NULL"), Quoted(kQuotedHost), Starting(std::string(kQuotedHost) + " ")}},
      {"the wait fails otherwise", u"C:\\Prog\\host.exe", u"-", {err::kSuccess, wait::kFailed, err::kAccessDenied},
       0, u"\"C:\\Prog\\host.exe\" ",
       {Call(host, "NULL"), Quoted(kQuotedHost), Starting(std::string(kQuotedHost) + " "),
        {2, kCategory, "Beim Warten auf den Prozess-Start trat der Fehler <5> auf!"}}},
      {"time-out", u"C:\\Prog\\host.exe", u"-", {err::kSuccess, wait::kTimeout}, 0, u"\"C:\\Prog\\host.exe\" ",
       {Call(host, "NULL"), Quoted(kQuotedHost), Starting(std::string(kQuotedHost) + " "),
        {4, kCategory, "Beim Warten auf den Prozess-Start wurde der Timeout \xFC" "berschritten!"}}},
      {"any other wait result", u"C:\\Prog\\host.exe", u"-", {err::kSuccess, 0x80}, 0, u"\"C:\\Prog\\host.exe\" ",
       {Call(host, "NULL"), Quoted(kQuotedHost), Starting(std::string(kQuotedHost) + " "),
        {4, kCategory, "WaitForInputIdle() lieferte <128> zur\xFC" "ck!"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    // Only cases with a create error plan a fault; the wait result and wait error are set in every
    // case, even those that never wait.
    if (c.outcome.createError != err::kSuccess) {
      m.processes.faults.Fail(FakeProcessStarter::Op::CreateProcess, c.outcome.createError);
    }
    m.processes.waitResult = c.outcome.waitResult;
    m.processes.waitError = c.outcome.waitError;

    EXPECT_EQ(ThreadControl::_StartProcess(c.processName, ParametersOf(c), nullptr), c.result);

    // A non-empty expected command line marks the cases that reach CreateProcess, including those
    // where it fails, and Count must show exactly one call for them.
    const bool creates = !c.commandLine.empty();
    EXPECT_EQ(m.processes.faults.Count(FakeProcessStarter::Op::CreateProcess), creates ? 1u : 0u);
    // The fake records only processes it created, and the table marks these by result 0; each one
    // is waited for once, for 20000 milliseconds.
    const bool started = c.result == 0;
    ASSERT_EQ(m.processes.started.size(), started ? 1u : 0u);
    if (started) {
      EXPECT_TRUE(m.processes.started[0].commandLine == c.commandLine) << "the command line differs";
      EXPECT_EQ(m.processes.waitMilliseconds, std::vector<std::uint32_t>{20000});
    } else {
      EXPECT_TRUE(m.processes.waitMilliseconds.empty()) << "no wait without a process";
    }
    // Zero in every case, the failing ones included.
    EXPECT_EQ(m.processes.openHandles(), 0) << "both handles closed";

    std::vector<TraceLine> expected = {{16, kCategory, kStartEntry}};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back({16, kCategory, kStartExit});
    EXPECT_EQ(processtest::LinesOf(m.trace, kCategory), expected);
  }
}

TEST(ProcessStart, TheCallersStartupInformationGoesToCreateProcessElseAZeroFilledOne) {
  FakeMachine m;
  // Distinct values, so that the fake's record shows the caller's structure arrived unchanged.
  platform::StartupInfo mine;
  mine.flags = 1;  // STARTF_USESHOWWINDOW
  mine.showWindow = 7;
  mine.title = u"Neustart";
  ASSERT_EQ(ThreadControl::_StartProcess(u"C:\\Prog\\host.exe", nullptr, &mine), 0u);
  ASSERT_EQ(ThreadControl::_StartProcess(u"C:\\Prog\\host.exe", nullptr, nullptr), 0u);
  ASSERT_EQ(m.processes.started.size(), 2u);
  EXPECT_EQ(m.processes.started[0].startup.flags, 1u);
  EXPECT_EQ(m.processes.started[0].startup.showWindow, 7u);
  EXPECT_TRUE(m.processes.started[0].startup.title == u"Neustart");
  // Without caller information, a zero-filled structure reaches CreateProcess.
  EXPECT_EQ(m.processes.started[1].startup.flags, 0u);
  EXPECT_EQ(m.processes.started[1].startup.showWindow, 0u);
  EXPECT_TRUE(m.processes.started[1].startup.title.empty());
  EXPECT_TRUE(m.processes.started[1].startup.desktop.empty());
}

TEST(ProcessStart, AnExceptionDuringTheStartIsTracedAndAnswered1003) {
  FakeMachine m;
  // The fake throws from CreateProcess. The exception is traced at level 1, the exit line is still
  // written, and the result is 1003.
  m.processes.throwOnCreate = true;
  EXPECT_EQ(ThreadControl::_StartProcess(u"C:\\Prog\\host.exe", nullptr, nullptr), 1003u);
  const std::vector<TraceLine> expected = {
      {16, kCategory, kStartEntry},
      Call("C:\\Prog\\host.exe", "NULL"),
      Quoted(kQuotedHost),
      Starting(std::string(kQuotedHost) + " "),
      {1, kCategory, "Exception in <ThreadControl::_StartProcess> aufgetreten!"},
      {16, kCategory, kStartExit},
  };
  EXPECT_EQ(processtest::LinesOf(m.trace, kCategory), expected);
}

TEST(ProcessStart, CloseFailuresDoNotChangeTheResult) {
  FakeMachine m;
  // The process handle's close fails once; the result stays 0, and the thread handle is still
  // closed, exactly once.
  m.processes.faults.Fail(FakeProcessStarter::Op::CloseProcessHandle, err::kInvalidHandle, 1);
  EXPECT_EQ(ThreadControl::_StartProcess(u"C:\\Prog\\host.exe", nullptr, nullptr), 0u);
  EXPECT_EQ(m.processes.faults.Count(FakeProcessStarter::Op::CloseThreadHandle), 1u) << "the thread handle too";
}

TEST(ProcessStart, NarrowStartConvertsEachByteToTheCharacterOfTheSameValue) {
  struct NarrowCase {
    const char* name;
    const char* path;
    std::uint32_t result;
    std::u16string commandLine;  // empty: nothing started
    std::string traced;          // the name as the call line shows it
  } cases[] = {
      {"plain", "C:\\Prog\\host.exe", 0, u"\"C:\\Prog\\host.exe\" ", "C:\\Prog\\host.exe"},
      // 0xDC is U+00DC in the "C" locale; 0x80 U+0080, not the euro sign of Windows-1252.
      {"bytes above 0x7F", "C:\\\xDC" "ber\\\x80.exe", 0, u"\"C:\\\u00DCber\\\u0080.exe\" ", "C:\\\xDC" "ber\\\x80.exe"},
      {"relative", "host.exe", 1000, u"", "host.exe"},
      {"absent", nullptr, 1000, u"", "NULL"},
  };
  for (const NarrowCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    // TC_StartProcessAsyncA converts the path and passes it on to _StartProcess, so its own entry
    // and exit lines enclose those of _StartProcess.
    EXPECT_EQ(ThreadControl::TC_StartProcessAsyncA(c.path), c.result);
    ASSERT_EQ(m.processes.started.size(), c.commandLine.empty() ? 0u : 1u);
    if (!c.commandLine.empty()) {
      EXPECT_TRUE(m.processes.started[0].commandLine == c.commandLine);
    }
    const auto lines = processtest::LinesOf(m.trace, kCategory);
    // At least the two entry lines, the call line and the two exit lines; what lies between them
    // varies by case.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(),
              (TraceLine{16, kCategory,
                         "---> Beginn: ThreadControl::TC_StartProcessAsyncA (475) "
                         "BasisLibs_MitTracing\\ThreadControlLib\\ProcessControl"}));
    EXPECT_EQ(lines[1], (TraceLine{16, kCategory, kStartEntry}));
    EXPECT_EQ(lines[2], Call(c.traced, "NULL"));
    EXPECT_EQ(lines[lines.size() - 2], (TraceLine{16, kCategory, kStartExit}));
    EXPECT_EQ(lines.back(), (TraceLine{16, kCategory, "<--- Ende: ThreadControl::TC_StartProcessAsyncA (# msec)"}));
  }
}

TEST(ProcessStart, ConvertToUnicodeTakesEveryByteAsItsOwnCharacter) {
  FakeMachine m;
  EXPECT_TRUE(ThreadControl::ConvertToUnicode("") == u"");
  // Each byte becomes the code unit of the same value, so 0xFF gives U+00FF and 0x81 gives U+0081.
  EXPECT_TRUE(ThreadControl::ConvertToUnicode("a\xE4\xFF\x81") == u"a\u00E4\u00FF\u0081");
  EXPECT_TRUE(m.trace.lines().empty()) << "no failure to report";
}

TEST(ProcessStart, AtErrorsOnlyTracingOnlyTheFailuresAppear) {
  FakeMachine m;
  // Lines above level 2 are dropped, including the level-16 entry and exit lines and the level-8
  // steps, so only the level-2 error remains.
  m.trace.SetMaxLevel(2);
  m.processes.faults.Fail(FakeProcessStarter::Op::CreateProcess, err::kElevationRequired);
  EXPECT_EQ(ThreadControl::_StartProcess(u"C:\\Prog\\host.exe", nullptr, nullptr), 1002u);
  const std::vector<TraceLine> expected = {
      {2, kCategory, "Der Prozess <\"C:\\Prog\\host.exe\"> ben\xF6tigt erh\xF6hte Rechte!"}};
  EXPECT_EQ(processtest::LinesOf(m.trace, kCategory), expected);
}

}  // namespace
