// CertStores over crypt32, loaded at run time from System32.
//
// crypt32.dll is deliberately not imported at link time: the program runs elevated
// from a download folder, and the loader resolves imports of non-KnownDLLs from the
// application directory first, so a crypt32.dll placed beside the executable would
// run with administrator rights. LoadSystemLibrary takes it from System32 only.
#include <windows.h>
#include <wincrypt.h>

#include <limits>
#include <mutex>
#include <set>

#include "SystemLibrary.h"
#include "platform/CertStores.h"

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");
static_assert(cert::kX509AsnEncoding == X509_ASN_ENCODING, "");
static_assert(cert::kSystemStoreCurrentUser == CERT_SYSTEM_STORE_CURRENT_USER, "");
static_assert(cert::kSystemStoreLocalMachine == CERT_SYSTEM_STORE_LOCAL_MACHINE, "");
static_assert(cert::kAddNew == CERT_STORE_ADD_NEW, "");
static_assert(cert::kAddReplaceExisting == CERT_STORE_ADD_REPLACE_EXISTING, "");
static_assert(cert::kKeyProvInfoPropId == CERT_KEY_PROV_INFO_PROP_ID, "");
static_assert(cert::kFriendlyNamePropId == CERT_FRIENDLY_NAME_PROP_ID, "");

// The crypt32 entry points this adapter uses, resolved once.
struct Crypt32 {
  Error loadError = ERROR_MOD_NOT_FOUND;  // 0 once every entry point is there
  decltype(&::CertCreateCertificateContext) createCertificateContext = nullptr;
  decltype(&::CertSetCertificateContextProperty) setCertificateContextProperty = nullptr;
  decltype(&::CertOpenStore) openStore = nullptr;
  decltype(&::CertAddEnhancedKeyUsageIdentifier) addEnhancedKeyUsageIdentifier = nullptr;
  decltype(&::CertAddCertificateContextToStore) addCertificateContextToStore = nullptr;
  decltype(&::CertCloseStore) closeStore = nullptr;
  decltype(&::CertControlStore) controlStore = nullptr;
  decltype(&::CertFreeCertificateContext) freeCertificateContext = nullptr;
};

Crypt32 LoadCrypt32() {
  Crypt32 api;
  HMODULE module = nullptr;
  if (win32::LoadSystemLibrary(L"crypt32.dll", module) != err::kSuccess) {
    api.loadError = ERROR_MOD_NOT_FOUND;
    return api;
  }
  const bool complete =
      win32::ResolveProc(module, "CertCreateCertificateContext", api.createCertificateContext) &&
      win32::ResolveProc(module, "CertSetCertificateContextProperty", api.setCertificateContextProperty) &&
      win32::ResolveProc(module, "CertOpenStore", api.openStore) &&
      win32::ResolveProc(module, "CertAddEnhancedKeyUsageIdentifier", api.addEnhancedKeyUsageIdentifier) &&
      win32::ResolveProc(module, "CertAddCertificateContextToStore", api.addCertificateContextToStore) &&
      win32::ResolveProc(module, "CertCloseStore", api.closeStore) &&
      win32::ResolveProc(module, "CertControlStore", api.controlStore) &&
      win32::ResolveProc(module, "CertFreeCertificateContext", api.freeCertificateContext);
  api.loadError = complete ? err::kSuccess : static_cast<Error>(ERROR_PROC_NOT_FOUND);
  return api;
}

// Loaded on first use (the function-local static is initialised once, also when
// several threads arrive together) and never unloaded: contexts and stores handed
// out may outlive any owner of the library.
const Crypt32& Api() {
  static const Crypt32 api = LoadCrypt32();
  return api;
}

PCCERT_CONTEXT ToContext(CertContext context) {
  return reinterpret_cast<PCCERT_CONTEXT>(static_cast<std::uintptr_t>(context));
}
HCERTSTORE ToStore(CertStore store) { return reinterpret_cast<HCERTSTORE>(static_cast<std::uintptr_t>(store)); }

// The answer of a CryptoAPI call that reported failure. GetLastError is read
// immediately after the call, before anything else can overwrite it.
Error Failed() {
  const DWORD error = ::GetLastError();
  // A failure without an error code must still not read as success.
  return error != 0 ? error : static_cast<Error>(E_FAIL);
}

// Wide text for fields CryptoAPI declares as LPWSTR but only reads. An empty text
// stands for NULL: the provider's default container, the type's default provider.
LPWSTR WideOrNull(std::u16string& text) {
  return text.empty() ? nullptr : reinterpret_cast<LPWSTR>(text.data());
}

constexpr bool FitsDword(std::size_t size) { return size <= std::numeric_limits<DWORD>::max(); }

