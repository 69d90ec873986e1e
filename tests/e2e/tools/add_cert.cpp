// add_cert machine|user STORENAME FILE.der [FRIENDLYNAME]
//
// Puts a certificate into the registry part of a system store, replacing any
// copy, with no friendly name unless one is given. The tests use it to leave a
// stale copy behind that the installer then has to deal with.
#include "ToolSupport.h"

#include <wincrypt.h>

int main() {
  std::vector<std::wstring> args = e2e::arguments();
  if ((args.size() != 4 && args.size() != 5) || (args[1] != L"machine" && args[1] != L"user")) {
    e2e::err("usage: add_cert machine|user STORENAME FILE.der [FRIENDLYNAME]\n");
    return 64;
  }
  HANDLE file = CreateFileW(args[3].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    e2e::err("add_cert: " + e2e::lastError("CreateFileW"));
    return 1;
  }
  std::string der(65536, '\0');
  DWORD got = 0;
  BOOL read = ReadFile(file, der.data(), static_cast<DWORD>(der.size()), &got, nullptr);
  CloseHandle(file);
  if (!read) {
    e2e::err("add_cert: " + e2e::lastError("ReadFile"));
    return 1;
  }
  PCCERT_CONTEXT cert =
      CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), got);
  if (!cert) {
    e2e::err("add_cert: " + e2e::lastError("CertCreateCertificateContext"));
    return 1;
  }
  if (args.size() == 5) {
    CRYPT_DATA_BLOB name = {static_cast<DWORD>((args[4].size() + 1) * sizeof(wchar_t)),
                            reinterpret_cast<BYTE*>(const_cast<wchar_t*>(args[4].c_str()))};
    if (!CertSetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, 0, &name)) {
      e2e::err("add_cert: " + e2e::lastError("CertSetCertificateContextProperty"));
      return 1;
    }
  }
  DWORD location = args[1] == L"machine" ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, location, args[2].c_str());
  if (!store) {
    e2e::err("add_cert: " + e2e::lastError("CertOpenStore"));
    return 1;
  }
  BOOL added = CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (!added) e2e::err("add_cert: " + e2e::lastError("CertAddCertificateContextToStore"));
  CertFreeCertificateContext(cert);
  CertCloseStore(store, 0);
  return added ? 0 : 1;
}
