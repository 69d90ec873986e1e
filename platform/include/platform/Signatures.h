// Authenticode signatures embedded in programs and libraries.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"
#include "platform/Ports.h"

namespace platform {

enum class FileHold : std::uintptr_t { None = 0 };

class Signatures {
 public:
  virtual ~Signatures() = default;
  // The certificate that signed the file `fullPath` (ANSI), as its DER bytes, when the
  // file carries an embedded signature that is intact: the signer's signature holds
  // and the signed digest is that of the file's bytes as they are now. Whether this
  // machine trusts the signer's chain is not asked; callers compare signers.
  // Errors: err::kTrustNoSignature (unsigned), err::kTrustBadDigest (changed after
  // signing), err::kFileNotFound, or what the platform answers for other failures.
  // `signerCertificate` is empty on every error.
  virtual Error GetFileSigner(const std::string& fullPath, std::string& signerCertificate) = 0;
  // CreateFileA(fullPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING): until
  // ReleaseFile the file can be read and loaded, but nobody can write, rename or
  // delete it, so that the file whose signature was checked is the one loaded.
  virtual Error HoldFile(const std::string& fullPath, FileHold& hold) = 0;
  // CloseHandle of a hold, once; err::kInvalidHandle for FileHold::None.
  virtual Error ReleaseFile(FileHold hold) = 0;
};

template <>
Signatures& DefaultPort<Signatures>();

}  // namespace platform
