// SystemInfo over kernel32's clock and locale functions.
#include <windows.h>

#include "platform/System.h"

namespace platform {
namespace {

class Win32SystemInfo final : public SystemInfo {
 public:
  std::int64_t PreciseFileTime() override {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  }

  LocalTime GetLocalTime() override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    LocalTime result;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    result.milliseconds = now.wMilliseconds;
    result.year = now.wYear;
    result.month = now.wMonth;
    result.day = now.wDay;
    return result;
  }

  std::uint16_t GetSystemDefaultLangID() override { return ::GetSystemDefaultLangID(); }
};

}  // namespace

template <>
SystemInfo& DefaultPort<SystemInfo>() {
  static Win32SystemInfo instance;
  return instance;
}

}  // namespace platform
