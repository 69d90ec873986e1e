// ProcessToken over advapi32, and the DLL search hardening.
#include <windows.h>

#include "platform/Process.h"

namespace platform {
namespace {

HANDLE ToHandle(TokenHandle token) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(token)); }

class Win32ProcessToken final : public ProcessToken {
 public:
  Error OpenProcessToken(std::uint32_t access, TokenHandle& token) override {
    HANDLE handle = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), access, &handle)) {
      token = TokenHandle::None;
      return ::GetLastError();
    }
    token = static_cast<TokenHandle>(reinterpret_cast<std::uintptr_t>(handle));
    return err::kSuccess;
  }

  Error GetTokenElevation(TokenHandle token, std::uint32_t& isElevated) override {
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    if (!::GetTokenInformation(ToHandle(token), TokenElevation, &elevation, sizeof elevation, &returned)) {
      return ::GetLastError();
    }
    isElevated = elevation.TokenIsElevated;
    return err::kSuccess;
  }

  Error CloseToken(TokenHandle token) override {
    return ::CloseHandle(ToHandle(token)) ? err::kSuccess : ::GetLastError();
  }
};

}  // namespace

template <>
ProcessToken& DefaultPort<ProcessToken>() {
  static Win32ProcessToken instance;
  return instance;
}

Error HardenDllSearch() {
  // System32 only. LOAD_LIBRARY_SEARCH_DEFAULT_DIRS would keep the application
  // directory -- the download folder -- in the search path of every later
  // LoadLibrary by bare name, including those done inside system libraries.
  return ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) ? err::kSuccess : ::GetLastError();
}

}  // namespace platform
