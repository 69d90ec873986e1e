// Signatures on the simulated machine. Its programs and libraries are ELF files,
// which carry no Authenticode signature; a file counts as signed when a file
// `<file>.signature` lies beside it:
//
//   signer <hex of the signer certificate's DER bytes>
//   sha256 <hex of the SHA-256 digest of the file's bytes when it was signed>
//
// The digest is checked against the file as it is now, so a file changed after
// signing answers err::kTrustBadDigest as Windows does. `simwin-sign` (or
// SignFile below) writes such a file.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/Signatures.h"
#include "platform/host/Machine.h"

namespace platform::host {

// The name of the signature beside `file`.
std::filesystem::path SignatureFileOf(const std::filesystem::path& file);

// Signs the host file `file` as it is now by the certificate whose DER bytes are
// `signerCertificate`. False with `problem` set when the file cannot be read or
// the signature not written.
bool SignFile(const std::filesystem::path& file, const std::string& signerCertificate, std::string& problem);

// GetFileSigner of the host file itself (no Windows path): the same answers as
// the adapter gives.
Error SignerOfHostFile(const std::filesystem::path& file, std::string& signerCertificate);

class HostSignatures final : public Signatures {
 public:
  explicit HostSignatures(const Machine& machine) : machine_(machine) {}
  // A missing file answers err::kFileNotFound; no signature file
  // err::kTrustNoSignature; a signature file that does not hold one signer and one
  // digest also err::kTrustNoSignature (Windows finds no signature in a damaged
  // signature block either).
  Error GetFileSigner(const std::string& fullPath, std::string& signerCertificate) override;
  // Linux has no share modes: a hold keeps the file open and checks that it is
  // there (err::kFileNotFound otherwise), but holds nobody back from changing it.
  Error HoldFile(const std::string& fullPath, FileHold& hold) override;
  Error ReleaseFile(FileHold hold) override;

 private:
  const Machine& machine_;
  std::mutex mutex_;
  std::map<std::uintptr_t, int> holds_;  // hold -> file descriptor
  std::uintptr_t lastHold_ = 0;
};

}  // namespace platform::host
