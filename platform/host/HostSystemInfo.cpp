#include "platform/host/HostSystemInfo.h"

#include <time.h>

namespace platform::host {

std::int64_t HostSystemInfo::PreciseFileTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return kFileTimeUnixEpoch + static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

LocalTime HostSystemInfo::GetLocalTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  LocalTime t;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  // A leap second shows as :60 on some hosts; Windows never shows it.
  t.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  t.milliseconds = static_cast<int>(ts.tv_nsec / 1000000);
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  return t;
}

}  // namespace platform::host
