// The Win32 SystemInfo adapter against the real clock and locale.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "platform/System.h"

namespace {

class Win32SystemInfoTest : public ::testing::Test {
 protected:
  // Each test calls the adapter through this reference, bound to whatever DefaultPort returns for
  // SystemInfo.
  platform::SystemInfo& system_ = platform::DefaultPort<platform::SystemInfo>();
};

TEST_F(Win32SystemInfoTest, PreciseFileTimeIsTheCurrentUtcTimeIn100NanosecondTicks) {
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t ticks = system_.PreciseFileTime();
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  // Ticks since the FILETIME epoch minus the Unix epoch offset, divided by 10^7 ticks per second,
  // gives Unix seconds comparable with std::time.
  const std::int64_t seconds = (ticks - platform::kFileTimeUnixEpoch) / 10000000;
  // The one-second slack on each side covers the truncation of both clocks at a second boundary.
  EXPECT_GE(seconds, before - 1);
  EXPECT_LE(seconds, after + 1);

  // 100 ms later the clock has moved by about 10^6 ticks.
  ::Sleep(100);
  const std::int64_t later = system_.PreciseFileTime();
  // 90 * 10000 ticks is 90 ms, which leaves 10 ms of slack below the 100 ms slept.
  EXPECT_GE(later - ticks, 90 * 10000);
  EXPECT_LT(later - ticks, 5 * 10000000LL);
}

TEST_F(Win32SystemInfoTest, LocalTimeIsTheRuntimesLocalTime) {
  const std::time_t now = std::time(nullptr);
  const platform::LocalTime local = system_.GetLocalTime();
  std::tm expected{};
  ASSERT_EQ(localtime_s(&expected, &now), 0);

  EXPECT_GE(local.hour, 0);
  EXPECT_LT(local.hour, 24);
  EXPECT_GE(local.minute, 0);
  EXPECT_LT(local.minute, 60);
  EXPECT_GE(local.second, 0);
  EXPECT_LT(local.second, 61);
  EXPECT_GE(local.milliseconds, 0);
  EXPECT_LT(local.milliseconds, 1000);

  const int day = 24 * 3600;
  const int got = local.hour * 3600 + local.minute * 60 + local.second;
  const int want = expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec;
  const int difference = std::abs(got - want);
  // Taking the shorter way round the day keeps a midnight crossing from failing: got 86399 and
  // want 0 give a difference of 86399, but 1 the other way.
  EXPECT_LE(std::min(difference, day - difference), 2) << "adapter " << got << " s, runtime " << want << " s";
}

TEST_F(Win32SystemInfoTest, LocalTimeOfAMomentIsWhatGetLocalTimeShowedThen) {
  const std::int64_t now = system_.PreciseFileTime();
  // The moment is read before GetLocalTime, so the two may differ by a tick of the second; that is
  // why a one-second slack is allowed.
  const platform::LocalTime then = system_.LocalTimeOf(now);
  const platform::LocalTime shown = system_.GetLocalTime();
  const int day = 24 * 3600;
  const int a = then.hour * 3600 + then.minute * 60 + then.second;
  const int b = shown.hour * 3600 + shown.minute * 60 + shown.second;
  const int difference = std::abs(a - b);
  EXPECT_LE(std::min(difference, day - difference), 1) << a << " s against " << b << " s";
  EXPECT_EQ(then.year, shown.year);

  // The milliseconds come from the moment's own ticks; 90 minutes earlier is 90
  // minutes earlier on the wall clock (no daylight-saving change in a day of January).
  const std::int64_t noon = platform::kFileTimeUnixEpoch + 1641038400LL * 10000000;  // 2022-01-01 12:00 UTC
  const platform::LocalTime at = system_.LocalTimeOf(noon + 1234567);
  const platform::LocalTime earlier = system_.LocalTimeOf(noon + 1234567 - 90LL * 60 * 10000000);
  // 1234567 ticks are 0.1234567 s past noon, so the milliseconds truncate to 123 and the second
  // stays 0.
  EXPECT_EQ(at.milliseconds, 123);
  EXPECT_EQ(at.second, 0);
  const int atMinutes = at.hour * 60 + at.minute, earlierMinutes = earlier.hour * 60 + earlier.minute;
  // Adding a day before the modulo keeps the result non-negative across midnight: 00:30 against
  // 23:00 gives 30 - 1380 + 1440 = 90.
  EXPECT_EQ((atMinutes - earlierMinutes + 24 * 60) % (24 * 60), 90);
}

TEST_F(Win32SystemInfoTest, SystemDefaultLangIdIsTheSystemLocalesLanguage) {
  const std::uint16_t lang = system_.GetSystemDefaultLangID();
  EXPECT_NE(lang, 0u);
  // LANGIDFROMLCID keeps the low 16 bits of the LCID, its language part.
  EXPECT_EQ(lang, LANGIDFROMLCID(::GetSystemDefaultLCID()));
}

}  // namespace
