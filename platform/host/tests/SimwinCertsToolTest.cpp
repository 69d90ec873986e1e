/*
 * Tests the simwin-certs command-line tool end to end. The fixture fills a temporary machine's
 * certificate stores through the HostCertStores adapter. Each test then runs the built executable
 * against that machine and checks its exit code, standard output and standard error. RootBlock and
 * PublisherBlock spell out the text block the tool prints for each certificate, so they must stay
 * in step with what the fixture adds. The tests cover listing order, scope and store filtering,
 * argument errors, damaged store entries and the help text.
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
namespace cert = platform::cert;
namespace err = platform::err;

// A machine with two certificates in CurrentUser\Root (one with properties) and
// one in LocalMachine\TrustedPublisher, added through the store adapter.
class SimwinCertsToolTest : public ::testing::Test {
 protected:
  // The publisher certificate goes into two stores, so the listing shows it under CurrentUser\Root
  // and under LocalMachine\TrustedPublisher. Only the root certificate gets properties. root_ and
  // publisher_ are initialized before this body runs, so they are ready here.
  SimwinCertsToolTest() {
    platform::host::HostCertStores stores(m_.machine(), /*elevated=*/true);
    Add(stores, cert::kSystemStoreCurrentUser, u"Root", root_, /*withProperties=*/true);
    Add(stores, cert::kSystemStoreCurrentUser, u"Root", publisher_, false);
    Add(stores, cert::kSystemStoreLocalMachine, u"TrustedPublisher", publisher_, false);
  }

  // Builds a context from the DER bytes and, on request, attaches a friendly name, key provider
  // info and one usage OID. It then adds the context to the named system store with kAddNew. A
  // failing ASSERT only returns from this helper; gtest still records the failure.
  void Add(platform::host::HostCertStores& stores, std::uint32_t scope, const std::u16string& storeName,
           const std::vector<std::uint8_t>& der, bool withProperties) {
    CertContext ctx = CertContext::None;
    ASSERT_EQ(stores.CreateCertificateContext(cert::kX509AsnEncoding, der.data(), der.size(), ctx), err::kSuccess);
    if (withProperties) {
      const char16_t name[] = u"Beispiel \u00c4rzte";
      // sizeof name counts the terminating char16_t null, so the blob includes it.
      ASSERT_EQ(stores.SetBlobProperty(ctx, cert::kFriendlyNamePropId, 0, name, sizeof name), err::kSuccess);
      platform::KeyProvInfo key;
      key.containerName = u"box";
      key.providerName = u"Prov";
      key.providerType = 1;
      // keySpec 2 is what RootBlock expects as "keypair=2 (signature)".
      key.keySpec = 2;
      ASSERT_EQ(stores.SetKeyProvInfoProperty(ctx, 0, key), err::kSuccess);
      ASSERT_EQ(stores.AddEnhancedKeyUsageIdentifier(ctx, "1.3.6.1.5.5.7.3.3"), err::kSuccess);
    }
    CertStore store = CertStore::None;
    ASSERT_EQ(stores.OpenSystemStore(scope, storeName, store), err::kSuccess);
    ASSERT_EQ(stores.AddCertificateContextToStore(store, ctx, cert::kAddNew), err::kSuccess);
    // The store and context are released after the add, so the tool later sees only what the
    // adapter wrote under the machine directory.
    stores.CloseStore(store, 0);
    stores.FreeCertificateContext(ctx);
  }

  // Runs the SIMWIN_CERTS_EXE executable with the machine's scratch directory and returns its exit
  // code and both output streams.
  hosttest::RunResult Tool(std::vector<std::string> args) {
    return hosttest::Run(m_.scratch(), SIMWIN_CERTS_EXE, args);
  }

  // The title line carries the SHA-1 thumbprint in upper-case hex. Subject and issuer are equal
  // because the certificate is self-signed, and one line follows for each property set in Add.
  std::string RootBlock() const {
    return "CurrentUser\\Root\\" + hosttest::Sha1UpperHex(root_) +
           "\n" +
           std::string(u8"  subject:       CN=Root ä,O=Example Org\n") +
           std::string(u8"  issuer:        CN=Root ä,O=Example Org\n") +
           std::string(u8"  friendly name: Beispiel Ärzte\n") +
           "  key provider:  container=\"box\" provider=\"Prov\" type=1 flags=0 keypair=2 (signature)\n"
           "  usage:         1.3.6.1.5.5.7.3.3\n";
  }
  // A publisher block has no property lines. The store parameter lets the same certificate be
  // expected under CurrentUser\Root as well.
  std::string PublisherBlock(const std::string& store = "LocalMachine\\TrustedPublisher") const {
    return store + "\\" + hosttest::Sha1UpperHex(publisher_) +
           "\n"
           "  subject:       CN=Publisher\n"
           "  issuer:        CN=Publisher\n";
  }

  hosttest::TempMachine m_;
  const std::vector<std::uint8_t> root_ = hosttest::MakeSelfSignedCert(u8"Root ä", "Example Org");
  const std::vector<std::uint8_t> publisher_ = hosttest::MakeSelfSignedCert("Publisher", "", 7);
};

