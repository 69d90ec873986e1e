#include "platform/host/HostProcess.h"

namespace platform::host {

Error HostProcessToken::OpenProcessToken(std::uint32_t access, TokenHandle& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uintptr_t id = ++lastHandle_;
  tokens_.emplace(id, access);
  token = static_cast<TokenHandle>(id);
  return err::kSuccess;
}

Error HostProcessToken::GetTokenElevation(TokenHandle token, std::uint32_t& isElevated) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tokens_.find(static_cast<std::uintptr_t>(token));
  if (it == tokens_.end()) return err::kInvalidHandle;
  if ((it->second & token::kQuery) == 0) return err::kAccessDenied;
  isElevated = elevated_ ? 1 : 0;
  return err::kSuccess;
}

Error HostProcessToken::CloseToken(TokenHandle token) {
  std::lock_guard<std::mutex> lock(mutex_);
  return tokens_.erase(static_cast<std::uintptr_t>(token)) == 1 ? err::kSuccess : err::kInvalidHandle;
}

}  // namespace platform::host

namespace platform {

// Shared libraries on the host come from the loader's search path, not from the
// program's folder: nothing to restrict.
Error HardenDllSearch() { return err::kSuccess; }

}  // namespace platform
