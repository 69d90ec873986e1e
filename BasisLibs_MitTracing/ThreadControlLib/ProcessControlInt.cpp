/*
 * Starts a program from a wide name and parameter text through the platform's process starter,
 * without waiting for it to end. _StartProcess wraps the unnamed StartProcess so that an exception
 * becomes result 1003. StartProcess checks its arguments, quotes the name and joins name and
 * parameters into one command line. It then creates the process and waits at most
 * kInputIdleTimeoutMs for it to be ready for input, tracing the wait's outcome without returning
 * it.
 */
#include "ProcessControlInt.h"

#include <string>

#include "ConfigDb.h"
#include "ProcessControl.h"
#include "platform/ProcessStart.h"
#include "text/Format.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace ThreadControl {

namespace {
constexpr char16_t kCategory[] = u"WeXo.ThreadControl";
constexpr char16_t kSourceFile[] = u"BasisLibs_MitTracing\\ThreadControlLib\\ProcessControlInt";
constexpr std::uint32_t kInputIdleTimeoutMs = 20000;
// Room the name buffer gives beyond the name itself; also the parameter limit's base.
constexpr std::size_t kNameReserve = 260;

bool StartsWithQuote(const std::u16string& s) { return !s.empty() && s.front() == u'"'; }
bool EndsWithQuote(const std::u16string& s) { return !s.empty() && s.back() == u'"'; }

std::uint32_t StartProcess(const char16_t* name, const char16_t* parameters, const platform::StartupInfo* startup) {
  TraceWrite(8, kCategory, u"Funktionsaufruf mit Prozessname: <%s>, Parameter: <%s>, Warten auf Prozess-Ende: <%s>",
             name != nullptr ? name : u"NULL", parameters != nullptr ? parameters : u"NULL", u"Nein");
  // Either one alone is enough: without a name, the parameters alone make up the command line.
  if (name == nullptr && parameters == nullptr) {
    TraceWriteText(2, kCategory, u"Sowohl der Prozessname, als auch die Parameter sind NULL!");
    return TC_RESULT_INVALID_ARGUMENTS;
  }

  std::uint32_t result = TC_RESULT_OK;
  const std::u16string nameText = name != nullptr ? std::u16string(name) : std::u16string();
  // Without a name the parameters may have as many characters as beside an
  // empty name: the buffer is sized from the name's length either way.
  const std::size_t bufferSize = nameText.size() + kNameReserve;
  std::u16string parameterText;
  if (parameters != nullptr) {
    parameterText = parameters;
    // Parameters may have at most bufferSize - 2 characters: with a 10-character name bufferSize
    // is 270, so 268 pass and 269 are refused. There is no return here, so the name check below
    // still runs and traces.
    if (!(parameterText.size() < bufferSize - 1)) {
      TraceWrite(2, kCategory,
                 u"Die Parameter sind zu lang: erlaubt sind höchstens <%d> Zeichen, übergeben wurden <%d> Zeichen!",
                 bufferSize - 2, parameterText.size());
      result = TC_RESULT_INVALID_ARGUMENTS;
    }
  }

  std::u16string quotedName;
  if (name != nullptr) {
    std::u16string stripped = nameText;
    // Quotes are stripped only for the absolute-path test; the name used later keeps them.
    if (StartsWithQuote(stripped)) stripped.erase(0, 1);
    if (EndsWithQuote(stripped)) stripped.pop_back();
    if (!_IsFullPath(stripped)) {
      TraceWriteText(2, kCategory,
                     u"Der übergebene Dateiname wurde nicht absolut angegeben! Der Prozess wird nicht gestartet!");
      result = TC_RESULT_INVALID_ARGUMENTS;
    } else if (nameText.size() >= 2 && StartsWithQuote(nameText) && EndsWithQuote(nameText)) {
      quotedName = nameText;
    } else {
      // Each missing quote is added on its own side only, so a name with just an opening quote
      // gets one closing quote.
      quotedName = (StartsWithQuote(nameText) ? u"" : u"\"") + nameText + (EndsWithQuote(nameText) ? u"" : u"\"");
      TraceWrite(8, kCategory, u"Prozess-Name wurde gequoted: <%s>.", quotedName);
    }
  }
  // Any earlier failure returns 1000 here, after all its causes have been traced.
  if (result != TC_RESULT_OK) return result;

  // Without a name the command line starts with the blank; without parameters it ends with it.
  const std::u16string commandLine = text::WFormat(u"%s %s", quotedName, parameterText);
  TraceWrite(8, kCategory, u"Der Programmaufruf <%s> wird gestartet.", commandLine);

  auto& processes = platform::Port<platform::ProcessStarter>();
  platform::ProcessInformation info;
  const platform::Error created =
      processes.CreateProcess(commandLine, startup != nullptr ? *startup : platform::StartupInfo{}, info);
  if (created != platform::err::kSuccess) {
    if (created == platform::err::kElevationRequired) {
      TraceWrite(2, kCategory, u"Der Prozess <%s> benötigt erhöhte Rechte!", quotedName);
    } else {
      TraceWrite(2, kCategory, u"CreateProcess() lieferte <%d> zurück!", created);
    }
    return TC_RESULT_CREATE_FAILED;
  }

  platform::Error lastError = platform::err::kSuccess;
  // The wait's outcome only chooses the trace line; once the process was created the result is
  // always TC_RESULT_OK.
  const std::uint32_t waited = processes.WaitForInputIdle(info.process, kInputIdleTimeoutMs, lastError);
  if (waited == platform::wait::kObject0) {
    TraceWriteText(8, kCategory, u"WaitForInputIdle() war erfolgreich.");
  } else if (waited == platform::wait::kTimeout) {
    TraceWriteText(4, kCategory, u"Beim Warten auf den Prozess-Start wurde der Timeout überschritten!");
  } else if (waited == platform::wait::kFailed) {
    // A program without a message loop never becomes idle; that is no error.
    if (lastError != platform::err::kNotGuiProcess) {
      TraceWrite(2, kCategory, u"Beim Warten auf den Prozess-Start trat der Fehler <%d> auf!", lastError);
    }
  } else {
    TraceWrite(4, kCategory, u"WaitForInputIdle() lieferte <%d> zurück!", waited);
  }
  // Closing the handles releases only this program's hold; the started program goes on running.
  processes.CloseHandle(info.process);
  processes.CloseHandle(info.thread);
  return TC_RESULT_OK;
}

}  // namespace

std::uint32_t _StartProcess(const char16_t* name, const char16_t* parameters, const platform::StartupInfo* startup) {
  MethodTrace trace(16, kCategory, u"ThreadControl::_StartProcess", kSourceFile, 31, u"");
  try {
    return StartProcess(name, parameters, startup);
  } catch (...) {
    TraceWrite(1, kCategory, u"Exception in <%s> aufgetreten!", u"ThreadControl::_StartProcess");
    return TC_RESULT_EXCEPTION;
  }
}

}  // namespace ThreadControl