TEST_F(SimwinCertsToolTest, ListsEveryStoreOrOnlyTheOneAsked) {
  const std::string machine = m_.root().string();
  // Certificates of one store come in thumbprint order.
  const bool rootFirst = hosttest::Sha1UpperHex(root_) < hosttest::Sha1UpperHex(publisher_);
  // CurrentUser\Root holds both certificates, with a blank line between blocks. Their order is
  // computed from the thumbprints, so the expectation holds whichever one sorts first.
  const std::string rootStore = rootFirst ? RootBlock() + "\n" + PublisherBlock("CurrentUser\\Root")
                                          : PublisherBlock("CurrentUser\\Root") + "\n" + RootBlock();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // With no scope, CurrentUser is listed before LocalMachine. A scope or store name in any case
  // selects just that part, and --machine=DIR acts like --machine DIR.
  const Case cases[] = {
      {{"--machine", machine}, rootStore + "\n" + PublisherBlock()},
      {{"--machine", machine, "localmachine"}, PublisherBlock()},
      {{"--machine=" + machine, "CurrentUser", "ROOT"}, rootStore},
  };
  for (const Case& c : cases) {
    // The last argument is enough to tell the cases apart in a failure message.
    SCOPED_TRACE(c.args.back());
    const hosttest::RunResult r = Tool(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(SimwinCertsToolTest, FailsClearlyOnABadMachineOrEntry) {
  // This is the on-disk directory the tool reads for CurrentUser\Root; the damage steps below edit
  // its files directly.
  const fs::path storeDir = m_.root() / "certstores/CurrentUser/Root";
  const std::string thumb = hosttest::Sha1UpperHex(root_);
  // A plain file, used as a machine directory that is not a directory.
  hosttest::WriteFile(m_.scratch() / "a-file", "x");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string expectedError;
  };
  const std::string machine = m_.root().string();
  // Each case must exit non-zero and put the quoted fragment in standard error.
  const Case cases[] = {
      {"missing machine", {"--machine", (m_.scratch() / "nope").string()}, "does not exist"},
      {"machine is a file", {"--machine", (m_.scratch() / "a-file").string()}, "is not a directory"},
      {"unknown store", {"--machine", machine, "CurrentUser", "Nope"}, "no store Nope in CurrentUser"},
      {"unknown scope", {"--machine", machine, "Everyone"}, "unknown scope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const hosttest::RunResult r = Tool(c.args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(c.expectedError), std::string::npos) << r.err;
  }

  // A damaged entry is named; the rest of the listing still appears.
  hosttest::WriteFile(storeDir / (thumb + ".props"), "friendly_name=ok\nthis line is broken\n");
  hosttest::RunResult r = Tool({"--machine", machine});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(thumb + ".props: line 2"), std::string::npos) << r.err;
  // The root certificate's block is left out entirely, while the publisher still appears in both
  // stores.
  EXPECT_EQ(r.out, PublisherBlock("CurrentUser\\Root") + "\n" + PublisherBlock());

  const std::string der = hosttest::ReadFile(storeDir / (thumb + ".der"));
  // Dropping the last byte changes the content's thumbprint, so the tool rejects the file by name
  // before parsing it.
  hosttest::WriteFile(storeDir / (thumb + ".der"), der.substr(0, der.size() - 1));
  r = Tool({"--machine", machine, "CurrentUser"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(thumb + ".der"), std::string::npos) << r.err;
}

TEST_F(SimwinCertsToolTest, HelpExplainsTheArguments) {
  const hosttest::RunResult r = Tool({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("usage: simwin-certs [--machine DIR] [SCOPE [STORE]]"), std::string::npos) << r.out;
}

}  // namespace
