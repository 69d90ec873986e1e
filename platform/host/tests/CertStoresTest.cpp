/*
 * Tests HostCertStores against a temporary simulated machine. Certificates become contexts and
 * stores are opened by scope and name. Adding a context writes <THUMBPRINT>.der and its .props
 * file under certstores/<scope>/<store>, and the tests read those files back to check content,
 * naming and spelling. Each TEST_F gets a fresh machine and a non-elevated adapter from the
 * fixture. Tests that need another elevation, or a directory untouched by earlier cases, build
 * their own machine and adapter per case. Freed or closed handles, and handles of the wrong kind,
 * must answer err::kInvalidHandle.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "platform/host/HostCertStores.h"

namespace {

namespace fs = std::filesystem;
using platform::CertContext;
using platform::CertStore;
using platform::KeyProvInfo;
using platform::host::HostCertStores;
namespace cert = platform::cert;
namespace err = platform::err;

// The friendly name as Windows callers pass it: UTF-16LE with its terminating zero.
std::vector<std::uint8_t> NameBlob(const std::u16string& name) {
  // Each code unit goes low byte first, then high byte. Appending u'\0' before the loop puts the
  // terminating zero into the blob, so u"A" gives 41 00 00 00: 2 * (size + 1) bytes.
  std::vector<std::uint8_t> blob;
  for (char16_t c : name + u'\0') {
    blob.push_back(static_cast<std::uint8_t>(c & 0xFF));
    blob.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return blob;
}

class CertStoresTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void. On failure the test goes on with CertContext::None, and later calls report the fault.
  CertContext Context(const std::vector<std::uint8_t>& der) {
    CertContext ctx = CertContext::None;
    EXPECT_EQ(stores_.CreateCertificateContext(cert::kX509AsnEncoding, der.data(), der.size(), ctx), err::kSuccess);
    return ctx;
  }
  // Takes the adapter as an argument so that tests building their own HostCertStores per case can
  // use it too.
  CertStore Open(std::uint32_t scope, const std::u16string& name, HostCertStores& stores) {
    CertStore store = CertStore::None;
    EXPECT_EQ(stores.OpenSystemStore(scope, name, store), err::kSuccess);
    return store;
  }
  // Only computes the expected path and creates nothing. The name is the upper-case hex SHA-1 of
  // exactly the bytes given, so a certificate with trailing bytes gets another name.
  fs::path StoreFile(const char* scopeAndStore, const std::vector<std::uint8_t>& der, const char* ext) {
    return m_.root() / "certstores" / scopeAndStore / (hosttest::Sha1UpperHex(der) + ext);
  }

  hosttest::TempMachine m_;
  // Members are initialized in declaration order, so m_ must stay declared before stores_, which
  // reads m_.machine().
  HostCertStores stores_{m_.machine(), /*elevated=*/false};
  const std::vector<std::uint8_t> der_ = hosttest::MakeSelfSignedCert("Test Root", "Example");
};

