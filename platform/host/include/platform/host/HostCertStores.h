// Certificate contexts decoded with OpenSSL and system stores kept as files in
// the simulated machine (see CertFiles.h for the layout).
//
// Store names are case-insensitive as on Windows: opens in any case find a store
// directory. One that does not exist yet is made with Windows' spelling when it
// is one of the stores every Windows machine has ("MY" opens "My"), otherwise
// with the spelling of that open.
// Opening a system store creates it, for LocalMachine too: the simulation has no
// access control on stores, only on changing LocalMachine stores, which needs
// an elevated process (E_ACCESSDENIED otherwise, as a limited user gets).
//
// Adding to the current user's Root store asks the user to confirm on Windows,
// once per new root; `confirmUserRoot` is the simulated user's answer (see
// UserRootConfirmFromSettings). A refusal fails the add with ERROR_CANCELLED and
// leaves the store alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/CertStores.h"
#include "platform/host/CertFiles.h"
#include "platform/host/Machine.h"

namespace platform::host {

// err::kEInvalidArg: what this adapter answers for an encoding type other than
// X509_ASN_ENCODING (the message encoding in the high word is ignored, as
// Windows does).
constexpr Error kEInvalidArg = err::kEInvalidArg;

class HostCertStores final : public CertStores {
 public:
  HostCertStores(const Machine& machine, bool elevated, bool confirmUserRoot = true)
      : machine_(machine), elevated_(elevated), confirmUserRoot_(confirmUserRoot) {}

  Error CreateCertificateContext(std::uint32_t encoding, const std::uint8_t* data, std::size_t size,
                                 CertContext& context) override;
  Error SetBlobProperty(CertContext context, std::uint32_t propId, std::uint32_t flags, const void* data,
                        std::size_t size) override;
  Error SetKeyProvInfoProperty(CertContext context, std::uint32_t flags, const KeyProvInfo& info) override;
  Error OpenSystemStore(std::uint32_t flags, const std::u16string& name, CertStore& store) override;
  Error AddEnhancedKeyUsageIdentifier(CertContext context, const std::string& oid) override;
  Error AddCertificateContextToStore(CertStore store, CertContext context, std::uint32_t disposition) override;
  // None is accepted as Windows accepts NULL; other unknown handles answer
  // err::kInvalidHandle.
  Error CloseStore(CertStore store, std::uint32_t flags) override;
  Error FreeCertificateContext(CertContext context) override;

 private:
  struct Context {
    std::vector<std::uint8_t> der;  // the bytes the certificate was decoded from
    std::string thumbprint;
    std::optional<std::vector<std::uint8_t>> friendlyNameBlob;
    CertProperties props;  // everything but the friendly name
  };
  struct Store {
    std::filesystem::path dir;
    bool localMachine = false;
    bool root = false;  // the "Root" store, in any case
  };

  Context* FindContext(CertContext context);  // with mutex_ held

  const Machine& machine_;
  const bool elevated_;
  const bool confirmUserRoot_;
  std::mutex mutex_;
  std::map<std::uintptr_t, Context> contexts_;
  std::map<std::uintptr_t, Store> stores_;
  std::uintptr_t lastHandle_ = 0;  // one counter: a context id is never a store id
};

}  // namespace platform::host
