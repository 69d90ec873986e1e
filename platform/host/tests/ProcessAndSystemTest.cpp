/*
 * Checks four host services, each test building its own objects so nothing is shared between them.
 * The first part covers the process token, which answers elevation queries and rejects closed
 * handles. The second covers the setting parsers, which turn raw environment values into
 * elevation, root-confirmation and language choices, and report a problem text when a value is not
 * understood. The third compares HostSystemInfo clocks against the C++ and C library clocks. The
 * last checks that CriticalSection keeps other threads out while letting its owner enter again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/Sync.h"
#include "platform/host/HostProcess.h"
#include "platform/host/HostSystemInfo.h"
#include "platform/host/Settings.h"

namespace {

namespace err = platform::err;
using platform::TokenHandle;

// Runs once per elevation. After CloseToken the same handle must fail both a query and a second
// close with kInvalidHandle, so a double close is reported rather than accepted.
TEST(HostProcessTokenTest, ReportsTheElevationItWasGiven) {
  for (bool elevated : {false, true}) {
    SCOPED_TRACE(elevated);
    platform::host::HostProcessToken tokens(elevated);
    TokenHandle token = TokenHandle::None;
    ASSERT_EQ(tokens.OpenProcessToken(platform::token::kQuery, token), err::kSuccess);
    // 99 is neither 0 nor 1, so a call that leaves the output untouched cannot pass by accident.
    std::uint32_t isElevated = 99;
    ASSERT_EQ(tokens.GetTokenElevation(token, isElevated), err::kSuccess);
    EXPECT_EQ(isElevated, elevated ? 1u : 0u);
    ASSERT_EQ(tokens.CloseToken(token), err::kSuccess);
    EXPECT_EQ(tokens.GetTokenElevation(token, isElevated), err::kInvalidHandle);
    EXPECT_EQ(tokens.CloseToken(token), err::kInvalidHandle);
  }
}

TEST(HostProcessTokenTest, QueryingNeedsQueryAccess) {
  platform::host::HostProcessToken tokens(true);
  TokenHandle token = TokenHandle::None;
  // Opening with only duplicate access still succeeds, but the elevation query then needs kQuery
  // and fails. Closing the handle works regardless of its access.
  ASSERT_EQ(tokens.OpenProcessToken(0x0002 /* TOKEN_DUPLICATE */, token), err::kSuccess);
  std::uint32_t isElevated = 0;
  EXPECT_EQ(tokens.GetTokenElevation(token, isElevated), err::kAccessDenied);
  EXPECT_EQ(tokens.CloseToken(token), err::kSuccess);
}

TEST(SettingsTest, ElevationFollowsTheVariableThenTheUser) {
  struct Case {
    const char* value;
    unsigned uid;
    bool elevated;
    bool problem;
  };
  // An unset variable lets the uid decide (uid 0 is elevated). "1" and "0" override the uid in
  // both directions, and an empty value raises no problem. An unknown value such as "yes" is
  // reported, naming the variable, and the uid still decides: false for 1000, true for 0.
  const Case cases[] = {
      {nullptr, 0, true, false}, {nullptr, 1000, false, false}, {"1", 1000, true, false},
      {"0", 0, false, false},    {"", 1000, false, false},      {"yes", 1000, false, true},
      {"yes", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " uid " + std::to_string(c.uid));
    std::string problem;
    EXPECT_EQ(platform::host::ElevatedFromSettings(c.value, c.uid, problem), c.elevated);
    EXPECT_EQ(!problem.empty(), c.problem) << problem;
    if (c.problem) {
      EXPECT_NE(problem.find("SIMWIN_ELEVATED"), std::string::npos);
    }
  }
}

TEST(SettingsTest, TheUserConfirmsNewRootsUnlessTheVariableSaysNo) {
  struct Case {
    const char* value;
    bool confirm;
    bool problem;
  };
  // Only the exact lower-case "no" turns confirmation off. "NO" and "0" are reported as problems
  // and leave it on, while an unset or empty value leaves it on silently.
  const Case cases[] = {
      {nullptr, true, false}, {"", true, false}, {"yes", true, false}, {"no", false, false},
      {"NO", true, true},     {"0", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::string problem;
    EXPECT_EQ(platform::host::UserRootConfirmFromSettings(c.value, problem), c.confirm);
    EXPECT_EQ(!problem.empty(), c.problem) << problem;
    if (c.problem) {
      EXPECT_NE(problem.find("SIMWIN_USER_ROOT_CONFIRM"), std::string::npos);
    }
  }
}

TEST(SettingsTest, LanguageFollowsTheVariableThenTheLocale) {
  struct Case {
    const char* langId;
    const char* lcAll;
    const char* lang;
    std::uint16_t expected;
    bool problem;
  };
  // The language id accepts hex with an 0x or 0X prefix in either digit case, or decimal (1033 is
  // 0x0409), and it beats the locale. Without it, the language part of the locale picks the id, de
  // giving 0x0407 and anything else 0x0409. A bad id is reported and the locale decides instead:
  // "german" with de_DE still gives 0x0407, and 0x10000 does not fit in 16 bits.
  const Case cases[] = {
      {"0x0407", nullptr, nullptr, 0x0407, false},
      {"0X40c", nullptr, "de_DE.UTF-8", 0x040C, false},
      {"1033", "de_DE", nullptr, 0x0409, false},
      {nullptr, nullptr, "de_DE.UTF-8", 0x0407, false},
      {nullptr, nullptr, "de_AT", 0x0407, false},
      {nullptr, "C", "de_DE.UTF-8", 0x0409, false},  // LC_ALL wins
      {nullptr, "", "de_CH", 0x0407, false},          // empty counts as unset
      {nullptr, "de_DE@euro", "en_US", 0x0407, false},
      {nullptr, nullptr, "en_GB.UTF-8", 0x0409, false},
      {nullptr, nullptr, "dk", 0x0409, false},
      {nullptr, nullptr, nullptr, 0x0409, false},
      {"german", nullptr, "de_DE", 0x0407, true},
      {"0x10000", nullptr, nullptr, 0x0409, true},
      {"0407x", nullptr, nullptr, 0x0409, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.langId ? c.langId : "-") + " / " + (c.lcAll ? c.lcAll : "-") + " / " +
                 (c.lang ? c.lang : "-"));
    std::string problem;
    EXPECT_EQ(platform::host::LangIdFromSettings(c.langId, c.lcAll, c.lang, problem), c.expected);
    EXPECT_EQ(!problem.empty(), c.problem) << problem;
  }
}

