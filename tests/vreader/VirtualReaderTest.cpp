// The virtual readers in a private pcscd, seen through plain pcsc-lite client calls
// as the card environment helper makes them: the maker's reader with its identifier,
// texts, channel id and control answers, a reader of another make, and a card that
// is taken out and put back while pcscd runs.
#include <PCSC/reader.h>
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PrivatePcscd.h"

namespace {

using vreader::Bytes;
using vreader::Hex;
using vreader::kIdentifier;
using vreader::kMakerAtr;
using vreader::kMakerReader;
using vreader::kOtherAtr;
using vreader::kOtherReader;

// The same tags the driver answers from the identifier and vendor-text keys of its settings file.
constexpr DWORD kAttrIdentifier = 0x0007AA04;
constexpr DWORD kAttrVendorText = 0x0007AA05;

// The private pcscd and its two readers, for the whole program.
class VirtualReaderTest : public ::testing::Test {
 protected:
  // Started once for the suite; a failure is kept in startError_ and reported by each test's SetUp
  // instead of aborting here.
  static void SetUpTestSuite() { startError_ = pcscd_.Start(); }
  static void TearDownTestSuite() { EXPECT_TRUE(pcscd_.Stop()) << "pcscd did not end cleanly"; }

  void SetUp() override {
    ASSERT_TRUE(startError_.empty()) << startError_;
    // Each test gets its own context, and TearDown releases it only if it was established.
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_), SCARD_S_SUCCESS);
  }

  void TearDown() override {
    if (context_ != 0) SCardReleaseContext(context_);
  }

 public:
  // What the helper reads: a 16-byte buffer for the vendor attributes.
  LONG GetAttrib(SCARDHANDLE card, DWORD attr, Bytes& value, DWORD size = 16) {
    // The buffer is zeroed at the requested size. On success it shrinks to the length pcsc-lite
    // reports, and on failure it is emptied, so no value from an earlier call is left behind.
    value.assign(size, 0);
    DWORD length = size;
    const LONG rc = SCardGetAttrib(card, attr, value.data(), &length);
    value.resize(rc == SCARD_S_SUCCESS ? length : 0);
    return rc;
  }

  // What the helper sends: 600 zero bytes in, 600 bytes out.
  LONG Control(SCARDHANDLE card, DWORD code, std::string& text) {
    Bytes in(600, 0), out(600, 0);
    DWORD returned = 600;
    // The 600 input bytes are zeros, and the driver ignores the input and answers from its control
    // text.
    const LONG rc = SCardControl(card, code, in.data(), in.size(), out.data(), out.size(), &returned);
    // The returned bytes are kept as is, including the terminating zero the driver adds when it
    // fits.
    text = rc == SCARD_S_SUCCESS ? std::string(reinterpret_cast<const char*>(out.data()), returned) : "";
    return rc;
  }

  static vreader::PrivatePcscd pcscd_;
  static std::string startError_;
  SCARDCONTEXT context_ = 0;
};

vreader::PrivatePcscd VirtualReaderTest::pcscd_;
std::string VirtualReaderTest::startError_;

TEST_F(VirtualReaderTest, ListsBothReadersWithTheMakersSecond) {
  // SCARD_AUTOALLOCATE makes pcsc-lite allocate the list; the pointer comes back through the char*
  // cast and must be freed with SCardFreeMemory.
  DWORD size = SCARD_AUTOALLOCATE;
  char* list = nullptr;
  ASSERT_EQ(SCardListReaders(context_, nullptr, reinterpret_cast<char*>(&list), &size), SCARD_S_SUCCESS);
  std::vector<std::string> names;
  // The list is names separated by zero bytes and ended by an empty name, so each step skips the
  // name just added plus its terminator.
  for (const char* p = list; *p != '\0'; p += names.back().size() + 1) names.emplace_back(p);
  SCardFreeMemory(context_, list);
  EXPECT_EQ(names, (std::vector<std::string>{kOtherReader, kMakerReader}));
}

TEST_F(VirtualReaderTest, MakersReaderAnswersAttributesAndControlCodes) {
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  // A shared connection needs the card present; T=1 is requested because the ATR offers it.
  ASSERT_EQ(SCardConnect(context_, kMakerReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol),
            SCARD_S_SUCCESS);
  EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));

  Bytes value;
  EXPECT_EQ(GetAttrib(card, kAttrIdentifier, value), SCARD_S_SUCCESS);
  EXPECT_EQ(value, kIdentifier);
  EXPECT_EQ(GetAttrib(card, kAttrVendorText, value), SCARD_S_SUCCESS);
  // The length is 8: "VKL 2.1" has 7 characters, and with 16 bytes of room the driver adds the
  // terminating zero.
  EXPECT_EQ(std::string(value.begin(), value.end()), std::string("VKL 2.1", 8));
  EXPECT_EQ(GetAttrib(card, SCARD_ATTR_VENDOR_NAME, value), SCARD_S_SUCCESS);
  // "TOVAK eG" has 8 characters plus the zero, which gives 9.
  EXPECT_EQ(std::string(value.begin(), value.end()), std::string("TOVAK eG", 9));
  // A buffer one byte short of the identifier is refused, not cut.
  EXPECT_EQ(GetAttrib(card, kAttrIdentifier, value, 15), SCARD_E_INSUFFICIENT_BUFFER);

  EXPECT_EQ(GetAttrib(card, SCARD_ATTR_CHANNEL_ID, value, 4), SCARD_S_SUCCESS);
  ASSERT_EQ(value.size(), 4u);
  // The DWORD is rebuilt little-endian, the order the driver sends, so bytes 00 D2 F0 00 give
  // 0x00F0D200. The cast keeps the top byte's shift unsigned.
  const uint32_t channel = value[0] | value[1] << 8 | value[2] << 16 | static_cast<uint32_t>(value[3]) << 24;
  EXPECT_EQ(channel, 0x00F0D200u);
  // 0x00F0D200 & 0x00F0D000 = 0x00F0D000.
  EXPECT_EQ(channel & 0x00F0D000u, 0x00F0D000u) << "the maker's marker bits";

  std::string text;
  EXPECT_EQ(Control(card, SCARD_CTL_CODE(2051), text), SCARD_S_SUCCESS);
  // 14 characters plus the zero fit easily in the 600-byte buffer, which gives 15.
  EXPECT_EQ(text, std::string("Firmware 2.1.0", 15));
  EXPECT_EQ(Control(card, SCARD_CTL_CODE(2052), text), SCARD_S_SUCCESS);
  EXPECT_EQ(text, std::string("Treiber 5.4.3", 14));
  // There is no control-2053 key in the settings, so the driver refuses this code.
  EXPECT_NE(Control(card, SCARD_CTL_CODE(2053), text), SCARD_S_SUCCESS);

  EXPECT_EQ(GetAttrib(card, SCARD_ATTR_ATR_STRING, value, 36), SCARD_S_SUCCESS);
  EXPECT_EQ(value, kMakerAtr);

  const unsigned char apdu[] = {0x00, 0xA4, 0x04, 0x00, 0x00};
  unsigned char response[258] = {};
  DWORD length = sizeof response;
  EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, apdu, sizeof apdu, nullptr, response, &length), SCARD_S_SUCCESS);
  // The virtual card answers every command with 6D 00.
  EXPECT_EQ(Bytes(response, response + length), (Bytes{0x6D, 0x00}));

  EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
}

