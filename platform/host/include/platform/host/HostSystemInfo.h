// Clock and locale of the host; the system language is fixed when the adapter
// is made (see Settings.h for the default rule).
#pragma once

#include <cstdint>

#include "platform/System.h"

namespace platform::host {

class HostSystemInfo final : public SystemInfo {
 public:
  explicit HostSystemInfo(std::uint16_t langId) : langId_(langId) {}

  std::int64_t PreciseFileTime() override;
  LocalTime GetLocalTime() override;
  LocalTime LocalTimeOf(std::int64_t fileTime) override;
  std::uint16_t GetSystemDefaultLangID() override { return langId_; }

 private:
  const std::uint16_t langId_;
};

}  // namespace platform::host
