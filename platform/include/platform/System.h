// Clock and locale.
#pragma once

#include <cstdint>

#include "platform/Ports.h"

namespace platform {

struct LocalTime {
  int hour = 0, minute = 0, second = 0, milliseconds = 0;
  int year = 1601, month = 1, day = 1;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // GetSystemTimePreciseAsFileTime: 100-ns ticks since 1601-01-01 UTC.
  virtual std::int64_t PreciseFileTime() = 0;
  // GetLocalTime: local wall-clock time of day.
  virtual LocalTime GetLocalTime() = 0;
  // The local wall-clock time of a moment given as a file time (100-ns ticks since
  // 1601-01-01 UTC): what GetLocalTime answered at that moment.
  virtual LocalTime LocalTimeOf(std::int64_t fileTime) = 0;
  // GetSystemDefaultLangID: e.g. 0x0407 German, 0x0409 English (US).
  virtual std::uint16_t GetSystemDefaultLangID() = 0;
};

template <>
SystemInfo& DefaultPort<SystemInfo>();

// Ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;

}  // namespace platform
