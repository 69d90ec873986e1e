// Process starts on the host: the Windows command line is split as Windows
// programs split it, the program's Windows path is mapped onto the simulated
// machine (as every other path is), and posix_spawn starts it. A Linux program
// has no Windows message loop, so the wait for input idle answers what Windows
// answers for a console program: WAIT_FAILED with ERROR_NOT_GUI_PROCESS.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ProcessStart.h"
#include "platform/host/Machine.h"

namespace platform::host {

// The arguments of a command line by the rules of the Windows C runtime and
// CommandLineToArgvW: the program name is taken as it stands, up to the first
// blank or tab outside double quotes, with its quotes removed; in the further
// arguments 2n backslashes before a quote give n backslashes and an opening or
// closing quote, 2n+1 give n backslashes and a literal quote, other backslashes
// are literal, and "" inside quotes gives a literal quote.
std::vector<std::u16string> SplitCommandLine(const std::u16string& commandLine);

class HostProcessStarter final : public ProcessStarter {
 public:
  explicit HostProcessStarter(const Machine& machine) : machine_(machine) {}

  // A program named with a drive ("C:\...", "Z:\...") or a leading backslash is
  // a file of the simulated machine; a bare name is looked for in PATH, as
  // CreateProcess looks for it in its search path. Answers err::kFileNotFound
  // (also for a missing directory), err::kAccessDenied or err::kBadExeFormat as
  // Windows would.
  Error CreateProcess(const std::u16string& commandLine, const StartupInfo& startup,
                      ProcessInformation& info) override;
  std::uint32_t WaitForInputIdle(ProcessHandle process, std::uint32_t milliseconds, Error& lastError) override;
  // Closing the process handle leaves the child running; it is reaped in the
  // background when it ends, so that no zombie stays behind.
  Error CloseHandle(ProcessHandle process) override;
  Error CloseHandle(ThreadHandle thread) override;

 private:
  const Machine& machine_;
  std::mutex mutex_;
  std::map<std::uintptr_t, int> processes_;  // handle -> pid
  std::map<std::uintptr_t, int> threads_;    // handle -> pid
  std::uintptr_t lastHandle_ = 0;
};

}  // namespace platform::host
