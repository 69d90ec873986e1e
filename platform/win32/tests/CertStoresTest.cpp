// The Win32 CertStores adapter against the real crypt32: a certificate built by the
// test is added to the CurrentUser "TrustedPublisher" store and removed again.
// What every CertStores answers alike (ASN.1 errors, adds and replaces, store
// names) is the port contract (tests/contract/CertStoresContract.cpp).
#include <windows.h>
#include <wincrypt.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "StoreAdd.h"
#include "TestCertificate.h"
#include "Win32TestSupport.h"
#include "platform/CertStores.h"

namespace {

using platform::CertContext;
using platform::CertStore;
using platform::Error;
namespace cert = platform::cert;
namespace err = platform::err;
using contract::Bytes;
using contract::MakeCertificateDer;
using win32test::Crypt;
using win32test::Crypt32;

const char16_t kStoreName[] = u"TrustedPublisher";

// The serial number is new for every run, so that the test never meets a
// certificate it did not make.
Bytes FreshSerial() {
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  const std::uint64_t a = static_cast<std::uint64_t>(counter.QuadPart);
  const std::uint64_t b = (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^ ::GetTickCount();
  Bytes serial{0x01};  // positive and without a superfluous leading zero
  for (int i = 0; i < 8; ++i) serial.push_back(static_cast<std::uint8_t>((a >> (8 * i)) ^ (b >> (8 * (7 - i)))));
  return serial;
}

PCCERT_CONTEXT ToContext(CertContext context) {
  return reinterpret_cast<PCCERT_CONTEXT>(static_cast<std::uintptr_t>(context));
}

// How many copies of the certificate `der` the CurrentUser store holds; with
// `remove`, deletes them all first and answers how many were deleted. Deletion goes
// through the store's registry location (CERT_STORE_PROV_SYSTEM_REGISTRY_W), where
// CertAddCertificateContextToStore on the system store puts a certificate: Wine 8
// does not write back deletions made through CERT_STORE_PROV_SYSTEM_W.
int CountInStore(const Bytes& der, bool remove) {
  Crypt32& api = Crypt();
  HCERTSTORE store =
      api.openStore(remove ? CERT_STORE_PROV_SYSTEM_REGISTRY_W : CERT_STORE_PROV_SYSTEM_W, 0, 0,
                    CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, kStoreName);
  if (store == nullptr) return 0;  // no such store yet: nothing in it
  PCCERT_CONTEXT wanted = api.createContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  int count = 0;
  if (wanted != nullptr) {
    for (;;) {
      // A fresh search for each copy: deleting frees the found context.
      PCCERT_CONTEXT found = api.findInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
      if (found == nullptr) break;
      ++count;
      if (!remove) {
        // Count the rest by continuing the same search.
        while ((found = api.findInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, found)) != nullptr) {
          ++count;
        }
        break;
      }
      if (!api.deleteFromStore(found)) break;
    }
    api.freeContext(wanted);
  }
  api.closeStore(store, 0);
  return count;
}

std::u16string ReadFriendlyName(PCCERT_CONTEXT context) {
  DWORD size = 0;
  if (!Crypt().getProperty(context, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size)) return u"<none>";
  std::u16string name(size / sizeof(char16_t), u'\0');
  if (!Crypt().getProperty(context, CERT_FRIENDLY_NAME_PROP_ID, &name[0], &size)) return u"<unreadable>";
  while (!name.empty() && name.back() == u'\0') name.pop_back();
  return name;
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class Win32CertStoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Crypt().module != nullptr && Crypt().complete) << "crypt32 not usable by the test itself";
    der_ = MakeCertificateDer(FreshSerial(), "certinst win32_tests");
  }
  // Whatever happened in the test, nothing of it stays in the store.
  void TearDown() override { CountInStore(der_, true); }

  CertContext Create(const Bytes& der) {
    CertContext context = CertContext::None;
    const Error error = stores_.CreateCertificateContext(cert::kX509AsnEncoding, der.data(), der.size(), context);
    EXPECT_EQ(error, err::kSuccess);
    EXPECT_NE(context, CertContext::None);
    return context;
  }

  platform::CertStores& stores_ = platform::DefaultPort<platform::CertStores>();
  Bytes der_;
};

