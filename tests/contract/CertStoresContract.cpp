// The CertStores contract: certificate contexts and the current user's system
// stores as crypt32 keeps them. What a store holds is seen through the
// environment, by thumbprint: the SHA-1 of the encoded bytes the context keeps.
#include <algorithm>
#include <string>
#include <vector>

#include "Contracts.h"
#include "StoreAdd.h"
#include "TestCertificate.h"

namespace contract {
namespace {

using platform::CertContext;
using platform::CertStore;
using platform::Error;
namespace cert = platform::cert;
namespace err = platform::err;

// The serial the tests pass to MakeCertificateDer; DifferentCertificatesLiveSideBySide gives its
// second certificate another serial, {0x02}, as well as another name.
const Bytes kSerial = {0x01, 0x23, 0x45, 0x67, 0x89};

// Holds the contexts a test creates and frees each of them when the test ends, so a failed
// expectation part way through still releases them.
class CertStoresCase {
 public:
  // Keeps a reference to the environment's port, so the environment must outlive this object; each
  // test builds one in its body, after SetUp has made the environment.
  explicit CertStoresCase(CertStoresEnv& env) : stores_(env.stores()) {}
  ~CertStoresCase() {
    // Frees every context Create recorded, including those handed to AddInOwnOpen; the stores are
    // then looked at through the environment, not through these contexts.
    for (CertContext c : contexts_) stores_.FreeCertificateContext(c);
  }

  // Creates a context from DER with the X.509 encoding and expects success; only a context other
  // than None is recorded, so a failed create returns None and leaves nothing to free.
  CertContext Create(const Bytes& der) {
    CertContext context = CertContext::None;
    EXPECT_EQ(stores_.CreateCertificateContext(cert::kX509AsnEncoding, der.data(), der.size(), context),
              err::kSuccess);
    if (context != CertContext::None) contexts_.push_back(context);
    return context;
  }

  // Passes this case's port to contract::AddInOwnOpen, so a test gives only the store name, the
  // context and the disposition; the Error comes back unchanged.
  Error AddInOwnOpen(const std::u16string& name, CertContext context, std::uint32_t disposition) {
    return contract::AddInOwnOpen(stores_, name, context, disposition);
  }

