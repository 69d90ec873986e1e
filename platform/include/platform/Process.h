// The current process: its token and the hardening done before anything else runs.
#pragma once

#include <cstdint>

#include "platform/Error.h"
#include "platform/Ports.h"

namespace platform {

enum class TokenHandle : std::uintptr_t { None = 0 };

namespace token {
constexpr std::uint32_t kQuery = 0x0008;  // TOKEN_QUERY
}

class ProcessToken {
 public:
  virtual ~ProcessToken() = default;
  // OpenProcessToken(GetCurrentProcess(), access, &token).
  virtual Error OpenProcessToken(std::uint32_t access, TokenHandle& token) = 0;
  // GetTokenInformation(token, TokenElevation, ...): the TokenIsElevated value.
  virtual Error GetTokenElevation(TokenHandle token, std::uint32_t& isElevated) = 0;
  // CloseHandle on the token.
  virtual Error CloseToken(TokenHandle token) = 0;
};

template <>
ProcessToken& DefaultPort<ProcessToken>();

// First act of the program: restrict the DLL search so that nothing placed beside
// the executable (for example in a download folder) is loaded as a system library.
// Answers 0 or the error of the failing call; the host build has nothing to do.
Error HardenDllSearch();

}  // namespace platform
