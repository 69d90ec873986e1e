/*
 * Each OpenProcessToken hands out the same token value and counts it in openTokens.
 * GetTokenElevation and CloseToken accept only that value while openTokens is above zero, so two
 * opens need two closes before the value is refused. The access argument is ignored, and a planned
 * fault fails each call before it acts.
 */
#include "FakeProcessToken.h"

namespace testsupport {

namespace err = platform::err;
using Op = FakeProcessToken::Op;

const char* OpName(FakeProcessToken::Op op) {
  switch (op) {
    case Op::OpenProcessToken: return "OpenProcessToken";
    case Op::GetTokenElevation: return "GetTokenElevation";
    case Op::CloseToken: return "CloseToken";
  }
  return "?";
}

Error FakeProcessToken::OpenProcessToken(std::uint32_t, platform::TokenHandle& token) {
  if (Error e = faults.Take(Op::OpenProcessToken)) return e;
  token = static_cast<platform::TokenHandle>(0x44);
  ++openTokens;
  return err::kSuccess;
}

Error FakeProcessToken::GetTokenElevation(platform::TokenHandle token, std::uint32_t& isElevated) {
  if (Error e = faults.Take(Op::GetTokenElevation)) return e;
  if (token != static_cast<platform::TokenHandle>(0x44) || openTokens == 0) return err::kInvalidHandle;
  isElevated = elevated;
  return err::kSuccess;
}

Error FakeProcessToken::CloseToken(platform::TokenHandle token) {
  if (Error e = faults.Take(Op::CloseToken)) return e;
  if (token != static_cast<platform::TokenHandle>(0x44) || openTokens == 0) return err::kInvalidHandle;
  --openTokens;
  return err::kSuccess;
}

}  // namespace testsupport
