// Certificate contexts and system certificate stores, as CryptoAPI offers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Error.h"
#include "platform/Ports.h"

namespace platform {

enum class CertContext : std::uintptr_t { None = 0 };
enum class CertStore : std::uintptr_t { None = 0 };

namespace cert {
constexpr std::uint32_t kX509AsnEncoding = 1;             // X509_ASN_ENCODING
constexpr std::uint32_t kSystemStoreCurrentUser = 0x10000;  // CERT_SYSTEM_STORE_CURRENT_USER
constexpr std::uint32_t kSystemStoreLocalMachine = 0x20000;  // CERT_SYSTEM_STORE_LOCAL_MACHINE
constexpr std::uint32_t kAddNew = 1;                      // CERT_STORE_ADD_NEW
constexpr std::uint32_t kAddReplaceExisting = 3;          // CERT_STORE_ADD_REPLACE_EXISTING
constexpr std::uint32_t kKeyProvInfoPropId = 2;           // CERT_KEY_PROV_INFO_PROP_ID
constexpr std::uint32_t kFriendlyNamePropId = 11;         // CERT_FRIENDLY_NAME_PROP_ID
}  // namespace cert

// CRYPT_KEY_PROV_INFO without provider parameters.
struct KeyProvInfo {
  std::u16string containerName;
  std::u16string providerName;
  std::uint32_t providerType = 0;
  std::uint32_t flags = 0;
  std::uint32_t keySpec = 0;
};

class CertStores {
 public:
  virtual ~CertStores() = default;
  // CertCreateCertificateContext.
  virtual Error CreateCertificateContext(std::uint32_t encoding, const std::uint8_t* data, std::size_t size,
                                         CertContext& context) = 0;
  // CertSetCertificateContextProperty with a CRYPT_DATA_BLOB (e.g. the friendly
  // name: UTF-16 text with its terminating zero).
  virtual Error SetBlobProperty(CertContext context, std::uint32_t propId, std::uint32_t flags, const void* data,
                                std::size_t size) = 0;
  // CertSetCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID).
  virtual Error SetKeyProvInfoProperty(CertContext context, std::uint32_t flags, const KeyProvInfo& info) = 0;
  // CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, name).
  virtual Error OpenSystemStore(std::uint32_t flags, const std::u16string& name, CertStore& store) = 0;
  // CertAddEnhancedKeyUsageIdentifier.
  virtual Error AddEnhancedKeyUsageIdentifier(CertContext context, const std::string& oid) = 0;
  // CertAddCertificateContextToStore(store, context, disposition, NULL).
  virtual Error AddCertificateContextToStore(CertStore store, CertContext context, std::uint32_t disposition) = 0;
  // CertCloseStore(store, flags).
  virtual Error CloseStore(CertStore store, std::uint32_t flags) = 0;
  // CertFreeCertificateContext.
  virtual Error FreeCertificateContext(CertContext context) = 0;
};

template <>
CertStores& DefaultPort<CertStores>();

}  // namespace platform
