// list_store [--details] machine|user STORENAME [STORENAME...]
//
// Lists the certificates persisted in the registry part of a system store, one
// line each: SHA-1 thumbprint (upper hex) TAB subject CN TAB friendly name, sorted.
// Given several stores, each line starts with the store's name and a TAB (one
// Wine process for a whole snapshot instead of one per store), spelt as its
// registry key is: a store is found whatever the case of its name and keeps the
// spelling of the open that made it ("MY" when the product opened it so).
// --details adds what personal certificates carry: TAB key container name TAB
// provider name TAB provider type (all three empty without key-provider
// information) TAB the enhanced key usages set on the certificate, comma-separated
// TAB the key-provider information's flags TAB its key pair (both decimal, empty
// without key-provider information).
// The registry provider is used on purpose: the logical system store would also
// show certificates that other locations contribute, and the tests ask exactly
// what was written where. A store that was never created lists as empty.
#include "ToolSupport.h"

#include <wincrypt.h>

#include <algorithm>

namespace {

std::wstring nameString(PCCERT_CONTEXT cert, DWORD type, void* param) {
  DWORD size = CertGetNameStringW(cert, type, 0, param, nullptr, 0);
  if (size <= 1) return {};
  std::wstring text(size, L'\0');
  CertGetNameStringW(cert, type, 0, param, text.data(), size);
  text.resize(size - 1);
  return text;
}

std::wstring subject(PCCERT_CONTEXT cert) {
  std::wstring cn = nameString(cert, CERT_NAME_ATTR_TYPE, const_cast<char*>(szOID_COMMON_NAME));
  if (!cn.empty()) return cn;
  DWORD size = CertNameToStrW(X509_ASN_ENCODING, &cert->pCertInfo->Subject, CERT_SIMPLE_NAME_STR, nullptr, 0);
  if (size <= 1) return {};
  std::wstring text(size, L'\0');
  CertNameToStrW(X509_ASN_ENCODING, &cert->pCertInfo->Subject, CERT_SIMPLE_NAME_STR, text.data(), size);
  text.resize(size - 1);
  return text;
}

std::wstring friendlyName(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) || size < sizeof(wchar_t))
    return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, text.data(), &size)) return {};
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

std::string thumbprint(PCCERT_CONTEXT cert) {
  BYTE hash[20] = {};
  DWORD size = sizeof hash;
  if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size)) return "?";
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    out += hex[hash[i] >> 4];
    out += hex[hash[i] & 15];
  }
  return out;
}

// Keeps one certificate on one line whatever its names contain.
std::string field(const std::wstring& text) {
  std::string out = e2e::utf8(text);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

// The key-provider information: container, provider and type as three fields,
// and flags and key pair as two more; each empty without one.
struct KeyProviderFields {
  std::string naming = "\t\t";  // container TAB provider TAB type
  std::string key = "\t";        // flags TAB key pair
};

KeyProviderFields keyProvider(PCCERT_CONTEXT cert) {
  KeyProviderFields out;
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) || size == 0) return out;
  std::vector<BYTE> buffer(size);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
    out.naming = "?\t?\t?";
    out.key = "?\t?";
    return out;
  }
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  out.naming = field(info->pwszContainerName ? info->pwszContainerName : L"") + "\t" +
               field(info->pwszProvName ? info->pwszProvName : L"") + "\t" + std::to_string(info->dwProvType);
  out.key = std::to_string(info->dwFlags) + "\t" + std::to_string(info->dwKeySpec);
  return out;
}

// The usages set as a property (not those of the certificate's own extension).
std::string usages(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(cert, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size) || size == 0) return {};
  std::vector<BYTE> buffer(size);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  if (!CertGetEnhancedKeyUsage(cert, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) return "?";
  std::string out;
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) out += (i ? "," : "") + std::string(usage->rgpszUsageIdentifier[i]);
  return out;
}

// The store's name as its key under SystemCertificates spells it; the name given
// when there is no such key.
std::wstring storedName(DWORD location, const std::wstring& name) {
  HKEY root = location == CERT_SYSTEM_STORE_LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY stores = nullptr;
  if (RegOpenKeyExW(root, L"Software\\Microsoft\\SystemCertificates", 0, KEY_READ, &stores) != ERROR_SUCCESS)
    return name;
  std::wstring found = name;
  wchar_t key[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof key / sizeof key[0];
    if (RegEnumKeyExW(stores, i, key, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (_wcsicmp(key, name.c_str()) == 0) {
      found.assign(key, size);
      break;
    }
  }
  RegCloseKey(stores);
  return found;
}

// Appends the store's lines, sorted; false when it exists but cannot be read.
bool listStore(DWORD location, const std::wstring& name, const std::string& prefix, bool details, std::string& out) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                   location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, name.c_str());
  if (!store) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    e2e::err("list_store: " + e2e::utf8(name) + ": " + e2e::lastError("CertOpenStore"));
    return false;
  }
  std::vector<std::string> lines;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert;
       cert = CertEnumCertificatesInStore(store, cert)) {
    std::string line = prefix + thumbprint(cert) + "\t" + field(subject(cert)) + "\t" + field(friendlyName(cert));
    if (details) {
      const KeyProviderFields kpi = keyProvider(cert);
      line += "\t" + kpi.naming + "\t" + usages(cert) + "\t" + kpi.key;
    }
    lines.push_back(line + "\n");
  }
  CertCloseStore(store, 0);
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) out += line;
  return true;
}

}  // namespace

int main() {
  std::vector<std::wstring> args = e2e::arguments();
  const bool details = args.size() > 1 && args[1] == L"--details";
  if (details) args.erase(args.begin() + 1);
  if (args.size() < 3 || (args[1] != L"machine" && args[1] != L"user")) {
    e2e::err("usage: list_store [--details] machine|user STORENAME [STORENAME...]\n");
    return 64;
  }
  DWORD location = args[1] == L"machine" ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
  std::string all;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string prefix = args.size() > 3 ? e2e::utf8(storedName(location, args[i])) + "\t" : std::string();
    if (!listStore(location, args[i], prefix, details, all)) return 1;
  }
  e2e::out(all);
  return 0;
}
