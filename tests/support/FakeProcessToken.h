// The process token, elevated or not.
#pragma once

#include <cstdint>

#include "Faults.h"
#include "platform/Process.h"

namespace testsupport {

using platform::Error;

// A process token fake: elevated is what GetTokenElevation reports (1 by default), openTokens
// counts opens not yet closed, and faults can fail any of the three calls.
class FakeProcessToken : public platform::ProcessToken {
 public:
  enum class Op { OpenProcessToken, GetTokenElevation, CloseToken };
  friend const char* OpName(Op op);

  std::uint32_t elevated = 1;
  Error OpenProcessToken(std::uint32_t access, platform::TokenHandle& token) override;
  Error GetTokenElevation(platform::TokenHandle token, std::uint32_t& isElevated) override;
  Error CloseToken(platform::TokenHandle token) override;
  int openTokens = 0;
  Faults<Op> faults;
};

}  // namespace testsupport
