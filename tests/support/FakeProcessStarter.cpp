/*
 * CreateProcess checks planned faults, throwOnCreate, an empty command line and the `programs`
 * list, in that order. It then records the start and opens one process handle and one thread
 * handle, both numbered by the count of starts. WaitForInputIdle answers the set waitResult for an
 * open process handle, and each CloseHandle returns its handle to its table.
 */
#include "FakeProcessStarter.h"

#include <new>

#include "platform/WinRules.h"
#include "text/Text.h"

namespace testsupport {

namespace err = platform::err;
using Op = FakeProcessStarter::Op;

const char* OpName(FakeProcessStarter::Op op) {
  switch (op) {
    case Op::CreateProcess: return "CreateProcess";
    case Op::WaitForInputIdle: return "WaitForInputIdle";
    case Op::CloseProcessHandle: return "CloseProcessHandle";
    case Op::CloseThreadHandle: return "CloseThreadHandle";
  }
  return "?";
}

namespace {

// The program of a command line: quoted, or up to the first blank or tab.
std::u16string ProgramOf(const std::u16string& commandLine) {
  // Quotes toggle and are dropped: "C:\A B\x.exe" -v gives C:\A B\x.exe.
  std::u16string program;
  bool quoted = false;
  for (char16_t c : commandLine) {
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && (c == u' ' || c == u'\t')) {
      break;
    } else {
      program += c;
    }
  }
  return program;
}

}  // namespace

Error FakeProcessStarter::ProgramMissing(const std::u16string& commandLine) const {
  // An empty list means every program exists; otherwise names compare by winrules::SameName.
  if (programs.empty()) return err::kSuccess;
  const std::u16string program = ProgramOf(commandLine);
  for (const std::u16string& known : programs) {
    if (platform::winrules::SameName(known, program)) return err::kSuccess;
  }
  return err::kFileNotFound;
}

Error FakeProcessStarter::CreateProcess(const std::u16string& commandLine, const platform::StartupInfo& startup,
                                        platform::ProcessInformation& info) {
  info = {};
  if (Error e = faults.Take(Op::CreateProcess, text::WideToAnsi(commandLine))) return e;
  if (throwOnCreate) throw std::bad_alloc();
  // CreateProcessW refuses an empty command line without an application name.
  if (commandLine.empty()) return err::kInvalidParameter;
  if (Error e = ProgramMissing(commandLine)) return e;
  started.push_back({commandLine, startup});
  info.process = processes_.Open(started.size());
  info.thread = threads_.Open(started.size());
  // Ids follow the count of starts: the first start gets process id 1001 and thread id 2001.
  info.processId = static_cast<std::uint32_t>(1000 + started.size());
  info.threadId = static_cast<std::uint32_t>(2000 + started.size());
  // run is called after the start is recorded, so it already sees its own entry in started.
  if (run) run(commandLine);
  return err::kSuccess;
}

std::uint32_t FakeProcessStarter::WaitForInputIdle(platform::ProcessHandle process, std::uint32_t milliseconds,
                                                   Error& lastError) {
  lastError = err::kSuccess;
  // The time-out is recorded even when the wait then fails.
  waitMilliseconds.push_back(milliseconds);
  if (Error e = faults.Take(Op::WaitForInputIdle)) {
    lastError = e;
    return platform::wait::kFailed;
  }
  // A handle the table does not find fails with kInvalidHandle before waitResult is consulted.
  if (processes_.Find(process) == nullptr) {
    lastError = err::kInvalidHandle;
    return platform::wait::kFailed;
  }
  if (waitResult == platform::wait::kFailed) lastError = waitError;
  return waitResult;
}

Error FakeProcessStarter::CloseHandle(platform::ProcessHandle process) {
  if (Error e = faults.Take(Op::CloseProcessHandle)) return e;
  return processes_.Close(process);
}

Error FakeProcessStarter::CloseHandle(platform::ThreadHandle thread) {
  if (Error e = faults.Take(Op::CloseThreadHandle)) return e;
  return threads_.Close(thread);
}

}  // namespace testsupport