TEST(HostSystemInfoTest, ClockAgreesWithTheHostClock) {
  platform::host::HostSystemInfo info(0x0407);
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  // A file time counts 100 ns ticks, so microseconds times 10 gives ticks, shifted by the 1970
  // offset. The allowed gap of 10,000,000 ticks is one second.
  const std::int64_t expected =
      platform::kFileTimeUnixEpoch + std::chrono::duration_cast<std::chrono::microseconds>(since1970).count() * 10;
  const std::int64_t got = info.PreciseFileTime();
  EXPECT_LT(std::llabs(got - expected), 10'000'000LL) << "more than a second apart";
}

TEST(HostSystemInfoTest, LocalTimeIsTheHostsWallClock) {
  platform::host::HostSystemInfo info(0x0409);
  const std::time_t now = std::time(nullptr);
  std::tm expected{};
  localtime_r(&now, &expected);
  const platform::LocalTime got = info.GetLocalTime();
  const int expectedSeconds = expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec;
  const int gotSeconds = got.hour * 3600 + got.minute * 60 + got.second;
  // Adding a day before the modulo keeps a midnight rollover small. For example, expected 86399
  // and got 0 gives (0 - 86399 + 86400) % 86400 = 1.
  const int apart = (gotSeconds - expectedSeconds + 86400) % 86400;
  EXPECT_LE(apart, 2) << got.hour << ":" << got.minute << ":" << got.second;
  EXPECT_GE(got.milliseconds, 0);
  EXPECT_LE(got.milliseconds, 999);
}

TEST(HostSystemInfoTest, LocalTimeOfAMomentIsWhatGetLocalTimeShowedThen) {
  platform::host::HostSystemInfo info(0x0409);
  const std::int64_t now = info.PreciseFileTime();
  const platform::LocalTime then = info.LocalTimeOf(now);
  const platform::LocalTime shown = info.GetLocalTime();
  const int a = then.hour * 3600 + then.minute * 60 + then.second;
  const int b = shown.hour * 3600 + shown.minute * 60 + shown.second;
  EXPECT_LE((b - a + 86400) % 86400, 1) << a << " s against " << b << " s";
  EXPECT_EQ(then.year, shown.year);

  struct Case {
    const char* name;
    std::int64_t ticksSince1970;
    int second, milliseconds;
  } cases[] = {
      {"milliseconds from the ticks", 1641038400LL * 10000000 + 1234567, 0, 123},
      {"100 ns before 1970", -1, 59, 999},
      {"one second before 1970", -10000000, 59, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::LocalTime t = info.LocalTimeOf(platform::kFileTimeUnixEpoch + c.ticksSince1970);
    EXPECT_EQ(t.second, c.second);
    EXPECT_EQ(t.milliseconds, c.milliseconds);
  }
  // 90 minutes earlier shows 90 minutes less on the wall clock (a January day: no
  // daylight-saving change).
  const std::int64_t noon = platform::kFileTimeUnixEpoch + 1641038400LL * 10000000;  // 2022-01-01 12:00 UTC
  const platform::LocalTime at = info.LocalTimeOf(noon), earlier = info.LocalTimeOf(noon - 90LL * 60 * 10000000);
  // The modulo by 1440 minutes keeps the difference at 90 even if the local wall clock crosses
  // midnight between the two moments.
  EXPECT_EQ((at.hour * 60 + at.minute - earlier.hour * 60 - earlier.minute + 1440) % 1440, 90);
}

// The counter has no protection of its own, and each thread reads it, yields, then writes it back
// while holding the section twice. Any overlap would lose an increment and leave fewer than 4 ×
// 2000 = 8000.
TEST(CriticalSectionTest, ExcludesOtherThreadsAndLetsTheOwnerReenter) {
  platform::CriticalSection section;
  int counter = 0;
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        section.Enter();
        section.Enter();  // recursive, as on Windows: must not deadlock
        const int seen = counter;
        std::this_thread::yield();  // invites a lost update if exclusion fails
        counter = seen + 1;
        section.Leave();
        section.Leave();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
}

}  // namespace
