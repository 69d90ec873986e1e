// SystemInfo over kernel32's clock and locale functions.
#include <windows.h>

#include "platform/System.h"

namespace platform {
namespace {

// Copies the clock and date fields one by one; SYSTEMTIME's day of the week is not carried over.
LocalTime FromSystemTime(const SYSTEMTIME& t) {
  LocalTime result;
  result.hour = t.wHour;
  result.minute = t.wMinute;
  result.second = t.wSecond;
  result.milliseconds = t.wMilliseconds;
  result.year = t.wYear;
  result.month = t.wMonth;
  result.day = t.wDay;
  return result;
}

class Win32SystemInfo final : public SystemInfo {
 public:
  std::int64_t PreciseFileTime() override {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    // FILETIME splits one 100-nanosecond count into two 32-bit halves: the high half is shifted up
    // and ORed with the low one, so high 1 and low 2 give 4294967298.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  }

  LocalTime GetLocalTime() override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return FromSystemTime(now);
  }

  // Splits the count back into its halves. Either conversion failing answers a default LocalTime,
  // not an error.
  LocalTime LocalTimeOf(std::int64_t fileTime) override {
    const auto ticks = static_cast<std::uint64_t>(fileTime);
    FILETIME utc{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utcTime{}, local{};
    // The time zone's rules for that date, as GetLocalTime applies them for today.
    if (!::FileTimeToSystemTime(&utc, &utcTime) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &local))
      return LocalTime{};
    return FromSystemTime(local);
  }

  std::uint16_t GetSystemDefaultLangID() override { return ::GetSystemDefaultLangID(); }
};

}  // namespace

// Each call answers the same function-local instance, built on first use.
template <>
SystemInfo& DefaultPort<SystemInfo>() {
  static Win32SystemInfo instance;
  return instance;
}

}  // namespace platform