class Win32CertStores final : public CertStores {
 public:
  Error CreateCertificateContext(std::uint32_t encoding, const std::uint8_t* data, std::size_t size,
                                 CertContext& context) override {
    context = CertContext::None;
    const Crypt32& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    if (!FitsDword(size)) return ERROR_INVALID_PARAMETER;
    PCCERT_CONTEXT created = api.createCertificateContext(encoding, data, static_cast<DWORD>(size));
    if (created == nullptr) return Failed();
    context = static_cast<CertContext>(reinterpret_cast<std::uintptr_t>(created));
    return err::kSuccess;
  }

  Error SetBlobProperty(CertContext context, std::uint32_t propId, std::uint32_t flags, const void* data,
                        std::size_t size) override {
    const Crypt32& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    if (!FitsDword(size)) return ERROR_INVALID_PARAMETER;
    // CryptoAPI takes the blob through a non-const pointer but only copies from it.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
    if (!api.setCertificateContextProperty(ToContext(context), propId, flags, &blob)) return Failed();
    return err::kSuccess;
  }

  Error SetKeyProvInfoProperty(CertContext context, std::uint32_t flags, const KeyProvInfo& info) override {
    const Crypt32& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    std::u16string containerName = info.containerName;
    std::u16string providerName = info.providerName;
    CRYPT_KEY_PROV_INFO provInfo{};
    provInfo.pwszContainerName = WideOrNull(containerName);
    provInfo.pwszProvName = WideOrNull(providerName);
    provInfo.dwProvType = info.providerType;
    provInfo.dwFlags = info.flags;
    provInfo.cProvParam = 0;
    provInfo.rgProvParam = nullptr;
    provInfo.dwKeySpec = info.keySpec;
    if (!api.setCertificateContextProperty(ToContext(context), CERT_KEY_PROV_INFO_PROP_ID, flags, &provInfo)) {
      return Failed();
    }
    return err::kSuccess;
  }

  Error OpenSystemStore(std::uint32_t flags, const std::u16string& name, CertStore& store) override {
    store = CertStore::None;
    const Crypt32& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    HCERTSTORE opened = api.openStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, name.c_str());
    if (opened == nullptr) return Failed();
    store = static_cast<CertStore>(reinterpret_cast<std::uintptr_t>(opened));
    return err::kSuccess;
  }

  Error AddEnhancedKeyUsageIdentifier(CertContext context, const std::string& oid) override {
    const Crypt32& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    if (!api.addEnhancedKeyUsageIdentifier(ToContext(context), oid.c_str())) return Failed();
    return err::kSuccess;
  }

  Error AddCertificateContextToStore(CertStore store, CertContext context, std::uint32_t disposition) override {
    const Crypt32& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    // Marked before the call: a replace that fails halfway may still have changed
    // the cached copy.
    if (disposition != CERT_STORE_ADD_NEW) MarkForCommit(store);
    if (!api.addCertificateContextToStore(ToStore(store), ToContext(context), disposition, nullptr)) return Failed();
    return err::kSuccess;
  }

  Error CloseStore(CertStore store, std::uint32_t flags) override {
    const Crypt32& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    // Wine keeps a replaced certificate (and property changes of one already in the
    // store) in the store's cache and never writes it back on close; a forced
    // commit writes it. A new certificate is written through, so the commit (a
    // rewrite of the whole store) is made only after an add that may replace.
    // Windows writes system registry stores through at once, so there the commit
    // changes nothing. Its outcome is not the close's result.
    if (TakeCommitMark(store))
      api.controlStore(ToStore(store), CERT_STORE_CTRL_COMMIT_FORCE_FLAG, CERT_STORE_CTRL_COMMIT, nullptr);
    if (!api.closeStore(ToStore(store), flags)) return Failed();
    return err::kSuccess;
  }

  Error FreeCertificateContext(CertContext context) override {
    const Crypt32& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    if (!api.freeCertificateContext(ToContext(context))) return Failed();
    return err::kSuccess;
  }

 private:
  void MarkForCommit(CertStore store) {
    if (store == CertStore::None) return;
    std::lock_guard<std::mutex> lock(mutex_);
    toCommit_.insert(store);
  }
  bool TakeCommitMark(CertStore store) {
    std::lock_guard<std::mutex> lock(mutex_);
    return toCommit_.erase(store) != 0;
  }

  std::mutex mutex_;
  std::set<CertStore> toCommit_;  // open stores an add may have replaced a certificate in
};

}  // namespace

template <>
CertStores& DefaultPort<CertStores>() {
  static Win32CertStores instance;
  return instance;
}

}  // namespace platform
