/*
 * Runs a settable fake clock that can step forward on each reading, and maps any file-time moment
 * to a time of day by shifting the configured local time by that moment's distance from the
 * current reading.
 */
#include "FakeSystemInfo.h"

namespace testsupport {

std::int64_t FakeSystemInfo::PreciseFileTime() {
  const std::int64_t now = fileTime;
  fileTime += stepPerCall;
  return now;
}

platform::LocalTime FakeSystemInfo::LocalTimeOf(std::int64_t moment) {
  constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
  const std::int64_t shiftTicks = moment - fileTime;
  // Floor division, so that a moment just before the reading lands in the previous millisecond.
  const std::int64_t shiftMs = shiftTicks >= 0 ? shiftTicks / 10000 : -((-shiftTicks + 9999) / 10000);
  const std::int64_t base =
      ((localTime.hour * 60LL + localTime.minute) * 60 + localTime.second) * 1000 + localTime.milliseconds;
  // Example: 9:05:07.042 is base 32707042 ms; a moment one tick before the reading gives shift -1
  // and 9:05:07.041. The double modulo wraps results past midnight in either direction into
  // 0..86399999.
  const std::int64_t ms = ((base + shiftMs) % kDayMs + kDayMs) % kDayMs;
  platform::LocalTime t = localTime;
  t.hour = static_cast<int>(ms / 3600000);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.milliseconds = static_cast<int>(ms % 1000);
  return t;
}

}  // namespace testsupport