TEST_F(VirtualReaderTest, ReaderOfAnotherMakeHasOnlyItsCard) {
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  ASSERT_EQ(SCardConnect(context_, kOtherReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol),
            SCARD_S_SUCCESS);
  Bytes value;
  EXPECT_EQ(GetAttrib(card, SCARD_ATTR_ATR_STRING, value, 36), SCARD_S_SUCCESS);
  EXPECT_EQ(value, kOtherAtr);
  // The other reader's settings hold only an ATR, so every vendor attribute and both control codes
  // below must fail.
  const struct {
    DWORD attr;
    const char* what;
  } unknown[] = {{kAttrIdentifier, "identifier"},
                 {kAttrVendorText, "vendor text"},
                 {SCARD_ATTR_CHANNEL_ID, "channel id"},
                 {SCARD_ATTR_VENDOR_NAME, "vendor name"}};
  for (const auto& c : unknown) EXPECT_NE(GetAttrib(card, c.attr, value), SCARD_S_SUCCESS) << c.what;
  std::string text;
  EXPECT_NE(Control(card, SCARD_CTL_CODE(2051), text), SCARD_S_SUCCESS);
  EXPECT_NE(Control(card, SCARD_CTL_CODE(2052), text), SCARD_S_SUCCESS);
  EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
}

TEST_F(VirtualReaderTest, CardTakenOutThenDirectConnectionWithoutAtrThenPutBack) {
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  ASSERT_EQ(SCardConnect(context_, kMakerReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol),
            SCARD_S_SUCCESS);

  // Put back whatever happens below, for the tests after this one.
  struct PutBack {
    ~PutBack() { EXPECT_TRUE(pcscd_.SetCardIn(true)) << "card not seen again"; }
  } putBack;
  // The guard is set up before the removal, so its destructor puts the card back even when an
  // ASSERT below returns early.
  ASSERT_TRUE(pcscd_.SetCardIn(false)) << "removal not seen by pcscd";

  // The open connection learns that its card is gone.
  const unsigned char apdu[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
  unsigned char response[258] = {};
  DWORD length = sizeof response;
  // The handle opened while the card was in now reports it as removed.
  EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, apdu, sizeof apdu, nullptr, response, &length), SCARD_W_REMOVED_CARD);
  SCardDisconnect(card, SCARD_LEAVE_CARD);

  // No shared connection without a card; a direct one still reaches the reader.
  EXPECT_EQ(SCardConnect(context_, kMakerReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol),
            SCARD_E_NO_SMARTCARD);
  // A direct share with no protocol reaches the reader itself, not the card; identifier and
  // control texts do not depend on the card, so they still answer.
  ASSERT_EQ(SCardConnect(context_, kMakerReader, SCARD_SHARE_DIRECT, 0, &card, &protocol), SCARD_S_SUCCESS);
  Bytes value;
  // The driver answers the ATR only while the card is present and powered.
  EXPECT_NE(GetAttrib(card, SCARD_ATTR_ATR_STRING, value, 36), SCARD_S_SUCCESS) << "ATR " << Hex(value);
  EXPECT_EQ(GetAttrib(card, kAttrIdentifier, value), SCARD_S_SUCCESS);
  EXPECT_EQ(value, kIdentifier);
  std::string text;
  EXPECT_EQ(Control(card, SCARD_CTL_CODE(2051), text), SCARD_S_SUCCESS);
  EXPECT_EQ(text, std::string("Firmware 2.1.0", 15));
  EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);

  // Back in the reader: a shared connection and the ATR again.
  ASSERT_TRUE(pcscd_.SetCardIn(true)) << "card not seen again";
  // SetCardIn waited until pcscd saw the card, so this shared connect can power it again.
  ASSERT_EQ(SCardConnect(context_, kMakerReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol),
            SCARD_S_SUCCESS);
  EXPECT_EQ(GetAttrib(card, SCARD_ATTR_ATR_STRING, value, 36), SCARD_S_SUCCESS);
  EXPECT_EQ(value, kMakerAtr);
  EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
}

}  // namespace
