/*
 * Drives PutCertificateIntoStore against a FakeMachine. Its fake certificate stores record what
 * was added, which operations should fail, and how many store handles and contexts are still open,
 * and its trace keeps every logged line. Each test builds a fresh machine, may arm faults or card
 * registry data, calls the function through Put, and then checks the return code, the stored
 * entries and specific trace lines. Table-driven tests map each certificate type to the scope,
 * store, friendly name, key-provider information and usages it must produce. Failure rows check
 * which code comes back and that every handle is still released.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CertificateStore.h"
#include "CryptFuncs.h"
#include "ConfigDb.h"
#include "FakeMachine.h"
#include "ZAMO_HelperLib.h"

namespace {

using platform::cert::kSystemStoreCurrentUser;
using platform::cert::kSystemStoreLocalMachine;
using testsupport::FakeMachine;
using CertOp = testsupport::FakeCertStores::Op;
using testsupport::TraceLine;
namespace err = platform::err;

// Default blob for Put. Every test stores this same certificate, so a second Put in one machine
// meets an existing copy of it.
const std::vector<std::uint8_t> kCert = testsupport::FakeCertStores::Certificate(0x07);

// The pointer and size of the blob go in with the type, machine and replace flags, and the size is
// narrowed to 32 bits. The raw status is returned, and every success case here expects 0.
std::uint32_t Put(int type, bool machine, bool replace, const std::vector<std::uint8_t>& bytes = kCert) {
  return PutCertificateIntoStore(bytes.data(), static_cast<std::uint32_t>(bytes.size()), type, machine, replace);
}

// Takes a snapshot of the whole trace and looks for a line equal in all three TraceLine fields;
// neither the order nor the number of matches is checked.
bool Has(const FakeMachine& m, const TraceLine& line) {
  const auto lines = m.trace.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The type picks scope and store, not always the machine flag. Types 4 and 5 ask for the machine
// yet land in the user's MY store, while type 2 with the flag off lands in the user's Root store.
TEST(PutCertificateIntoStore, TypeDecidesStoreScopeNameAndUsage) {
  struct Case {
    int type;
    bool machineAsked;
    std::uint32_t scope;
    const char16_t* store;
    const char* storeLine;
    const char16_t* friendlyName;
    // True only for the MY-store rows. These rows also get an empty friendly name and omit the
    // trace line saying container data is not written.
    bool keyProvInfo;
    // Enhanced key usage identifiers expected on the stored entry; only type 5 carries one.
    std::vector<std::string> usages;
  } cases[] = {
      {1, true, kSystemStoreLocalMachine, u"CA", "Storename 'CA' wird verwendet.", u"TOVAK eG", false, {}},
      {2, false, kSystemStoreCurrentUser, u"Root", "Storename 'Root' wird verwendet.", u"TOVAK eG", false, {}},
      {9, true, kSystemStoreLocalMachine, u"TrustedPublisher", "Storename 'TrustedPublisher' wird verwendet.",
       u"TOVAK eG", false, {}},
      {4, true, kSystemStoreCurrentUser, u"MY", "MY-Store wird verwendet.", u"", true, {}},
      {5, true, kSystemStoreCurrentUser, u"MY", "MY-Store wird verwendet.", u"", true, {"1.3.6.1.5.5.7.3.4"}},
      {7, true, kSystemStoreLocalMachine, u"MY", "MY-Store wird verwendet.", u"", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FakeMachine m;
    // Replace is off, but each row starts with an empty machine, so the add never meets an
    // existing copy.
    EXPECT_EQ(Put(c.type, c.machineAsked, false), 0u);
    const auto& stored = m.certs.Store(c.scope, c.store);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].friendlyName, c.friendlyName);
    EXPECT_EQ(stored[0].hasKeyProvInfo, c.keyProvInfo);
    EXPECT_EQ(stored[0].usages, c.usages);
    // The store choice is logged twice: one line names the store, and a second names the machine
    // or user scope, picked here from the expected scope.
    EXPECT_TRUE(Has(m, {8, "WeXo.Cert.Export", c.storeLine}));
    EXPECT_TRUE(Has(m, {8, "WeXo.Cert.Export",
                        c.scope == kSystemStoreLocalMachine ? "Maschinen-Store wird verwendet."
                                                            : "User-Store wird verwendet."}));
    // That line must appear exactly when no key-provider information is written.
    EXPECT_EQ(Has(m, {8, "WeXo.Cert.Export", "Containerinformationen werden nicht geschrieben."}), !c.keyProvInfo);
    // The function's closing line must be the very last trace text, reporting 0 msec.
    EXPECT_EQ(m.trace.texts().back(), "<--- Ende: PutCertificateIntoStore (0 msec)");
    // Every certificate context and store handle opened during the call must be released by the
    // time it returns.
    EXPECT_EQ(m.certs.openContexts(), 0);
    EXPECT_EQ(m.certs.openStores(), 0);
  }
}

// A machine as the card helper finds it afresh: nothing cached from another test.
struct CardMachine : FakeMachine {
  // VhInitialized starts at 0 so the next test can observe the helper setting it to 1. The running
  // module gets an existing directory because lookups can fall back to it.
  CardMachine() {
    configdb::ResetForTests();
    ZAMO_Helper::VhInitialized = 0;
    ZAMO_Helper::ResetHelperTraceCategoryForTests();
    modules.executablePath = "C:\\Programme\\App\\app.exe";
    files.AddDirectory("C:\\Programme\\App");
    files.AddDirectory("C:\\ProgramData");
  }
  // Clears the config database again so values cached for this machine do not leak into the next
  // test.
  ~CardMachine() { configdb::ResetForTests(); }
  // Creates the card's key under the smart-card registry path. An empty name leaves that provider
  // value absent, which is how a row models a card with only one kind of provider.
  void Card(const std::string& ksp, const std::string& csp) {
    const std::string key = "SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\TOVAK Chipkarte Vuvid";
    registry.AddKey(key);
    if (!ksp.empty()) registry.SetString(key, "Smart Card Key Storage Provider", ksp);
    if (!csp.empty()) registry.SetString(key, "Crypto Provider", csp);
  }
  // Zertifikate.ini's template where the service looks without registry entries.
  void ProviderSetting(const std::string& value) {
    const std::string dir = "C:\\Program Files (x86)\\Tovak\\Konfig\\WeXoCompact\\";
    files.AddDirectory(dir);
    // Writes a minimal ini with a version section and the Provider value, which is the row's CSP
    // or CNG choice.
    files.AddFile(dir + "Zertifikate.ini", "[FILEVERSION]\r\nVersion=1\r\n[ZERTIFIKATE]\r\nProvider=" + value + "\r\n");
  }
};

TEST(PutCertificateIntoStore, PersonalCertificateWithoutCardEnvironment) {
  // Without the card environment no provider is known and the card data is empty:
  // the certificate still goes to MY with a key container name of empty fields.
  CardMachine m;
  EXPECT_EQ(Put(4, false, false), 0u);
  const auto& stored = m.certs.Store(kSystemStoreCurrentUser, u"MY");
  ASSERT_EQ(stored.size(), 1u);
  // Three empty fields joined by two semicolons, because neither provider nor user ID was found.
  EXPECT_EQ(stored[0].keyProvInfo.containerName, u";;");
  EXPECT_EQ(stored[0].keyProvInfo.providerName, u"");
  EXPECT_EQ(stored[0].keyProvInfo.providerType, 0u);
  // Initialization itself succeeded; only the provider lookup failed, as the two lines checked
  // next show.
  EXPECT_EQ(ZAMO_Helper::VhInitialized, 1);
  EXPECT_FALSE(Has(m, {2, "WeXo.Cert.Export", "Fehler aufgetreten beim Aufruf von VH_Initialize()!"}));
  EXPECT_TRUE(Has(m, {2, "WeXo.Cert.Export", "Fehler aufgetreten beim Aufruf von VH_GetActiveCryptoProvider()!"}));
  EXPECT_TRUE(Has(m, {8, "WeXo.Cert.Export", "Es konnte keine UserID ermittelt werden."}));
  EXPECT_TRUE(Has(m, {8, "WeXo.Cert.Export", "PutCertificateIntoStore, KeyContainerName <;;>"}));
}

TEST(PutCertificateIntoStore, PersonalCertificateLinkedToTheProviderOfTheCard) {
  const std::string msKsp = "Microsoft Smart Card Key Storage Provider";
  const std::string msCsp = "Microsoft Base Smart Card Crypto Provider";
  struct Row {
    const char* name;
    std::string ksp, csp, setting;
    std::u16string container, providerName;
    std::uint32_t providerType;
    const char* minidriverLine;
  };
  // With only the maker's CSP, the container is ";;" and that CSP is used with type 1, even when
  // CNG is asked. When the key storage provider is registered, the container is empty. A CSP
  // setting then picks the CSP with type 1, a CNG setting picks the key storage provider with type
  // 0, and a CSP setting with no CSP registered leaves the name empty with type 0.
  const Row rows[] = {
      {"maker's CSP", "", "Tovak CSP", "CSP", u";;", u"Tovak CSP", 1, "Nein"},
      {"maker's CSP, CNG asked but no key storage provider", "", "Tovak CSP", "CNG", u";;", u"Tovak CSP", 1, "Nein"},
      {"both Microsoft providers, CSP", msKsp, msCsp, "CSP", u"", u"Microsoft Base Smart Card Crypto Provider", 1,
       "Ja"},
      {"both Microsoft providers, CNG", msKsp, msCsp, "CNG", u"", u"Microsoft Smart Card Key Storage Provider", 0, "Ja"},
      {"key storage provider alone, CSP asked", msKsp, "", "CSP", u"", u"", 0, "Ja"},
      {"key storage provider alone, CNG", msKsp, "", "CNG", u"", u"Microsoft Smart Card Key Storage Provider", 0,
       "Ja"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CardMachine m;
    m.Card(row.ksp, row.csp);
    m.ProviderSetting(row.setting);
    // Type 5 with the machine flag off always goes to the user's MY store, as in the first table.
    EXPECT_EQ(Put(5, false, false), 0u);
    const auto& stored = m.certs.Store(kSystemStoreCurrentUser, u"MY");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].keyProvInfo.containerName, row.container);
    EXPECT_EQ(stored[0].keyProvInfo.providerName, row.providerName);
    EXPECT_EQ(stored[0].keyProvInfo.providerType, row.providerType);
    // The line echoes both registered provider names, with empty brackets where one is absent. Its
    // first field is "Ja" exactly in the rows that register a key storage provider.
    EXPECT_TRUE(Has(m, {8, "WeXo.Cert.Export",
                        std::string("Minitreiber aktiv: <") + row.minidriverLine + ">, Providername(CNG): <" + row.ksp +
                            ">, Providername(CSP): <" + row.csp + ">"}));
  }
}

// Rows show which failures abort and which are only logged. An existing copy while only adding
// counts as success, but it is an error when replacing. Failing close, free, friendly name or
// usage calls still leave the certificate stored and return 0. A refused add or key-provider
// property returns the error and stores nothing.
TEST(PutCertificateIntoStore, FailureRows) {
  struct Case {
    const char* name;
    void (*setUp)(FakeMachine&);
    int type;
    bool replace;
    std::uint32_t result;
    std::vector<TraceLine> lines;
    // Expected entry count in the type's store after the call: 0 when the add failed or was never
    // reached, 1 when the failure came after it or was only logged.
    std::size_t stored;
  } cases[] = {
      {"create context fails", [](FakeMachine& m) { m.certs.faults.Fail(CertOp::CreateCertificateContext, 0x8009310B); }, 2,
       true, 0x8009310B,
       {{2, "WeXo.Cert.Export",
         "PutCertificateIntoROOTStore, CertCreateCertificateContext fehlgeschlagen, <0x8009310b>!"}},
       0},
      {"open store fails", [](FakeMachine& m) { m.certs.faults.Fail(CertOp::OpenSystemStore, err::kAccessDenied); }, 2,
       true, err::kAccessDenied,
       {{2, "WeXo.Cert.Export", "PutCertificateIntoROOTStore, CertOpenStore fehlgeschlagen, <0x00000005>!"}},
       0},
      {"add denied", [](FakeMachine& m) { m.certs.machineWritable = false; }, 2, true, err::kEAccessDenied,
       {{2, "WeXo.Cert.Export",
         "PutCertificateIntoROOTStore, CertAddCertificateContextToStore fehlgeschlagen. Zugriff verweigert, "
         "m\xF6glicherweise blockiert durch Gruppen-Policy! Fehler: 0x80070005"}},
       0},
      {"exists, adding new only",
       [](FakeMachine& m) { m.certs.faults.Fail(CertOp::AddCertificateContextToStore, err::kCryptExists); }, 2, false, 0,
       {{8, "WeXo.Cert.Export", "PutCertificateIntoROOTStore->End, beendet mit <0x00000000>"}}, 0},
      {"exists while replacing",
       [](FakeMachine& m) { m.certs.faults.Fail(CertOp::AddCertificateContextToStore, err::kCryptExists); }, 2, true,
       err::kCryptExists,
       {{2, "WeXo.Cert.Export",
         "PutCertificateIntoROOTStore, CertAddCertificateContextToStore fehlgeschlagen, 0x80092005"}},
       0},
      {"close and free fail",
       [](FakeMachine& m) {
         // Both cleanup calls fail after a successful add, so the result stays 0 and each failure
         // only produces its own trace line.
         m.certs.faults.Fail(CertOp::CloseStore, err::kInvalidHandle);
         m.certs.faults.Fail(CertOp::FreeCertificateContext, err::kInvalidParameter);
       },
       2, true, 0,
       {{2, "WeXo.Cert.Export",
         "PutCertificateIntoROOTStore, CertCloseStore(hFileStore) fehlgeschlagen, <0x00000006>!"},
        {2, "WeXo.Cert.Export",
         "PutCertificateIntoROOTStore, CertFreeCertificateContext(pctx) fehlgeschlagen, <0x00000057>!"}},
       1},
      {"friendly name fails", [](FakeMachine& m) { m.certs.faults.Fail(CertOp::SetBlobProperty, err::kAccessDenied); }, 9,
       true, 0, {{2, "WeXo.Cert.CryptLib", "CryptoFuncs::SetFriendlyName() -> Fehler <5>"}}, 1},
      {"usage fails, the add goes on",
       [](FakeMachine& m) { m.certs.faults.Fail(CertOp::AddEnhancedKeyUsageIdentifier, err::kNotEnoughMemory); }, 5,
       false, 0,
       {{2, "WeXo.Cert.Export",
         "CertAddEnhancedKeyUsageIdentifier(...) Cert-Type <5> fehlgeschlagen mit <0x00000008>!"}},
       1},
      {"key-provider information refused",
       [](FakeMachine& m) { m.certs.faults.Fail(CertOp::SetKeyProvInfoProperty, err::kAccessDenied); }, 5, false,
       err::kAccessDenied,
       {{2, "WeXo.Cert.Export",
         "PutCertificateIntoStore, CertSetCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID) fehlgeschlagen, "
         "<0x00000005>!"}},
       0},
      {"key-provider information refused, machine MY",
       [](FakeMachine& m) { m.certs.faults.Fail(CertOp::SetKeyProvInfoProperty, 0x80090020); }, 7, true, 0x80090020,
       {{2, "WeXo.Cert.Export",
         "PutCertificateIntoStore, CertSetCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID) fehlgeschlagen, "
         "<0x80090020>!"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    c.setUp(m);
    // The machine flag is always set here, so the expected scope below follows from the type
    // alone.
    EXPECT_EQ(Put(c.type, true, c.replace), c.result);
    for (const auto& want : c.lines) EXPECT_TRUE(Has(m, want)) << want;
    char end[80];
    // The closing line prints the result as eight hex digits, e.g. 0x80092005 for the replacing
    // conflict and 0x00000000 on success.
    std::snprintf(end, sizeof end, "PutCertificateIntoROOTStore->End, beendet mit <0x%08x>", c.result);
    // The level is 2 when the call returns an error and 8 when it returns 0, even in rows that
    // logged a failure earlier.
    EXPECT_TRUE(Has(m, {c.result ? 2 : 8, "WeXo.Cert.Export", end}));
    // Recomputes the type's store as in the first table: types 4 and 5 go to the user, all others
    // to the machine; 9, 2 and 1 pick their named stores and the rest use MY.
    const std::uint32_t scope = c.type == 4 || c.type == 5 ? kSystemStoreCurrentUser : kSystemStoreLocalMachine;
    const char16_t* store = c.type == 9 ? u"TrustedPublisher" : c.type == 2 ? u"Root" : c.type == 1 ? u"CA" : u"MY";
    EXPECT_EQ(m.certs.Store(scope, store).size(), c.stored);
    EXPECT_EQ(m.certs.openContexts(), 0);
    EXPECT_EQ(m.certs.openStores(), 0);
  }
}

// Even when add, close and free all fail, the add's error is returned rather than a cleanup error.
// The cleanup still runs in a fixed order: close the store, free the context, then log the result.
TEST(PutCertificateIntoStore, AFailedAddStillClosesTheStoreThenFreesTheContextBeforeTheClosingLine) {
  FakeMachine m;
  m.certs.faults.Fail(CertOp::AddCertificateContextToStore, err::kNotEnoughMemory);
  m.certs.faults.Fail(CertOp::CloseStore, err::kInvalidHandle);
  m.certs.faults.Fail(CertOp::FreeCertificateContext, err::kInvalidParameter);
  EXPECT_EQ(Put(2, true, true), err::kNotEnoughMemory);
  auto texts = m.trace.texts();
  ASSERT_GE(texts.size(), 5u);
  // Only the last five lines are compared, so earlier trace output does not matter.
  const std::vector<std::string> tail(texts.end() - 5, texts.end());
  // The add failure prints its code without padding (0x8), while the other lines pad to eight
  // digits.
  const std::vector<std::string> expected = {
      "PutCertificateIntoROOTStore, CertAddCertificateContextToStore fehlgeschlagen, 0x8",
      "PutCertificateIntoROOTStore, CertCloseStore(hFileStore) fehlgeschlagen, <0x00000006>!",
      "PutCertificateIntoROOTStore, CertFreeCertificateContext(pctx) fehlgeschlagen, <0x00000057>!",
      "PutCertificateIntoROOTStore->End, beendet mit <0x00000008>",
      "<--- Ende: PutCertificateIntoStore (0 msec)",
  };
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(m.certs.openStores(), 0);
  EXPECT_EQ(m.certs.openContexts(), 0);
}

// Setting the key-provider property happens before any store is touched, so refusing it leaves MY
// empty and returns the refusal code.
TEST(PutCertificateIntoStore, KeyProviderInformationThatCannotBeSetKeepsTheCertificateOut) {
  FakeMachine m;
  m.certs.faults.Fail(CertOp::SetKeyProvInfoProperty, err::kAccessDenied);
  EXPECT_EQ(Put(4, false, false), err::kAccessDenied);
  EXPECT_TRUE(m.certs.Store(kSystemStoreCurrentUser, u"MY").empty());
  // The fault record shows no OpenSystemStore call, so the store steps were never reached.
  EXPECT_EQ(m.certs.faults.Count(CertOp::OpenSystemStore), 0u);
  EXPECT_EQ(m.certs.openContexts(), 0);
  // The failure line, then the closing lines: nothing of the store steps between.
  auto texts = m.trace.texts();
  ASSERT_GE(texts.size(), 3u);
  const std::vector<std::string> tail(texts.end() - 3, texts.end());
  const std::vector<std::string> expected = {
      "PutCertificateIntoStore, CertSetCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID) fehlgeschlagen, "
      "<0x00000005>!",
      "PutCertificateIntoROOTStore->End, beendet mit <0x00000005>",
      "<--- Ende: PutCertificateIntoStore (0 msec)",
  };
  EXPECT_EQ(tail, expected);
}

// Seeds Root with the same blob but no friendly name by driving the fake stores directly. Both
// handles are released so the open counters stay at zero for the later checks.
TEST(PutCertificateIntoStore, ReplacingCarriesTheFriendlyNameOverAnOlderCopy) {
  FakeMachine m;
  platform::CertContext ctx;
  platform::CertStore store;
  ASSERT_EQ(m.certs.CreateCertificateContext(1, kCert.data(), kCert.size(), ctx), 0u);
  ASSERT_EQ(m.certs.OpenSystemStore(kSystemStoreLocalMachine, u"Root", store), 0u);
  ASSERT_EQ(m.certs.AddCertificateContextToStore(store, ctx, platform::cert::kAddNew), 0u);
  m.certs.CloseStore(store, 0);
  m.certs.FreeCertificateContext(ctx);

  EXPECT_EQ(Put(2, true, false), 0u) << "adding only: the older copy stays";
  EXPECT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"Root").at(0).friendlyName, u"");
  // With replace on, the single entry is swapped for one carrying the friendly name, and the count
  // stays at 1.
  EXPECT_EQ(Put(2, true, true), 0u);
  ASSERT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"Root").size(), 1u);
  EXPECT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"Root")[0].friendlyName, u"TOVAK eG");
}

// Empty and null input both give null. Otherwise each byte becomes one UTF-16 unit with the same
// value, so 0xFC becomes U+00FC, with no code-page conversion.
TEST(CreateWszString, WidensByteByByte) {
  FakeMachine m;
  EXPECT_EQ(Create_Wsz_String(""), nullptr);
  EXPECT_EQ(Create_Wsz_String(nullptr), nullptr);
  const CrtWideText name = Create_Wsz_String("TOVAK eG");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name.get()), u"TOVAK eG");
  // Index 8 holds the terminator right after the eight characters.
  EXPECT_EQ(name[8], u'\0');
  EXPECT_EQ(std::u16string(Create_Wsz_String("Gr\xFC\xDF").get()), u"Gr\u00FC\u00DF");
}

}  // namespace