// Add, refused add and replace on one store, without reopening it in between.
TEST_F(Win32CertStoresTest, AddNewThenExistsThenReplaceInOneOpenStore) {
  const CertContext context = Create(der_);
  ASSERT_NE(context, CertContext::None);
  CertStore store = CertStore::None;
  ASSERT_EQ(stores_.OpenSystemStore(cert::kSystemStoreCurrentUser, kStoreName, store), err::kSuccess);
  ASSERT_NE(store, CertStore::None);

  EXPECT_EQ(stores_.AddCertificateContextToStore(store, context, cert::kAddNew), err::kSuccess);
  EXPECT_EQ(stores_.AddCertificateContextToStore(store, context, cert::kAddNew), err::kCryptExists);
  EXPECT_EQ(stores_.AddCertificateContextToStore(store, context, cert::kAddReplaceExisting), err::kSuccess);

  EXPECT_EQ(stores_.CloseStore(store, 0), err::kSuccess);
  EXPECT_EQ(stores_.FreeCertificateContext(context), err::kSuccess);
  // Windows keeps the certificate; Wine 8 loses it on close once an add in the same
  // open store was refused with CRYPT_E_EXISTS. Persistence is checked below with
  // one add per open; TearDown removes whatever is left.
}

// The friendly name of the stored copy of `der`, as a separately opened store sees it.
std::string StoredFriendlyName(const Bytes& der) {
  Crypt32& api = Crypt();
  HCERTSTORE store = api.openStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, kStoreName);
  if (store == nullptr) return "<no store>";
  std::string name = "<not stored>";
  PCCERT_CONTEXT wanted = api.createContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (wanted != nullptr) {
    PCCERT_CONTEXT stored = api.findInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
    if (stored != nullptr) {
      name = Narrow(ReadFriendlyName(stored));
      api.freeContext(stored);
    }
    api.freeContext(wanted);
  }
  api.closeStore(store, 0);
  return name;
}

Error SetFriendlyName(platform::CertStores& stores, CertContext context, const std::u16string& name) {
  // UTF-16 with its terminating zero, as CryptoAPI stores the friendly name.
  return stores.SetBlobProperty(context, cert::kFriendlyNamePropId, 0, name.c_str(),
                                (name.size() + 1) * sizeof(char16_t));
}

Error AddInOwnOpen(platform::CertStores& stores, CertContext context, std::uint32_t disposition) {
  return contract::AddInOwnOpen(stores, kStoreName, context, disposition);
}

TEST_F(Win32CertStoresTest, CertificateRoundTripThroughTheCurrentUserStore) {
  ASSERT_EQ(CountInStore(der_, false), 0);

  const CertContext context = Create(der_);
  ASSERT_NE(context, CertContext::None);
  EXPECT_EQ(ToContext(context)->cbCertEncoded, der_.size());
  const std::u16string firstName = u"certinst test certificate";
  EXPECT_EQ(SetFriendlyName(stores_, context, firstName), err::kSuccess);
  EXPECT_EQ(Narrow(ReadFriendlyName(ToContext(context))), Narrow(firstName));

  EXPECT_EQ(AddInOwnOpen(stores_, context, cert::kAddNew), err::kSuccess);
  EXPECT_EQ(CountInStore(der_, false), 1);
  EXPECT_EQ(StoredFriendlyName(der_), Narrow(firstName));

  const std::u16string secondName = u"certinst test certificate, replaced";
  EXPECT_EQ(SetFriendlyName(stores_, context, secondName), err::kSuccess);
  EXPECT_EQ(AddInOwnOpen(stores_, context, cert::kAddNew), err::kCryptExists);
  EXPECT_EQ(StoredFriendlyName(der_), Narrow(firstName)) << "a refused add changed the stored copy";

  EXPECT_EQ(AddInOwnOpen(stores_, context, cert::kAddReplaceExisting), err::kSuccess);
  // Still one copy. Which one is CryptoAPI's business: Windows stores the new one
  // (with the second name), Wine 8 keeps the old one.
  EXPECT_EQ(CountInStore(der_, false), 1);

  EXPECT_EQ(stores_.FreeCertificateContext(context), err::kSuccess);
  EXPECT_EQ(CountInStore(der_, true), 1);
  EXPECT_EQ(CountInStore(der_, false), 0);
}

