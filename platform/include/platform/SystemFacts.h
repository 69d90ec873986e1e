// Facts about the running Windows and process: version, sessions, version
// resources of files, ids, the debugger output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Ports.h"

namespace platform {

// The parts of RTL_OSVERSIONINFOEXW the system looks at.
struct OsVersion {
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
  std::uint32_t buildNumber = 0;
  std::uint32_t platformId = 0;  // 2 = VER_PLATFORM_WIN32_NT
  std::uint16_t servicePackMajor = 0;
  std::uint8_t productType = 0;  // 1 = VER_NT_WORKSTATION
};

// VS_FIXEDFILEINFO.
struct FixedFileInfo {
  std::uint32_t signature = 0;  // 0xFEEF04BD
  std::uint32_t fileVersionMS = 0, fileVersionLS = 0;
  std::uint32_t productVersionMS = 0, productVersionLS = 0;
};

namespace metrics {
constexpr int kServerR2 = 89;           // SM_SERVERR2
constexpr int kRemoteSession = 0x1000;  // SM_REMOTESESSION
}  // namespace metrics

// SYSTEM_INFO's wProcessorArchitecture (PROCESSOR_ARCHITECTURE_*).
namespace arch {
constexpr std::uint16_t kIntel = 0;
constexpr std::uint16_t kArm = 5;
constexpr std::uint16_t kIa64 = 6;
constexpr std::uint16_t kAlpha64 = 7;
constexpr std::uint16_t kAmd64 = 9;
constexpr std::uint16_t kArm64 = 12;
}  // namespace arch

namespace suite {
constexpr std::uint16_t kTerminal = 0x0010;      // VER_SUITE_TERMINAL
constexpr std::uint16_t kSingleUserTs = 0x0100;  // VER_SUITE_SINGLEUSERTS
}  // namespace suite

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  // RtlGetVersion from ntdll: err::kProcNotFound when the function cannot be
  // found, otherwise its NTSTATUS (0 = success).
  virtual Error RtlGetVersion(OsVersion& version) = 0;
  // GetSystemMetrics from user32 (loaded by full path from the system directory).
  virtual int GetSystemMetrics(int index) = 0;
  // VerifyVersionInfoW(VER_SUITENAME, VER_AND) for one suite mask: 1 when the
  // system has the suite, otherwise 0.
  virtual int VerifySuite(std::uint16_t suiteMask) = 0;
  // ProcessIdToSessionId(GetCurrentProcessId()).
  virtual Error CurrentSessionId(std::uint32_t& sessionId) = 0;
  virtual std::uint32_t CurrentProcessId() = 0;
  virtual std::uint32_t CurrentThreadId() = 0;
  // GetFileVersionInfoSizeW / GetFileVersionInfoW / VerQueryValueW(L"\\"), one call
  // each, as the version library answers them.
  virtual Error GetFileVersionInfoSize(const std::u16string& file, std::uint32_t& size) = 0;
  virtual Error GetFileVersionInfo(const std::u16string& file, std::uint32_t size,
                                   std::vector<std::uint8_t>& block) = 0;
  virtual Error QueryFixedFileInfo(const std::vector<std::uint8_t>& block, FixedFileInfo& info) = 0;
  // GetNativeSystemInfo's wProcessorArchitecture: the machine's processor, also
  // for a process running under emulation or WOW64.
  virtual std::uint16_t NativeProcessorArchitecture() = 0;
  // OutputDebugStringA.
  virtual void OutputDebugString(const std::string& text) = 0;
};

template <>
SystemFacts& DefaultPort<SystemFacts>();

}  // namespace platform
