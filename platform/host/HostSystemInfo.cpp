#include "platform/host/HostSystemInfo.h"

#include <time.h>

namespace platform::host {

std::int64_t HostSystemInfo::PreciseFileTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return kFileTimeUnixEpoch + static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

namespace {

LocalTime Local(time_t seconds, long nanoseconds) {
  tm local{};
  ::localtime_r(&seconds, &local);
  LocalTime t;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  // A leap second shows as :60 on some hosts; Windows never shows it.
  t.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  t.milliseconds = static_cast<int>(nanoseconds / 1000000);
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  return t;
}

}  // namespace

LocalTime HostSystemInfo::GetLocalTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Local(ts.tv_sec, ts.tv_nsec);
}

LocalTime HostSystemInfo::LocalTimeOf(std::int64_t fileTime) {
  const std::int64_t since1970 = fileTime - kFileTimeUnixEpoch;
  // Floor division: a moment before 1970 still has a tick count of 0..9999999 in its second.
  std::int64_t seconds = since1970 / 10000000;
  std::int64_t ticks = since1970 % 10000000;
  if (ticks < 0) {
    ticks += 10000000;
    --seconds;
  }
  return Local(static_cast<time_t>(seconds), static_cast<long>(ticks * 100));
}

}  // namespace platform::host
