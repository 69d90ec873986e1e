// SystemFacts over ntdll, user32, kernel32 and the version library.
//
// version.dll is not one of the DLLs Windows always takes from the system
// directory, and the program runs elevated from a download folder: imported at
// link time, a version.dll planted beside the program would be loaded. It is
// therefore loaded at run time from System32 only (SystemLibrary.h).
#include <windows.h>

#include <cstring>

#include "SystemLibrary.h"
#include "platform/SystemFacts.h"

namespace platform {
namespace {

// RTL_OSVERSIONINFOEXW has the layout of OSVERSIONINFOEXW.
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "RTL_OSVERSIONINFOEXW is 284 bytes");
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);

using GetFileVersionInfoSizeWFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using GetFileVersionInfoWFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using VerQueryValueWFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The three functions of version.dll, resolved on first use.
struct VersionLibrary {
  Error error = err::kSuccess;  // of loading or resolving; then all are null
  GetFileVersionInfoSizeWFn getSize = nullptr;
  GetFileVersionInfoWFn getInfo = nullptr;
  VerQueryValueWFn query = nullptr;

  static const VersionLibrary& Get() {
    static const VersionLibrary library = Load();
    return library;
  }

 private:
  static VersionLibrary Load() {
    VersionLibrary lib;
    HMODULE module = nullptr;
    lib.error = win32::LoadSystemLibrary(L"version.dll", module);
    if (lib.error != err::kSuccess) return lib;
    if (!win32::ResolveProc(module, "GetFileVersionInfoSizeW", lib.getSize) ||
        !win32::ResolveProc(module, "GetFileVersionInfoW", lib.getInfo) ||
        !win32::ResolveProc(module, "VerQueryValueW", lib.query)) {
      lib = VersionLibrary();
      lib.error = err::kProcNotFound;
    }
    return lib;
  }
};

// GetLastError after a failed call, never 0: some of these calls fail without
// setting one.
Error LastErrorOr(Error fallback) {
  const DWORD error = ::GetLastError();
  return error != 0 ? error : fallback;
}

class Win32SystemFacts final : public SystemFacts {
 public:
  Error RtlGetVersion(OsVersion& version) override {
    version = OsVersion();
    // ntdll is in every process; RtlGetVersion reports the real version, where
    // GetVersionEx lies to programs without a compatibility manifest.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    RtlGetVersionFn rtlGetVersion = nullptr;
    if (ntdll == nullptr || !win32::ResolveProc(ntdll, "RtlGetVersion", rtlGetVersion)) return err::kProcNotFound;
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const LONG status = rtlGetVersion(&info);
    if (status != 0) return static_cast<Error>(status);
    version.majorVersion = info.dwMajorVersion;
    version.minorVersion = info.dwMinorVersion;
    version.buildNumber = info.dwBuildNumber;
    version.platformId = info.dwPlatformId;
    version.servicePackMajor = info.wServicePackMajor;
    version.productType = info.wProductType;
    return err::kSuccess;
  }

  // user32 is imported at link time: like kernel32 it is a known DLL that the
  // loader only ever takes from the system directory.
  int GetSystemMetrics(int index) override { return ::GetSystemMetrics(index); }

  std::uint16_t NativeProcessorArchitecture() override {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture;
  }

  int VerifySuite(std::uint16_t suiteMask) override {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.wSuiteMask = suiteMask;
    const DWORDLONG condition = ::VerSetConditionMask(0, VER_SUITENAME, VER_AND);
    return ::VerifyVersionInfoW(&info, VER_SUITENAME, condition) ? 1 : 0;
  }

  Error CurrentSessionId(std::uint32_t& sessionId) override {
    DWORD id = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &id)) return LastErrorOr(ERROR_ACCESS_DENIED);
    sessionId = id;
    return err::kSuccess;
  }

  std::uint32_t CurrentProcessId() override { return ::GetCurrentProcessId(); }
  std::uint32_t CurrentThreadId() override { return ::GetCurrentThreadId(); }

  Error GetFileVersionInfoSize(const std::u16string& file, std::uint32_t& size) override {
    size = 0;
    const VersionLibrary& lib = VersionLibrary::Get();
    if (lib.error != err::kSuccess) return lib.error;
    DWORD ignored = 0;
    ::SetLastError(ERROR_SUCCESS);
    size = lib.getSize(Wide(file), &ignored);
    return size != 0 ? err::kSuccess : LastErrorOr(ERROR_RESOURCE_TYPE_NOT_FOUND);
  }

  Error GetFileVersionInfo(const std::u16string& file, std::uint32_t size, std::vector<std::uint8_t>& block) override {
    block.clear();
    const VersionLibrary& lib = VersionLibrary::Get();
    if (lib.error != err::kSuccess) return lib.error;
    std::vector<std::uint8_t> buffer(size);
    ::SetLastError(ERROR_SUCCESS);
    if (!lib.getInfo(Wide(file), 0, size, buffer.data())) return LastErrorOr(ERROR_RESOURCE_TYPE_NOT_FOUND);
    block.swap(buffer);
    return err::kSuccess;
  }

  Error QueryFixedFileInfo(const std::vector<std::uint8_t>& block, FixedFileInfo& info) override {
    info = FixedFileInfo();
    const VersionLibrary& lib = VersionLibrary::Get();
    if (lib.error != err::kSuccess) return lib.error;
    if (block.empty()) return ERROR_INVALID_PARAMETER;
    void* value = nullptr;
    UINT length = 0;
    ::SetLastError(ERROR_SUCCESS);
    if (!lib.query(block.data(), L"\\", &value, &length)) return LastErrorOr(ERROR_RESOURCE_TYPE_NOT_FOUND);
    if (value == nullptr || length < sizeof(VS_FIXEDFILEINFO)) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);  // the block gives no alignment promise
    info.signature = fixed.dwSignature;
    info.fileVersionMS = fixed.dwFileVersionMS;
    info.fileVersionLS = fixed.dwFileVersionLS;
    info.productVersionMS = fixed.dwProductVersionMS;
    info.productVersionLS = fixed.dwProductVersionLS;
    return err::kSuccess;
  }

  void OutputDebugString(const std::string& text) override { ::OutputDebugStringA(text.c_str()); }
};

}  // namespace

template <>
SystemFacts& DefaultPort<SystemFacts>() {
  static Win32SystemFacts instance;
  return instance;
}

}  // namespace platform
