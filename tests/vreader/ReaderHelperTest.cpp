// The card helper's look at the readers through the host build's smart-card adapter
// against a real pcscd with the virtual readers: the maker's reader found behind a
// reader of another make, both details records as pcsc-lite delivers them, and the
// maker's reader with its card taken out.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PrivatePcscd.h"
#include "ZAMO_HelperLib.h"
#include "platform/Ports.h"
#include "platform/SmartCards.h"

namespace {

using vreader::Bytes;
using ZAMO_Helper::DeviceTypeDetails;

// The names as Windows gives them, which the adapter makes of pcsc-lite's.
const std::u16string kMaker = u"TOVAK Virtueller Kartenleser 0";
const std::u16string kOther = u"Muster Kartenleser 0";

std::string N(const std::u16string& s) { return std::string(s.begin(), s.end()); }
Bytes AtrOf(const DeviceTypeDetails& d) { return Bytes(d.Atr, d.Atr + d.AtrLength); }

class ReaderHelperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An empty simulated machine: the helper's tracing looks for its library there.
    char pattern[] = "/tmp/readerhelper-machine-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) {
      machine_ = pattern;
      ::setenv("SIMWIN_MACHINE", pattern, 1);
    }
    startError_ = pcscd_.Start();
  }
  static void TearDownTestSuite() {
    EXPECT_TRUE(pcscd_.Stop()) << "pcscd did not end cleanly";
    std::error_code ec;
    if (!machine_.empty()) std::filesystem::remove_all(machine_, ec);
  }
  void SetUp() override { ASSERT_TRUE(startError_.empty()) << startError_; }

  static vreader::PrivatePcscd pcscd_;
  static std::string startError_;
  static std::string machine_;
};

vreader::PrivatePcscd ReaderHelperTest::pcscd_;
std::string ReaderHelperTest::startError_;
std::string ReaderHelperTest::machine_;

TEST_F(ReaderHelperTest, MakersReaderFoundSecondInTheList) {
  auto& cards = platform::Port<platform::SmartCards>();
  platform::ScardContext context = platform::ScardContext::None;
  ASSERT_EQ(cards.EstablishContext(platform::scard::kScopeUser, context), 0u);
  std::vector<std::u16string> readers;
  EXPECT_EQ(cards.ListReaders(context, platform::scard::kAllReaders, readers), 0u);
  cards.ReleaseContext(context);
  EXPECT_EQ(readers, (std::vector<std::u16string>{kOther, kMaker}));
  EXPECT_TRUE(ZAMO_Helper::VH_IsAZamoReaderAvailable());
}

TEST_F(ReaderHelperTest, DetailsRecordsOfBothReaders) {
  DeviceTypeDetails maker;
  ASSERT_TRUE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(kMaker.c_str(), &maker));
  EXPECT_EQ(maker.ReaderName, kMaker);
  EXPECT_EQ(maker.IsZamoReader, 1);
  // Channel id 0x00F0D200: the marker, bit 8 clear, bit 9 set.
  EXPECT_EQ(maker.ChannelFlag8Clear, 1);
  EXPECT_EQ(maker.ChannelFlag9Set, 1);
  EXPECT_EQ(N(maker.VendorAttributeText), "VKL 2.1");
  EXPECT_EQ(N(maker.Control2051Text), "Firmware 2.1.0");
  EXPECT_EQ(N(maker.Control2052Text), "Treiber 5.4.3");
  EXPECT_EQ(N(maker.DeviceTypeText), "not yet implemented");
  EXPECT_EQ(AtrOf(maker), vreader::kMakerAtr);

  DeviceTypeDetails other;
  ASSERT_TRUE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(kOther.c_str(), &other));
  EXPECT_EQ(other.ReaderName, kOther);
  EXPECT_EQ(other.IsZamoReader, 0);
  EXPECT_EQ(other.ChannelFlag8Clear + other.ChannelFlag9Set, 0);
  EXPECT_TRUE(other.VendorAttributeText.empty() && other.Control2051Text.empty() && other.DeviceTypeText.empty());
  EXPECT_EQ(AtrOf(other), vreader::kOtherAtr);

  DeviceTypeDetails unknown;
  unknown.AtrLength = 3;
  EXPECT_FALSE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(u"Kein Kartenleser 0", &unknown));
  EXPECT_EQ(unknown.AtrLength, 3u);
}

TEST_F(ReaderHelperTest, CardTakenOut) {
  ASSERT_TRUE(pcscd_.SetCardIn(false)) << "removal not seen by pcscd";
  struct PutBack {
    ~PutBack() { EXPECT_TRUE(pcscd_.SetCardIn(true)) << "card not seen again"; }
  } putBack;
  // The reader is still there.
  EXPECT_TRUE(ZAMO_Helper::VH_IsAZamoReaderAvailable());
  DeviceTypeDetails d;
  d.AtrLength = 5;
  const bool filled = ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(kMaker.c_str(), &d);
  ASSERT_TRUE(filled);
  EXPECT_EQ(d.IsZamoReader, 1) << "the reader answers without its card";
  EXPECT_EQ(N(d.Control2051Text), "Firmware 2.1.0");
  EXPECT_EQ(d.AtrLength, 0u);
}

}  // namespace
