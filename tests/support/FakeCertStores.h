// Certificate stores in memory, answering as the CertStores contract
// (tests/contract) says crypt32 does. An encoded certificate must have the shape
// of one (platform::winrules::CheckCertificateShape; Certificate() makes such
// bytes); its bytes, all of them, are its identity, as the thumbprint is on
// Windows.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Faults.h"
#include "HandleTable.h"
#include "platform/CertStores.h"

namespace testsupport {

using platform::Error;

class FakeCertStores : public platform::CertStores {
 public:
  enum class Op {
    CreateCertificateContext,
    SetBlobProperty,
    SetKeyProvInfoProperty,
    OpenSystemStore,
    AddEnhancedKeyUsageIdentifier,
    AddCertificateContextToStore,  // the disposition in decimal, to tell replace from add-new
    CloseStore,
    FreeCertificateContext,
  };
  friend const char* OpName(Op op);

  struct StoredCert {
    std::vector<std::uint8_t> encoded;
    std::u16string friendlyName;
    bool hasKeyProvInfo = false;
    platform::KeyProvInfo keyProvInfo;
    std::vector<std::string> usages;
  };
  // Whether adds to a local-machine store are allowed (a limited user may not).
  bool machineWritable = true;
  // The user's answer when a new root goes into the current user's Root store:
  // false refuses, and the add answers ERROR_CANCELLED.
  bool confirmUserRoot = true;

  // Bytes of certificate shape, `size` (at least 10) bytes long, told apart by `id`.
  static std::vector<std::uint8_t> Certificate(std::uint8_t id, std::size_t size = 10);

  Error CreateCertificateContext(std::uint32_t encoding, const std::uint8_t* data, std::size_t size,
                                 platform::CertContext& context) override;
  Error SetBlobProperty(platform::CertContext context, std::uint32_t propId, std::uint32_t flags, const void* data,
                        std::size_t size) override;
  Error SetKeyProvInfoProperty(platform::CertContext context, std::uint32_t flags,
                               const platform::KeyProvInfo& info) override;
  Error OpenSystemStore(std::uint32_t flags, const std::u16string& name, platform::CertStore& store) override;
  Error AddEnhancedKeyUsageIdentifier(platform::CertContext context, const std::string& oid) override;
  Error AddCertificateContextToStore(platform::CertStore store, platform::CertContext context,
                                     std::uint32_t disposition) override;
  // Close and free let go of the handle even when a planned fault answers.
  Error CloseStore(platform::CertStore store, std::uint32_t flags) override;
  Error FreeCertificateContext(platform::CertContext context) override;

  // Contents of one store: flags (machine/user) and name.
  const std::vector<StoredCert>& Store(std::uint32_t flags, const std::u16string& name);
  int openContexts() const { return contexts_.open(); }
  int openStores() const { return openStores_.open(); }
  Faults<Op> faults;

 private:
  using StoreId = std::pair<std::uint32_t, std::u16string>;  // flags, lower-cased name
  HandleTable<platform::CertContext, StoredCert> contexts_{0x100};
  HandleTable<platform::CertStore, StoreId> openStores_{0x10000};
  std::map<StoreId, std::vector<StoredCert>> stores_;
};

}  // namespace testsupport
