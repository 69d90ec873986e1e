/*
 * Records signatures by PathKey, each holding the signer and a snapshot of the file's text taken
 * from the attached FakeFileSystem. ReadFrom must come before Sign, or no file is found.
 * GetFileSigner compares the file's current text with that snapshot, so a write after Sign turns
 * into a bad-digest answer. HoldFile hands out increasing numbers mapped to paths, and ReleaseFile
 * erases them.
 */
#include "FakeSignatures.h"

#include <gtest/gtest.h>

#include <string>

#include "FakeFileSystem.h"
#include "platform/WinRules.h"

namespace testsupport {

namespace err = platform::err;
using Op = FakeSignatures::Op;

const char* OpName(FakeSignatures::Op op) {
  switch (op) {
    case Op::GetFileSigner: return "GetFileSigner";
    case Op::HoldFile: return "HoldFile";
    case Op::ReleaseFile: return "ReleaseFile";
  }
  return "?";
}

void FakeSignatures::Sign(const std::string& path, const std::string& signerCertificate) {
  // Reports a non-fatal test failure and stores nothing.
  if (files_ == nullptr || !files_->IsFile(path)) {
    ADD_FAILURE() << "FakeSignatures::Sign: no file " << path << " to sign";
    return;
  }
  signatures_[platform::winrules::PathKey(path)] = {signerCertificate, files_->FileText(path)};
}

Error FakeSignatures::GetFileSigner(const std::string& fullPath, std::string& signerCertificate) {
  signerCertificate.clear();
  if (Error e = faults.Take(Op::GetFileSigner, fullPath)) return e;
  if (files_ == nullptr || !files_->IsFile(fullPath)) return err::kFileNotFound;
  const auto found = signatures_.find(platform::winrules::PathKey(fullPath));
  // Checked in order: missing file answers not-found, unsigned answers no-signature, changed bytes
  // answer bad-digest.
  if (found == signatures_.end()) return err::kTrustNoSignature;
  if (files_->FileText(fullPath) != found->second.signedBytes) return err::kTrustBadDigest;
  signerCertificate = found->second.signer;
  return err::kSuccess;
}

Error FakeSignatures::HoldFile(const std::string& fullPath, platform::FileHold& hold) {
  hold = platform::FileHold::None;
  if (Error e = faults.Take(Op::HoldFile, fullPath)) return e;
  if (files_ == nullptr || !files_->IsFile(fullPath)) return err::kFileNotFound;
  // The first hold is 1 and numbers are never reused; one path may be held several times at once.
  holds_[++lastHold_] = platform::winrules::PathKey(fullPath);
  hold = static_cast<platform::FileHold>(lastHold_);
  return err::kSuccess;
}

Error FakeSignatures::ReleaseFile(platform::FileHold hold) {
  if (Error e = faults.Take(Op::ReleaseFile, std::to_string(static_cast<std::uintptr_t>(hold)))) return e;
  // A second release of the same hold answers invalid-handle.
  return holds_.erase(static_cast<std::uintptr_t>(hold)) ? err::kSuccess : err::kInvalidHandle;
}

bool FakeSignatures::Held(const std::string& path) const {
  const std::string key = platform::winrules::PathKey(path);
  // A linear scan over every hold still open.
  for (const auto& hold : holds_)
    if (hold.second == key) return true;
  return false;
}

}  // namespace testsupport
