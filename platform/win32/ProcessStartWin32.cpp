// ProcessStarter over kernel32 and user32.
#include <windows.h>

#include <vector>

#include "platform/ProcessStart.h"

namespace platform {
namespace {

HANDLE ToHandle(ProcessHandle h) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h)); }
HANDLE ToHandle(ThreadHandle h) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h)); }

class Win32ProcessStarter final : public ProcessStarter {
 public:
  Error CreateProcess(const std::u16string& commandLine, const StartupInfo& startup,
                      ProcessInformation& info) override {
    // Cleared first, so a failed start leaves zero handles and ids for the caller.
    info = {};
    // CreateProcessW may write into the command line: it gets a copy of its own.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    // lpDesktop and lpTitle are non-const pointers, so desktop and title also get zero-terminated
    // copies that live until the call returns.
    std::vector<wchar_t> desktop(startup.desktop.begin(), startup.desktop.end());
    desktop.push_back(L'\0');
    std::vector<wchar_t> title(startup.title.begin(), startup.title.end());
    title.push_back(L'\0');
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = startup.flags;
    si.wShowWindow = startup.showWindow;
    // An empty desktop or title is passed as null rather than as an empty string, which leaves
    // Windows its default for that field.
    si.lpDesktop = startup.desktop.empty() ? nullptr : desktop.data();
    si.lpTitle = startup.title.empty() ? nullptr : title.data();
    PROCESS_INFORMATION pi{};
    // No inherited handles, no creation flags, and a null environment and directory, so the child
    // takes the caller's environment and current directory.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      return ::GetLastError();
    }
    // Both handles belong to the caller, who closes each through its own CloseHandle overload.
    info.process = static_cast<ProcessHandle>(reinterpret_cast<std::uintptr_t>(pi.hProcess));
    info.thread = static_cast<ThreadHandle>(reinterpret_cast<std::uintptr_t>(pi.hThread));
    info.processId = pi.dwProcessId;
    info.threadId = pi.dwThreadId;
    return err::kSuccess;
  }

  std::uint32_t WaitForInputIdle(ProcessHandle process, std::uint32_t milliseconds, Error& lastError) override {
    ::SetLastError(ERROR_SUCCESS);
    // The last error is cleared before the wait, and the raw result is returned as is, so the
    // caller tells 0, WAIT_TIMEOUT and WAIT_FAILED apart itself.
    const DWORD result = ::WaitForInputIdle(ToHandle(process), milliseconds);
    lastError = result == WAIT_FAILED ? ::GetLastError() : err::kSuccess;
    return result;
  }

  Error CloseHandle(ProcessHandle process) override {
    return ::CloseHandle(ToHandle(process)) ? err::kSuccess : ::GetLastError();
  }
  Error CloseHandle(ThreadHandle thread) override {
    return ::CloseHandle(ToHandle(thread)) ? err::kSuccess : ::GetLastError();
  }
};

}  // namespace

template <>
ProcessStarter& DefaultPort<ProcessStarter>() {
  static Win32ProcessStarter instance;
  return instance;
}

}  // namespace platform