TEST_F(Win32CertStoresTest, KeyProvInfoPropertyReadsBackAsSet) {
  const CertContext context = Create(der_);
  ASSERT_NE(context, CertContext::None);
  platform::KeyProvInfo info;
  info.containerName = u"certinst-container";
  info.providerName = u"Microsoft Enhanced Cryptographic Provider v1.0";
  info.providerType = 1;   // PROV_RSA_FULL
  info.flags = 0x20;       // CRYPT_MACHINE_KEYSET
  info.keySpec = 2;        // AT_SIGNATURE
  ASSERT_EQ(stores_.SetKeyProvInfoProperty(context, 0, info), err::kSuccess);

  DWORD size = 0;
  ASSERT_TRUE(Crypt().getProperty(ToContext(context), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  std::vector<std::uint8_t> buffer(size);
  ASSERT_TRUE(Crypt().getProperty(ToContext(context), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
  const auto* read = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  EXPECT_EQ(Narrow(reinterpret_cast<const char16_t*>(read->pwszContainerName)), Narrow(info.containerName));
  EXPECT_EQ(Narrow(reinterpret_cast<const char16_t*>(read->pwszProvName)), Narrow(info.providerName));
  EXPECT_EQ(read->dwProvType, info.providerType);
  EXPECT_EQ(read->dwFlags, info.flags);
  EXPECT_EQ(read->dwKeySpec, info.keySpec);
  EXPECT_EQ(read->cProvParam, 0u);

  EXPECT_EQ(stores_.FreeCertificateContext(context), err::kSuccess);
}

TEST_F(Win32CertStoresTest, EnhancedKeyUsageIdentifierIsAddedToTheContext) {
  const CertContext context = Create(der_);
  ASSERT_NE(context, CertContext::None);
  const std::string codeSigning = "1.3.6.1.5.5.7.3.3";
  ASSERT_EQ(stores_.AddEnhancedKeyUsageIdentifier(context, codeSigning), err::kSuccess);

  DWORD size = 0;
  ASSERT_TRUE(Crypt().getEnhancedKeyUsage(ToContext(context), CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size));
  std::vector<std::uint8_t> buffer(size);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  ASSERT_TRUE(Crypt().getEnhancedKeyUsage(ToContext(context), CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, usage, &size));
  ASSERT_EQ(usage->cUsageIdentifier, 1u);
  EXPECT_EQ(std::string(usage->rgpszUsageIdentifier[0]), codeSigning);

  EXPECT_EQ(stores_.FreeCertificateContext(context), err::kSuccess);
}

// Every module of the process that is named crypt32.dll, as full paths.
std::vector<std::wstring> LoadedCrypt32Paths() {
  std::vector<HMODULE> modules(1024);
  DWORD needed = 0;
  std::vector<std::wstring> paths;
  if (!::K32EnumProcessModules(::GetCurrentProcess(), modules.data(),
                               static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
    return paths;
  }
  modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
  for (HMODULE m : modules) {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameW(m, path, MAX_PATH);
    std::wstring full(path, length);
    std::transform(full.begin(), full.end(), full.begin(), [](wchar_t c) { return std::towlower(c); });
    const std::wstring tail = L"\\crypt32.dll";
    if (full.size() >= tail.size() && full.compare(full.size() - tail.size(), tail.size(), tail) == 0) {
      paths.push_back(full);
    }
  }
  return paths;
}

TEST_F(Win32CertStoresTest, Crypt32IsLoadedFromTheSystemDirectoryOnly) {
  // Make sure the adapter has loaded it.
  const CertContext context = Create(der_);
  EXPECT_EQ(stores_.FreeCertificateContext(context), err::kSuccess);

  wchar_t systemDir[MAX_PATH + 1] = {};
  const UINT length = ::GetSystemDirectoryW(systemDir, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::wstring expected = std::wstring(systemDir, length) + L"\\crypt32.dll";
  std::transform(expected.begin(), expected.end(), expected.begin(), [](wchar_t c) { return std::towlower(c); });

  const std::vector<std::wstring> paths = LoadedCrypt32Paths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_TRUE(paths[0] == expected) << "crypt32 loaded from elsewhere than " << Narrow(std::u16string(
                                           expected.begin(), expected.end()));
}

}  // namespace
