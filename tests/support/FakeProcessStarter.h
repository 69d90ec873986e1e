// Process starts played from a script: what CreateProcess and WaitForInputIdle
// answer is set by the test, every command line is kept, and every handle must be
// closed again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Faults.h"
#include "HandleTable.h"
#include "platform/ProcessStart.h"

namespace testsupport {

using platform::Error;

class FakeProcessStarter : public platform::ProcessStarter {
 public:
  // The detail logged (and matched by a planned fault) is the command line,
  // narrowed, for CreateProcess; none for the others.
  enum class Op { CreateProcess, WaitForInputIdle, CloseProcessHandle, CloseThreadHandle };
  friend const char* OpName(Op op);

  // What every wait answers: a wait result and, with wait::kFailed, the last error.
  std::uint32_t waitResult = platform::wait::kObject0;
  Error waitError = platform::err::kSuccess;

  struct Started {
    std::u16string commandLine;
    platform::StartupInfo startup;
  };
  // When not empty: the programs that exist (full paths, compared without
  // case, as the command line's first argument names them without its quotes).
  // Another program answers ERROR_FILE_NOT_FOUND, also in a missing directory,
  // as CreateProcess does. Empty: every program exists.
  std::vector<std::u16string> programs;
  // What a started program does, for tests that need it to do something.
  std::function<void(const std::u16string& commandLine)> run;
  // Makes CreateProcess throw, as an allocation on the way into the system may.
  bool throwOnCreate = false;
  std::vector<Started> started;                // every successful CreateProcess, in order
  std::vector<std::uint32_t> waitMilliseconds;  // the time-out of every wait

  Error CreateProcess(const std::u16string& commandLine, const platform::StartupInfo& startup,
                      platform::ProcessInformation& info) override;
  // A planned fault of WaitForInputIdle fails the wait with that last error.
  std::uint32_t WaitForInputIdle(platform::ProcessHandle process, std::uint32_t milliseconds,
                                 Error& lastError) override;
  Error CloseHandle(platform::ProcessHandle process) override;
  Error CloseHandle(platform::ThreadHandle thread) override;

  int openHandles() const { return processes_.open() + threads_.open(); }
  Faults<Op> faults;

 private:
  Error ProgramMissing(const std::u16string& commandLine) const;
  HandleTable<platform::ProcessHandle, std::size_t> processes_{0x500};
  HandleTable<platform::ThreadHandle, std::size_t> threads_{0x900};
};

}  // namespace testsupport
