#include "FakeSignatures.h"

#include <gtest/gtest.h>

#include "FakeFileSystem.h"
#include "platform/WinRules.h"

namespace testsupport {

namespace err = platform::err;
using Op = FakeSignatures::Op;

const char* OpName(FakeSignatures::Op op) {
  switch (op) {
    case Op::GetFileSigner: return "GetFileSigner";
  }
  return "?";
}

void FakeSignatures::Sign(const std::string& path, const std::string& signerCertificate) {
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
  if (found == signatures_.end()) return err::kTrustNoSignature;
  if (files_->FileText(fullPath) != found->second.signedBytes) return err::kTrustBadDigest;
  signerCertificate = found->second.signer;
  return err::kSuccess;
}

}  // namespace testsupport