 private:
  platform::CertStores& stores_;
  std::vector<CertContext> contexts_;
};

// The first `size` bytes of `der`; `size` must not exceed der.size(). Cut(der, 4) keeps only the
// four-byte outer header that the check below requires.
Bytes Cut(const Bytes& der, std::size_t size) { return Bytes(der.begin(), der.begin() + size); }

TEST_P(CertStoresContract, MalformedCertificatesAnswerTheAsn1Error) {
  const Bytes der = MakeCertificateDer(kSerial, "contract");
  struct Case {
    const char* what;
    Bytes bytes;
    Error expected;
  };
  // The byte edits below depend on this: with the long-form length byte 0x82 at [1], bytes [2] and
  // [3] are the high and low bytes of the outer length and [4] is the first inner tag.
  ASSERT_EQ(der[1], 0x82) << "two length bytes: the header is four bytes long";
  Bytes innerTag = der;
  innerTag[4] = 0x31;  // the signed part is no SEQUENCE
  // Each copy changes a single byte of the full certificate, so every other byte still belongs to
  // a valid encoding.
  Bytes outerLonger = der, outerFarLonger = der, outerShorter = der;
  ++outerLonger[3];     // claims one byte more than there is
  ++outerFarLonger[2];  // claims 256 bytes more
  --outerShorter[3];  // the signature runs past the certificate
  // Each truncation or edit must answer its own ASN.1 error, Eod, Corrupt or BadTag; merely
  // failing is not enough to pass.
  const Case cases[] = {
      {"garbage", AsciiBytes("this is no certificate"), err::kCryptAsn1BadTag},
      {"well-formed, but no SEQUENCE", {0x02, 0x01, 0x00}, err::kCryptAsn1BadTag},
      {"nothing", {}, err::kCryptAsn1Eod},
      {"only the first tag", Cut(der, 1), err::kCryptAsn1Corrupt},
      {"cut in the length", Cut(der, 3), err::kCryptAsn1Corrupt},
      {"only the outer header", Cut(der, 4), err::kCryptAsn1Corrupt},
      {"header and one byte", Cut(der, 5), err::kCryptAsn1Eod},
      {"cut in the name", Cut(der, 40), err::kCryptAsn1Eod},
      {"cut in the signature", Cut(der, der.size() - 20), err::kCryptAsn1Eod},
      {"as long as the content", Cut(der, der.size() - 4), err::kCryptAsn1Eod},
      {"three bytes missing", Cut(der, der.size() - 3), err::kCryptAsn1Corrupt},
      {"last byte missing", Cut(der, der.size() - 1), err::kCryptAsn1Corrupt},
      {"outer length one too long", outerLonger, err::kCryptAsn1Corrupt},
      {"outer length far too long", outerFarLonger, err::kCryptAsn1Eod},
      {"outer length one too short", outerShorter, err::kCryptAsn1BadTag},
      {"inner tag", innerTag, err::kCryptAsn1BadTag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Preset to a value other than None, so the check below proves that the failing call itself
    // sets the context to None.
    CertContext context = static_cast<CertContext>(1);
    const Error error =
        env().stores().CreateCertificateContext(cert::kX509AsnEncoding, c.bytes.data(), c.bytes.size(), context);
    EXPECT_EQ(error, c.expected) << std::hex << "0x" << error;
    EXPECT_EQ(context, CertContext::None);
    // Reached only when a case succeeds against expectations; freeing the context then keeps the
    // remaining cases from leaking it.
    if (error == err::kSuccess) env().stores().FreeCertificateContext(context);
  }
}

// The certificate encoding is the low word; the message encoding in the high
// word does not matter.
TEST_P(CertStoresContract, OnlyX509EncodingIsTaken) {
  const Bytes der = MakeCertificateDer(kSerial, "contract");
  struct Case {
    std::uint32_t encoding;
    Error expected;
  };
  const Case cases[] = {
      {0, err::kEInvalidArg},
      {0x10000, err::kEInvalidArg},  // PKCS_7_ASN_ENCODING alone
      {0x10001, err::kSuccess},      // X509_ASN_ENCODING | PKCS_7_ASN_ENCODING
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    // The same preset as in the malformed cases, so both a failure and a success must overwrite
    // the context.
    CertContext context = static_cast<CertContext>(1);
    EXPECT_EQ(env().stores().CreateCertificateContext(c.encoding, der.data(), der.size(), context), c.expected);
    // The context is None exactly when the call fails.
    EXPECT_EQ(context == CertContext::None, c.expected != err::kSuccess);
    // On success the context is freed; otherwise None is passed, which the port must also accept.
    // Either way the free must answer success.
    EXPECT_EQ(env().stores().FreeCertificateContext(c.expected == err::kSuccess ? context : CertContext::None),
              err::kSuccess);
  }
}

TEST_P(CertStoresContract, AddNewRefusesACopyAndReplaceTakesIt) {
  const Bytes der = MakeCertificateDer(kSerial, "contract");
  const std::u16string store = env().StoreName();
  CertStoresCase run(env());
  const CertContext context = run.Create(der);
  ASSERT_NE(context, CertContext::None);
  // The environment's own store is empty at the start, so the thumbprints seen below come from
  // this test alone.
  EXPECT_EQ(env().Thumbprints(store), std::vector<std::string>{});

  EXPECT_EQ(run.AddInOwnOpen(store, context, cert::kAddNew), err::kSuccess);
  EXPECT_EQ(env().Thumbprints(store), std::vector<std::string>{Sha1UpperHex(der)});
  EXPECT_EQ(run.AddInOwnOpen(store, context, cert::kAddNew), err::kCryptExists);
  // Another context of the same bytes is the same certificate.
  EXPECT_EQ(run.AddInOwnOpen(store, run.Create(der), cert::kAddNew), err::kCryptExists);
  // Replacing the certificate already held succeeds and still leaves exactly one thumbprint, not
  // two.
  EXPECT_EQ(run.AddInOwnOpen(store, context, cert::kAddReplaceExisting), err::kSuccess);
  EXPECT_EQ(env().Thumbprints(store), std::vector<std::string>{Sha1UpperHex(der)});
}

TEST_P(CertStoresContract, StoreNamesHaveNoCase) {
  const Bytes der = MakeCertificateDer(kSerial, "contract");
  const std::u16string store = env().StoreName();
  std::u16string upper = store;
  // Upper-cases only ASCII a to z by subtracting 0x20, so u'r' (0x72) becomes u'R' (0x52); every
  // other character is left unchanged.
  for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  CertStoresCase run(env());
  const CertContext context = run.Create(der);
  ASSERT_NE(context, CertContext::None);
  EXPECT_EQ(run.AddInOwnOpen(store, context, cert::kAddNew), err::kSuccess);
  // kCryptExists under the upper-case name shows that both spellings open one and the same store.
  EXPECT_EQ(run.AddInOwnOpen(upper, context, cert::kAddNew), err::kCryptExists);
}

TEST_P(CertStoresContract, DifferentCertificatesLiveSideBySide) {
  const Bytes first = MakeCertificateDer(kSerial, "contract one");
  const Bytes second = MakeCertificateDer({0x02}, "contract two");
  const std::u16string store = env().StoreName();
  CertStoresCase run(env());
  EXPECT_EQ(run.AddInOwnOpen(store, run.Create(first), cert::kAddNew), err::kSuccess);
  EXPECT_EQ(run.AddInOwnOpen(store, run.Create(second), cert::kAddNew), err::kSuccess);
  std::vector<std::string> expected = {Sha1UpperHex(first), Sha1UpperHex(second)};
  // Thumbprints answers in sorted order, so the expected list is sorted too.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(env().Thumbprints(store), expected);
}

// A .der file saved with a line end after the certificate: the context keeps the
// bytes it was given, so the thumbprint covers the line end too, and the file
// is another certificate than the same one without it.
TEST_P(CertStoresContract, BytesAfterTheCertificateBelongToItsThumbprint) {
  const Bytes der = MakeCertificateDer(kSerial, "contract");
  Bytes withNewline = der;
  withNewline.push_back('\n');
  Bytes withCrLf = der;
  withCrLf.insert(withCrLf.end(), {'\r', '\n'});
  const std::u16string store = env().StoreName();
  CertStoresCase run(env());
  const CertContext trailing = run.Create(withNewline);
  ASSERT_NE(trailing, CertContext::None);
  EXPECT_EQ(run.AddInOwnOpen(store, trailing, cert::kAddNew), err::kSuccess);
  EXPECT_EQ(env().Thumbprints(store), std::vector<std::string>{Sha1UpperHex(withNewline)});

  // The plain DER has a different thumbprint, so it is added as a certificate of its own beside
  // the copy with the line end.
  EXPECT_EQ(run.AddInOwnOpen(store, run.Create(der), cert::kAddNew), err::kSuccess);
  EXPECT_EQ(run.AddInOwnOpen(store, run.Create(withCrLf), cert::kAddNew), err::kSuccess);
  // A second context of the same trailing bytes is the same certificate, so the store refuses it.
  EXPECT_EQ(run.AddInOwnOpen(store, run.Create(withNewline), cert::kAddNew), err::kCryptExists);
  // The store holds three certificates: the plain DER, the copy with LF and the copy with CR LF.
  std::vector<std::string> expected = {Sha1UpperHex(der), Sha1UpperHex(withNewline), Sha1UpperHex(withCrLf)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(env().Thumbprints(store), expected);
}

TEST_P(CertStoresContract, NullHandlesAreAcceptedOnRelease) {
  // Releasing None must answer success for both a context and a store.
  EXPECT_EQ(env().stores().FreeCertificateContext(CertContext::None), err::kSuccess);
  EXPECT_EQ(env().stores().CloseStore(CertStore::None, 0), err::kSuccess);
}

// Adding to the current user's Root store asks the user to confirm; a refusal
// fails the add and leaves the store as it was.
TEST_P(CertStoresContract, ARefusedRootConfirmationCancelsTheAdd) {
  // Skips the test when the environment cannot play a refusal, because there the confirmation
  // waits for a person.
  if (!env().RefuseUserRootConfirmation()) GTEST_SKIP() << "the confirmation is answered by a person here";
  const Bytes der = MakeCertificateDer(kSerial, "contract root");
  CertStoresCase run(env());
  const CertContext context = run.Create(der);
  ASSERT_NE(context, CertContext::None);
  EXPECT_EQ(run.AddInOwnOpen(u"Root", context, cert::kAddNew), err::kCancelled);
  // An upper-case store name with replace is also cancelled, so neither the case of the name nor
  // the disposition gets past the confirmation.
  EXPECT_EQ(run.AddInOwnOpen(u"ROOT", context, cert::kAddReplaceExisting), err::kCancelled);
  // The check expects the Root store to hold nothing at all, not only to lack this certificate.
  EXPECT_EQ(env().Thumbprints(u"Root"), std::vector<std::string>{});
  // Other stores ask nothing.
  EXPECT_EQ(run.AddInOwnOpen(env().StoreName(), context, cert::kAddNew), err::kSuccess);
}

}  // namespace

// Lets a test program that has no implementation of this port leave the suite uninstantiated
// without gtest reporting an error.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CertStoresContract);

}  // namespace contract