TEST_F(CertStoresTest, PropertiesReachTheStoreAndReplaceOverwritesThem) {
  CertContext ctx = Context(der_);
  const std::vector<std::uint8_t> name = NameBlob(u"Pr\u00fcf-CA \u20ac");
  ASSERT_EQ(stores_.SetBlobProperty(ctx, cert::kFriendlyNamePropId, 0, name.data(), name.size()), err::kSuccess);
  KeyProvInfo key;
  key.containerName = u"le-container";
  key.providerName = u"Some Provider v1.0";
  key.providerType = 1;
  key.flags = 0x20;
  key.keySpec = 2;
  ASSERT_EQ(stores_.SetKeyProvInfoProperty(ctx, 0, key), err::kSuccess);
  // The third OID repeats the first. The expected .props file lists it once, in the order the OIDs
  // were first added.
  for (const char* oid : {"1.3.6.1.5.5.7.3.3", "1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.3"}) {
    ASSERT_EQ(stores_.AddEnhancedKeyUsageIdentifier(ctx, oid), err::kSuccess);
  }
  CertStore store = Open(cert::kSystemStoreCurrentUser, u"Root", stores_);
  ASSERT_EQ(stores_.AddCertificateContextToStore(store, ctx, cert::kAddNew), err::kSuccess);

  const fs::path derFile = StoreFile("CurrentUser/Root", der_, ".der");
  const fs::path propsFile = StoreFile("CurrentUser/Root", der_, ".props");
  EXPECT_EQ(hosttest::ReadFile(derFile), std::string(der_.begin(), der_.end()));
  // One key=value per line. The friendly name is written as UTF-8 without its terminating zero,
  // and flags 0x20 is written in decimal as 32.
  EXPECT_EQ(hosttest::ReadFile(propsFile),
            std::string(u8"friendly_name=Prüf-CA €\n") +
                "key_container=le-container\n"
                "key_provider=Some Provider v1.0\n"
                "key_provider_type=1\n"
                "key_flags=32\n"
                "key_pair=2\n"
                "usage=1.3.6.1.5.5.7.3.3\n"
                "usage=1.3.6.1.5.5.7.3.1\n");

  // The same certificate again: ADD_NEW refuses and leaves the stored one alone,
  // REPLACE_EXISTING takes the new context with its (lack of) properties.
  CertContext again = Context(der_);
  const std::vector<std::uint8_t> other = NameBlob(u"Other");
  ASSERT_EQ(stores_.SetBlobProperty(again, cert::kFriendlyNamePropId, 0, other.data(), other.size()), err::kSuccess);
  EXPECT_EQ(stores_.AddCertificateContextToStore(store, again, cert::kAddNew), err::kCryptExists);
  EXPECT_NE(hosttest::ReadFile(propsFile).find("Pr"), std::string::npos);
  // After the replace, the key provider lines and the usage lines of the first context are gone,
  // because the new context carried only a friendly name.
  EXPECT_EQ(stores_.AddCertificateContextToStore(store, again, cert::kAddReplaceExisting), err::kSuccess);
  EXPECT_EQ(hosttest::ReadFile(propsFile), "friendly_name=Other\n");
  EXPECT_EQ(hosttest::ReadFile(derFile), std::string(der_.begin(), der_.end()));

  // The store is closed before both contexts are freed. The contexts were created through the same
  // adapter and are freed one by one.
  EXPECT_EQ(stores_.CloseStore(store, 0), err::kSuccess);
  EXPECT_EQ(stores_.FreeCertificateContext(ctx), err::kSuccess);
  EXPECT_EQ(stores_.FreeCertificateContext(again), err::kSuccess);
}

TEST_F(CertStoresTest, LocalMachineStoresNeedAnElevatedProcess) {
  struct Case {
    bool elevated;
    std::uint32_t scope;
    platform::Error error;
  };
  // A limited process may still write CurrentUser stores. Only LocalMachine answers
  // err::kEAccessDenied, and only while not elevated.
  const Case cases[] = {
      {false, cert::kSystemStoreLocalMachine, err::kEAccessDenied},
      {false, cert::kSystemStoreCurrentUser, err::kSuccess},
      {true, cert::kSystemStoreLocalMachine, err::kSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.elevated ? "elevated " : "limited ") + std::to_string(c.scope));
    // A fresh machine per case keeps one case's written file from making the next case's existence
    // check pass.
    hosttest::TempMachine m;
    HostCertStores stores(m.machine(), c.elevated);
    CertContext ctx = CertContext::None;
    ASSERT_EQ(stores.CreateCertificateContext(cert::kX509AsnEncoding, der_.data(), der_.size(), ctx), err::kSuccess);
    // The open succeeds even for LocalMachine in a limited process; the denial comes only when
    // adding.
    CertStore store = Open(c.scope, u"TrustedPublisher", stores);
    EXPECT_EQ(stores.AddCertificateContextToStore(store, ctx, cert::kAddNew), c.error);
    const fs::path der = m.root() / "certstores" /
                         (c.scope == cert::kSystemStoreLocalMachine ? "LocalMachine" : "CurrentUser") /
                         "TrustedPublisher" / (hosttest::Sha1UpperHex(der_) + ".der");
    // The store file exists exactly when the add succeeded, so a denied add leaves nothing behind.
    EXPECT_EQ(fs::exists(der), c.error == err::kSuccess);
  }
}

