// The virtual readers in a private pcscd, seen through plain pcsc-lite client calls
// as the card environment helper makes them: the maker's reader with its identifier,
// texts, channel id and control answers, a reader of another make, and a card that
// is taken out and put back while pcscd runs.
#include <PCSC/reader.h>
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

const char* const kMakerReader = "TOVAK Virtueller Kartenleser 00 00";
const char* const kOtherReader = "Muster Kartenleser 00 00";
const Bytes kIdentifier = {0x79, 0x2A, 0x20, 0xF7, 0x41, 0x05, 0x70, 0x49,
                           0xA8, 0xF8, 0x04, 0xB5, 0xBE, 0xDD, 0xAD, 0x64};
// T=0 and T=1 offered, 15 historical bytes.
const Bytes kMakerAtr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                         0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};
// T=0 and T=1 offered, one historical byte.
const Bytes kOtherAtr = {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80};

constexpr DWORD kAttrIdentifier = 0x0007AA04;
constexpr DWORD kAttrVendorText = 0x0007AA05;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The private pcscd and its two readers, for the whole program.
class VirtualReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Short on purpose: the socket path below it must fit a sockaddr_un (108 bytes).
    char pattern[] = "/tmp/vreader-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      startError_ = "cannot create a temporary directory";
      return;
    }
    dir_ = pattern;
    cardFile_ = dir_ / "card-in";
    fs::create_directory(dir_ / "reader.conf.d");
    std::ofstream(dir_ / "tovak.conf") << "# the maker's reader\n"
                                          "identifier = 79 2A 20 F7 41 05 70 49 A8 F8 04 B5 BE DD AD 64\n"
                                          "vendor-text = VKL 2.1\n"
                                          "vendor-name = TOVAK eG\n"
                                          "channel-id = 0x00F0D200\n"
                                          "control-2051 = Firmware 2.1.0\n"
                                          "control-2052 = Treiber 5.4.3\n"
                                          "atr = "
                                       << Hex(kMakerAtr) << "\ncard-file = " << cardFile_.string() << "\n";
    std::ofstream(dir_ / "muster.conf") << "atr = " << Hex(kOtherAtr) << "\n";
    std::ofstream(cardFile_).put('\n');
    // The maker's reader second, as pcscd adds them in the order of the file.
    std::ofstream(dir_ / "reader.conf.d" / "readers")
        << "FRIENDLYNAME \"Muster Kartenleser\"\nDEVICENAME " << (dir_ / "muster.conf").string()
        << "\nLIBPATH " VREADER_OTHER_DRIVER "\n\n"
        << "FRIENDLYNAME \"TOVAK Virtueller Kartenleser\"\nDEVICENAME " << (dir_ / "tovak.conf").string()
        << "\nLIBPATH " VREADER_DRIVER "\n";
    ::setenv("PCSCLITE_CSOCK_NAME", (dir_ / "run" / "pcscd" / "pcscd.comm").c_str(), 1);
    const std::string out = (dir_ / "start.out").string();
    const std::string cmd = std::string("'" PCSCD_PRIVATE_SCRIPT "' start '") + dir_.string() + "' >'" + out + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      startError_ = "the private pcscd did not start (" PCSCD_PRIVATE_SCRIPT "):\n" + ReadFile(out) +
                    "\n(pcscd comes from scripts/install-deps.sh host)";
    }
  }

  static void TearDownTestSuite() {
    if (dir_.empty()) return;
    const std::string cmd = std::string("'" PCSCD_PRIVATE_SCRIPT "' stop '") + dir_.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_FALSE(fs::exists(dir_ / "run")) << "left behind by pcscd";
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void SetUp() override {
    ASSERT_TRUE(startError_.empty()) << startError_;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_), SCARD_S_SUCCESS);
  }

  void TearDown() override {
    if (context_ != 0) SCardReleaseContext(context_);
  }

 public:
  // Waits until pcscd reports the card in or out of the reader.
  bool WaitForCard(const char* reader, bool present) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      SCARD_READERSTATE state{};
      state.szReader = reader;
      state.dwCurrentState = SCARD_STATE_UNAWARE;
      if (SCardGetStatusChange(context_, 0, &state, 1) == SCARD_S_SUCCESS &&
          ((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // What the helper reads: a 16-byte buffer for the vendor attributes.
  LONG GetAttrib(SCARDHANDLE card, DWORD attr, Bytes& value, DWORD size = 16) {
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
    const LONG rc = SCardControl(card, code, in.data(), in.size(), out.data(), out.size(), &returned);
    text = rc == SCARD_S_SUCCESS ? std::string(reinterpret_cast<const char*>(out.data()), returned) : "";
    return rc;
  }

  static fs::path dir_;
  static fs::path cardFile_;
  static std::string startError_;
  SCARDCONTEXT context_ = 0;
};

fs::path VirtualReaderTest::dir_;
fs::path VirtualReaderTest::cardFile_;
std::string VirtualReaderTest::startError_;

TEST_F(VirtualReaderTest, ListsBothReadersWithTheMakersSecond) {
  DWORD size = SCARD_AUTOALLOCATE;
  char* list = nullptr;
  ASSERT_EQ(SCardListReaders(context_, nullptr, reinterpret_cast<char*>(&list), &size), SCARD_S_SUCCESS);
  std::vector<std::string> names;
  for (const char* p = list; *p != '\0'; p += names.back().size() + 1) names.emplace_back(p);
  SCardFreeMemory(context_, list);
  EXPECT_EQ(names, (std::vector<std::string>{kOtherReader, kMakerReader}));
}

TEST_F(VirtualReaderTest, MakersReaderAnswersAttributesAndControlCodes) {
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  ASSERT_EQ(SCardConnect(context_, kMakerReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol),
            SCARD_S_SUCCESS);
  EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));

  Bytes value;
  EXPECT_EQ(GetAttrib(card, kAttrIdentifier, value), SCARD_S_SUCCESS);
  EXPECT_EQ(value, kIdentifier);
  EXPECT_EQ(GetAttrib(card, kAttrVendorText, value), SCARD_S_SUCCESS);
  EXPECT_EQ(std::string(value.begin(), value.end()), std::string("VKL 2.1", 8));
  EXPECT_EQ(GetAttrib(card, SCARD_ATTR_VENDOR_NAME, value), SCARD_S_SUCCESS);
  EXPECT_EQ(std::string(value.begin(), value.end()), std::string("TOVAK eG", 9));
  // A buffer one byte short of the identifier is refused, not cut.
  EXPECT_EQ(GetAttrib(card, kAttrIdentifier, value, 15), SCARD_E_INSUFFICIENT_BUFFER);

  EXPECT_EQ(GetAttrib(card, SCARD_ATTR_CHANNEL_ID, value, 4), SCARD_S_SUCCESS);
  ASSERT_EQ(value.size(), 4u);
  const uint32_t channel = value[0] | value[1] << 8 | value[2] << 16 | static_cast<uint32_t>(value[3]) << 24;
  EXPECT_EQ(channel, 0x00F0D200u);
  EXPECT_EQ(channel & 0x00F0D000u, 0x00F0D000u) << "the maker's marker bits";

  std::string text;
  EXPECT_EQ(Control(card, SCARD_CTL_CODE(2051), text), SCARD_S_SUCCESS);
  EXPECT_EQ(text, std::string("Firmware 2.1.0", 15));
  EXPECT_EQ(Control(card, SCARD_CTL_CODE(2052), text), SCARD_S_SUCCESS);
  EXPECT_EQ(text, std::string("Treiber 5.4.3", 14));
  EXPECT_NE(Control(card, SCARD_CTL_CODE(2053), text), SCARD_S_SUCCESS);

  EXPECT_EQ(GetAttrib(card, SCARD_ATTR_ATR_STRING, value, 36), SCARD_S_SUCCESS);
  EXPECT_EQ(value, kMakerAtr);

  const unsigned char apdu[] = {0x00, 0xA4, 0x04, 0x00, 0x00};
  unsigned char response[258] = {};
  DWORD length = sizeof response;
  EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, apdu, sizeof apdu, nullptr, response, &length), SCARD_S_SUCCESS);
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

  fs::remove(cardFile_);
  // Put back whatever happens below, for the tests after this one.
  struct PutBack {
    VirtualReaderTest* test;
    ~PutBack() {
      std::ofstream(cardFile_).put('\n');
      EXPECT_TRUE(test->WaitForCard(kMakerReader, true)) << "card not seen again";
    }
  } putBack{this};
  ASSERT_TRUE(WaitForCard(kMakerReader, false)) << "removal not seen by pcscd";

  // The open connection learns that its card is gone.
  const unsigned char apdu[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
  unsigned char response[258] = {};
  DWORD length = sizeof response;
  EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, apdu, sizeof apdu, nullptr, response, &length), SCARD_W_REMOVED_CARD);
  SCardDisconnect(card, SCARD_LEAVE_CARD);

  // No shared connection without a card; a direct one still reaches the reader.
  EXPECT_EQ(SCardConnect(context_, kMakerReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol),
            SCARD_E_NO_SMARTCARD);
  ASSERT_EQ(SCardConnect(context_, kMakerReader, SCARD_SHARE_DIRECT, 0, &card, &protocol), SCARD_S_SUCCESS);
  Bytes value;
  EXPECT_NE(GetAttrib(card, SCARD_ATTR_ATR_STRING, value, 36), SCARD_S_SUCCESS) << "ATR " << Hex(value);
  EXPECT_EQ(GetAttrib(card, kAttrIdentifier, value), SCARD_S_SUCCESS);
  EXPECT_EQ(value, kIdentifier);
  std::string text;
  EXPECT_EQ(Control(card, SCARD_CTL_CODE(2051), text), SCARD_S_SUCCESS);
  EXPECT_EQ(text, std::string("Firmware 2.1.0", 15));
  EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);

  // Back in the reader: a shared connection and the ATR again.
  std::ofstream(cardFile_).put('\n');
  ASSERT_TRUE(WaitForCard(kMakerReader, true)) << "card not seen again";
  ASSERT_EQ(SCardConnect(context_, kMakerReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol),
            SCARD_S_SUCCESS);
  EXPECT_EQ(GetAttrib(card, SCARD_ATTR_ATR_STRING, value, 36), SCARD_S_SUCCESS);
  EXPECT_EQ(value, kMakerAtr);
  EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
}

}  // namespace
