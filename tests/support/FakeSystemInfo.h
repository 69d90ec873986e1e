// Clock and locale with settable answers.
#pragma once

#include <cstdint>

#include "platform/System.h"

namespace testsupport {

class FakeSystemInfo : public platform::SystemInfo {
 public:
  std::int64_t fileTime = platform::kFileTimeUnixEpoch + 17000000000000000LL;
  platform::LocalTime localTime{9, 5, 7, 42};
  std::uint16_t langId = 0x0409;
  // Added to fileTime after each PreciseFileTime call, to make time pass.
  std::int64_t stepPerCall = 0;

  std::int64_t PreciseFileTime() override;
  platform::LocalTime GetLocalTime() override { return localTime; }
  // `localTime` is the local time at the clock's current reading `fileTime`; other
  // moments are that time moved by their distance from it (time of day only: the
  // date stays as set).
  platform::LocalTime LocalTimeOf(std::int64_t moment) override;
  std::uint16_t GetSystemDefaultLangID() override { return langId; }
};

}  // namespace testsupport