// Every byte given is kept, as crypt32 keeps them (the port contract): the file
// in the store is named by the thumbprint of the certificate with the trailing
// bytes and holds them too.
TEST_F(CertStoresTest, TrailingBytesGoIntoTheStoreFileAndItsName) {
  // Four bytes after the DER encoding change the SHA-1, so the store file gets another name than
  // der_ would.
  std::vector<std::uint8_t> trailing = der_;
  trailing.insert(trailing.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  CertContext ctx = Context(trailing);
  CertStore store = Open(cert::kSystemStoreCurrentUser, u"CA", stores_);
  ASSERT_EQ(stores_.AddCertificateContextToStore(store, ctx, cert::kAddNew), err::kSuccess);
  EXPECT_EQ(hosttest::ReadFile(StoreFile("CurrentUser/CA", trailing, ".der")),
            std::string(trailing.begin(), trailing.end()));
  EXPECT_FALSE(fs::exists(StoreFile("CurrentUser/CA", der_, ".der")));
}

TEST_F(CertStoresTest, StoreNamesIgnoreCaseAndKeepTheFirstSpelling) {
  CertContext first = Context(der_);
  // A second, different certificate, so that its add through the upper-case spelling succeeds
  // where adding `first` again does not.
  const std::vector<std::uint8_t> secondDer = hosttest::MakeSelfSignedCert("Second", "", 2);
  CertContext second = Context(secondDer);
  CertStore a = Open(cert::kSystemStoreCurrentUser, u"TrustedPublisher", stores_);
  CertStore b = Open(cert::kSystemStoreCurrentUser, u"TRUSTEDPUBLISHER", stores_);
  ASSERT_EQ(stores_.AddCertificateContextToStore(a, first, cert::kAddNew), err::kSuccess);
  ASSERT_EQ(stores_.AddCertificateContextToStore(b, second, cert::kAddNew), err::kSuccess);
  // Both spellings reach one store: `first` was added through `a`, so adding it through `b` finds
  // it already there.
  EXPECT_EQ(stores_.AddCertificateContextToStore(b, first, cert::kAddNew), err::kCryptExists);

  std::vector<std::string> dirs;
  for (const auto& e : fs::directory_iterator(m_.root() / "certstores/CurrentUser")) {
    dirs.push_back(e.path().filename().string());
  }
  EXPECT_EQ(dirs, std::vector<std::string>{"TrustedPublisher"});
  EXPECT_TRUE(fs::exists(StoreFile("CurrentUser/TrustedPublisher", secondDer, ".der")));
}

// Windows has its system stores from the start, under their own spelling: a
// program opening "MY" finds "My". Only a store Windows does not have takes the
// spelling of its first open, and a directory already there keeps its own.
TEST_F(CertStoresTest, NewStoresTakeTheSpellingWindowsGivesThem) {
  struct Case {
    const char* name;
    const char* existing;  // a directory of the store made before; nullptr: none
    std::vector<std::u16string> opens;
    const char* directory;  // the store's directory afterwards
  };
  // For example, "Request" lands in "REQUEST", the spelling Windows gives that store. In
  // "existing-kept", a directory "MY" made beforehand stays "MY" although "My" is opened.
  const Case cases[] = {
      {"personal", nullptr, {u"MY", u"my"}, "My"},
      {"root-lower-case", nullptr, {u"root"}, "Root"},
      {"publisher-upper-case", nullptr, {u"TRUSTEDPUBLISHER", u"TrustedPublisher"}, "TrustedPublisher"},
      {"request", nullptr, {u"Request"}, "REQUEST"},
      {"own-store", nullptr, {u"TOVAK Test Store", u"tovak test store"}, "TOVAK Test Store"},
      {"existing-kept", "MY", {u"My"}, "MY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosttest::TempMachine machine;
    HostCertStores stores{machine.machine(), /*elevated=*/false};
    const fs::path scope = machine.root() / "certstores/CurrentUser";
    if (c.existing != nullptr) fs::create_directories(scope / c.existing);
    for (const std::u16string& name : c.opens) {
      CertStore store = Open(cert::kSystemStoreCurrentUser, name, stores);
      CertContext ctx = CertContext::None;
      ASSERT_EQ(stores.CreateCertificateContext(cert::kX509AsnEncoding, der_.data(), der_.size(), ctx), err::kSuccess);
      // The first open of each case adds the certificate; every later open of the same store finds
      // it, so err::kCryptExists counts as a pass.
      const std::uint32_t result = stores.AddCertificateContextToStore(store, ctx, cert::kAddNew);
      EXPECT_TRUE(result == err::kSuccess || result == err::kCryptExists) << result;
      EXPECT_EQ(stores.FreeCertificateContext(ctx), err::kSuccess);
      EXPECT_EQ(stores.CloseStore(store, 0), err::kSuccess);
    }
    std::vector<std::string> dirs;
    for (const auto& e : fs::directory_iterator(scope)) dirs.push_back(e.path().filename().string());
    EXPECT_EQ(dirs, std::vector<std::string>{c.directory});
    EXPECT_TRUE(fs::exists(scope / c.directory / (hosttest::Sha1UpperHex(der_) + ".der")));
  }
}

TEST_F(CertStoresTest, RejectsBadArgumentsAndStaleHandles) {
  struct OpenCase {
    std::uint32_t flags;
    std::u16string name;
  };
  // Rejected in order: no scope, both scopes, an unknown flag bit, an empty name, and names
  // holding a separator or "..", which could leave the store directory.
  const OpenCase badOpens[] = {
      {0, u"Root"},
      {cert::kSystemStoreCurrentUser | cert::kSystemStoreLocalMachine, u"Root"},
      {cert::kSystemStoreCurrentUser | 0x4000, u"Root"},
      {cert::kSystemStoreCurrentUser, u""},
      {cert::kSystemStoreCurrentUser, u"..\\..\\drive_c"},
      {cert::kSystemStoreCurrentUser, u"a/b"},
      {cert::kSystemStoreCurrentUser, u".."},
  };
  for (const OpenCase& c : badOpens) {
    // Building the string from char16_t iterators narrows each code unit. This is enough for the
    // ASCII names traced here.
    SCOPED_TRACE(std::to_string(c.flags) + " " + std::string(c.name.begin(), c.name.end()));
    CertStore store = CertStore::None;
    EXPECT_EQ(stores_.OpenSystemStore(c.flags, c.name, store), err::kInvalidParameter);
    EXPECT_EQ(store, CertStore::None);
  }
  // None of the rejected opens may create the scope directory, not even the ones that name a valid
  // scope.
  EXPECT_FALSE(fs::exists(m_.root() / "certstores/CurrentUser")) << "a rejected open creates nothing";

  CertContext ctx = Context(der_);
  CertStore store = Open(cert::kSystemStoreCurrentUser, u"Root", stores_);
  EXPECT_EQ(stores_.AddCertificateContextToStore(store, ctx, 2 /* USE_EXISTING */), err::kInvalidParameter);
  // An identifier that is not a dotted OID answers kEInvalidArg. Key provider info cannot be set
  // as a raw blob and answers kInvalidParameter.
  EXPECT_EQ(stores_.AddEnhancedKeyUsageIdentifier(ctx, "code signing"), platform::host::kEInvalidArg);
  EXPECT_EQ(stores_.SetBlobProperty(ctx, cert::kKeyProvInfoPropId, 0, "x", 1), err::kInvalidParameter);

  ASSERT_EQ(stores_.CloseStore(store, 0), err::kSuccess);
  ASSERT_EQ(stores_.FreeCertificateContext(ctx), err::kSuccess);
  // A second close or free of the same handle answers kInvalidHandle rather than acting on a
  // reused slot.
  EXPECT_EQ(stores_.CloseStore(store, 0), err::kInvalidHandle);
  EXPECT_EQ(stores_.FreeCertificateContext(ctx), err::kInvalidHandle);
  CertContext live = Context(der_);
  CertStore open = Open(cert::kSystemStoreCurrentUser, u"Root", stores_);
  // Each pair holds one live and one stale handle. The stale one alone decides the answer,
  // whichever argument it is.
  EXPECT_EQ(stores_.AddCertificateContextToStore(store, live, cert::kAddNew), err::kInvalidHandle);
  EXPECT_EQ(stores_.AddCertificateContextToStore(open, ctx, cert::kAddNew), err::kInvalidHandle);
  EXPECT_EQ(stores_.SetKeyProvInfoProperty(ctx, 0, KeyProvInfo{}), err::kInvalidHandle);
  // A store handle is no context handle and the other way round.
  EXPECT_EQ(stores_.FreeCertificateContext(static_cast<CertContext>(open)), err::kInvalidHandle);
  EXPECT_EQ(stores_.CloseStore(static_cast<CertStore>(live), 0), err::kInvalidHandle);
  // The valid open of "Root" created the directory, but every add in this test failed, so it holds
  // no file.
  EXPECT_TRUE(fs::is_empty(m_.root() / "certstores/CurrentUser/Root"));
}

TEST(UnusableMachineTest, StoresCannotBeOpened) {
  std::string problem;
  // FromSetting with a null value returns an unusable machine. The elevated adapter over it still
  // answers err::kPathNotFound on open.
  const platform::host::Machine machine = platform::host::Machine::FromSetting(nullptr, problem);
  HostCertStores stores(machine, true);
  CertStore store = CertStore::None;
  EXPECT_EQ(stores.OpenSystemStore(cert::kSystemStoreCurrentUser, u"Root", store), err::kPathNotFound);
}

}  // namespace
