// Signatures of the files on a fake file system: a file signed here stays intact
// only as long as its bytes on that file system are the bytes it was signed with.
#pragma once

#include <map>
#include <set>
#include <string>

#include "Faults.h"
#include "platform/Signatures.h"

namespace testsupport {

using platform::Error;

class FakeFileSystem;

class FakeSignatures : public platform::Signatures {
 public:
  enum class Op { GetFileSigner, HoldFile, ReleaseFile };  // detail: the path as given; the hold's number
  friend const char* OpName(Op op);

  // The file system whose files are signed and checked.
  void ReadFrom(const FakeFileSystem* files) { files_ = files; }
  // Signs the file as it is now with `signerCertificate` (any bytes standing for a
  // certificate's DER encoding). The file must exist.
  void Sign(const std::string& path, const std::string& signerCertificate);

  Error GetFileSigner(const std::string& fullPath, std::string& signerCertificate) override;
  Error HoldFile(const std::string& fullPath, platform::FileHold& hold) override;
  Error ReleaseFile(platform::FileHold hold) override;
  // Whether the file is held now (by any hold not yet released).
  bool Held(const std::string& path) const;

  Faults<Op> faults;

 private:
  struct Signature {
    std::string signer;
    std::string signedBytes;
  };
  const FakeFileSystem* files_ = nullptr;
  std::map<std::string, Signature> signatures_;  // by platform::winrules::PathKey
  std::map<std::uintptr_t, std::string> holds_;   // hold -> PathKey
  std::uintptr_t lastHold_ = 0;
};

}  // namespace testsupport
