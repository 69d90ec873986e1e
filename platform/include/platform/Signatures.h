// Authenticode signatures embedded in programs and libraries.
#pragma once

#include <string>

#include "platform/Error.h"
#include "platform/Ports.h"

namespace platform {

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
};

template <>
Signatures& DefaultPort<Signatures>();

}  // namespace platform
