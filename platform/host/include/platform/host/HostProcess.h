// The token of the host process; whether it counts as elevated is decided when
// the adapter is made (see Settings.h for the default rule).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/Process.h"

namespace platform::host {

class HostProcessToken final : public ProcessToken {
 public:
  explicit HostProcessToken(bool elevated) : elevated_(elevated) {}

  Error OpenProcessToken(std::uint32_t access, TokenHandle& token) override;
  // err::kAccessDenied when the token was opened without token::kQuery, as
  // GetTokenInformation answers; err::kInvalidHandle for an unknown token.
  Error GetTokenElevation(TokenHandle token, std::uint32_t& isElevated) override;
  Error CloseToken(TokenHandle token) override;

 private:
  const bool elevated_;
  std::mutex mutex_;
  std::map<std::uintptr_t, std::uint32_t> tokens_;  // handle -> access
  std::uintptr_t lastHandle_ = 0;
};

}  // namespace platform::host
