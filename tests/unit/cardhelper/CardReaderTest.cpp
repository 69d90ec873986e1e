// The card readers as the helper sees them through a scripted smart-card service:
// the reader-name rule, the search for the maker's reader, and the details record
// of one reader with the connection fallback, vendor attributes, channel flags and control texts.
// Every context and connection is given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FakeMachine.h"
#include "ZAMO_HelperLib.h"
#include "text/Text.h"

namespace {

using testsupport::FakeMachine;
using testsupport::TraceLine;
using ZAMO_Helper::DeviceTypeDetails;
using ZAMO_Helper::DeviceTypeDetailsA;
using Op = testsupport::FakeSmartCards::Op;
using Bytes = std::vector<std::uint8_t>;
namespace err = platform::err;
namespace scard = platform::scard;

// Trace category under which the helper writes its messages; every expected trace line in these
// tests carries it.
constexpr char kCategory[] = "ZAMO.Help.Lib";
// Base name for the reader-name rule; the first test builds accepted and rejected names by adding
// suffixes to it.
const std::u16string kBase = u"TOVAK Virtueller Kartenleser";
// Base plus " 0", which the name rule accepts, so the helper treats a reader with this name as the
// maker's.
const std::u16string kMakerReader = kBase + u" 0";
// Reply to attribute 0x0007AA04; only these exact 16 bytes mark the maker's reader, since a
// different value or its first 15 bytes leave IsZamoReader at 0.
const Bytes kIdentifier = {0x79, 0x2A, 0x20, 0xF7, 0x41, 0x05, 0x70, 0x49,
                           0xA8, 0xF8, 0x04, 0xB5, 0xBE, 0xDD, 0xAD, 0x64};
// ATR of the card in the maker's reader, compared whole against the record through AtrOf.
const Bytes kAtr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                    0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};
// Control codes whose replies land in Control2051Text and Control2052Text; the recorded calls show
// 0x0031200C sent before 0x00312010.
constexpr std::uint32_t kControl2051 = 0x0031200C;
constexpr std::uint32_t kControl2052 = 0x00312010;

// Narrows a wide name or text with text::WideToAnsi, so gtest can compare it with narrow literals
// and print it on failure.
std::string N(const std::u16string& s) { return text::WideToAnsi(s); }
// Builds a reply as the driver sends it: Text("VKL 2.1") gives 8 bytes with the trailing zero, and
// terminated = false leaves the zero off for the unterminated row.
Bytes Text(const std::string& s, bool terminated = true) {
  Bytes out(s.begin(), s.end());
  if (terminated) out.push_back(0);
  return out;
}
// Little-endian encoding, lowest byte first: 0x00F0D200 becomes {0x00, 0xD2, 0xF0, 0x00}.
Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
// Copies only the first AtrLength bytes of the record's ATR, so a record with AtrLength 0 gives an
// empty vector.
Bytes AtrOf(const DeviceTypeDetails& d) { return Bytes(d.Atr, d.Atr + d.AtrLength); }

// Fake machine for one test or row; tests that loop declare it inside the loop, so its destructor
// checks run after each row.
struct Machine : FakeMachine {
  // Resets the helper's trace category through its test hook before the helper is called on this
  // machine.
  Machine() { ZAMO_Helper::ResetHelperTraceCategoryForTests(); }
  ~Machine() {
    // These checks run as the machine goes out of scope, after every helper call in its scope has
    // returned.
    EXPECT_EQ(smartCards.openContexts(), 0) << "a context was left open";
    EXPECT_EQ(smartCards.openHandles(), 0) << "a connection was left open";
    EXPECT_EQ(smartCards.abandonedHandles(), 0) << "a connection ended without a disconnect";
  }
  // The maker's reader as its driver answers, with a card in it.
  testsupport::FakeSmartCards::Reader& AddMakerReader(const std::u16string& name, std::uint32_t channel) {
    // Attribute replies are keyed by attribute id: the identifier makes the helper treat the
    // reader as the maker's, and 0x0007AA05 supplies VendorAttributeText.
    auto& r = smartCards.AddReaderWithCard(name, kAtr);
    r.attributes[0x0007AA04] = kIdentifier;
    r.attributes[0x0007AA05] = Text("VKL 2.1");
    // Channel id as four little-endian bytes; the channel-flag test derives both flags from this
    // value.
    r.attributes[scard::kAttrChannelId] = Le32(channel);
    r.controls[kControl2051] = Text("Firmware 2.1.0");
    r.controls[kControl2052] = Text("Treiber 5.4.3");
    return r;
  }
  // Drops the entry and exit markers starting with "---> " or "<--- " and keeps the helper's own
  // messages; rfind with position 0 matches the prefix only at the start.
  std::vector<TraceLine> Lines() const {
    std::vector<TraceLine> out;
    for (const auto& l : trace.lines())
      if (l.text.rfind("---> ", 0) != 0 && l.text.rfind("<--- ", 0) != 0) out.push_back(l);
    return out;
  }
  // Each recorded service call becomes its operation name, with ":detail" added when there is one,
  // e.g. "GetAttrib:0x0007AA04" or plain "EstablishContext".
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& c : smartCards.faults.calls) {
      std::string s = OpName(c.op);
      if (!c.detail.empty()) s += ":" + c.detail;
      out.push_back(s);
    }
    return out;
  }
};

// The rows fit an exclusive range between base + " " and base + "X" in code-unit order: the
// lowercase name and "Kartenleses" sort above the upper bound, while the shorter names sort below
// the lower bound.
TEST(CardReaders, ZamoReaderNameBoundaries) {
  struct Row {
    std::u16string name;
    bool accepted;
  };
  const Row rows[] = {
      {kBase, false},
      {kBase + u" ", false},
      {kBase + u" 0", true},
      {kBase + u" 17", true},
      {kBase + u"  ", true},  // longer than base + " ", so greater
      {kBase + u"0", true},   // '0' lies between ' ' and 'X'
      {kBase + u"W", true},
      {kBase + u"X", false},
      {kBase + u"X 0", false},
      {kBase + u"\u00e4", false},  // above 'X'
      {u"tovak virtueller kartenleser 0", false},
      {u"TOVAK Virtueller Kartenleses 0", false},
      {u"TOVAK Virtueller", false},
      {u"", false},
  };
  for (const auto& row : rows) {
    // The narrowed name is printed so a failing row can be identified.
    EXPECT_EQ(ZAMO_Helper::IsZamoReaderName(row.name.c_str()), row.accepted) << N(row.name);
  }
  EXPECT_FALSE(ZAMO_Helper::IsZamoReaderName(nullptr));
}

TEST(CardReaders, ZamoReaderAvailable) {
  // Message the helper traces at level 8 when it finds a reader of the maker; every other row
  // expects no message.
  const std::string found = "ZAMO_Helper::VH_IsAZamoReaderAvailable::ZamoReader ist vorhanden";
  struct Row {
    const char* name;
    std::vector<std::u16string> readers;
    bool serviceRunning;
    Op failing;
    platform::Error error;
    bool expected;
  };
  // Op::Disconnect with error 0 only fills the row: no fault is planned unless the error is
  // non-zero.
  const Row rows[] = {
      {"maker's reader second", {u"Muster Kartenleser 0", kMakerReader, kBase + u" 1"}, true, Op::Disconnect, 0, true},
      {"maker's reader alone", {kBase + u" 3"}, true, Op::Disconnect, 0, true},
      {"only the bare base name", {kBase, u"Muster Kartenleser 0"}, true, Op::Disconnect, 0, false},
      {"no reader at all", {}, true, Op::Disconnect, 0, false},
      {"service not running", {kMakerReader}, false, Op::Disconnect, 0, false},
      {"reader list fails", {kMakerReader}, true, Op::ListReaders, err::kScardNoService, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m;
    m.smartCards.serviceRunning = row.serviceRunning;
    for (const auto& r : row.readers) m.smartCards.AddReader(r);
    // Plans the failure of the named operation, here the reader list, so the helper must answer
    // false.
    if (row.error != 0) m.smartCards.faults.Fail(row.failing, row.error);
    EXPECT_EQ(ZAMO_Helper::VH_IsAZamoReaderAvailable(), row.expected);
    std::vector<TraceLine> lines;
    // Only rows that find the maker's reader expect the single level-8 line.
    if (row.expected) lines.push_back({8, kCategory, found});
    EXPECT_EQ(m.Lines(), lines);
    // One line even with a second reader of the maker: the walk stops at the first.
    const auto& trace = m.trace.lines();
    // Entry and exit markers are always present, so at least two lines; the first is the entry
    // marker at level 16.
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace.front().text,
              "---> Beginn: ZAMO_Helper::VH_IsAZamoReaderAvailable (1595) Treiber\\ZAMO\\ZAMO_HelperLib\\ZAMO_HelperLib");
    EXPECT_EQ(trace.front().level, 16);
  }
}

// Another make's reader is present too, but the recorded calls show that only the named reader
// gets a Connect.
TEST(CardReaders, DetailsOfTheMakersReader) {
  Machine m;
  m.smartCards.AddReaderWithCard(u"Muster Kartenleser 0", {0x3B, 0x11});
  m.AddMakerReader(kMakerReader, 0x00F0D200);
  DeviceTypeDetails d;
  ASSERT_TRUE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(kMakerReader.c_str(), &d));
  EXPECT_EQ(d.ReaderName, kMakerReader);
  EXPECT_EQ(d.IsZamoReader, 1);
  EXPECT_EQ(d.ChannelFlag8Clear, 1);
  EXPECT_EQ(d.ChannelFlag9Set, 1);
  EXPECT_EQ(N(d.DeviceTypeText), "not yet implemented");
  EXPECT_EQ(N(d.VendorAttributeText), "VKL 2.1");
  EXPECT_EQ(N(d.Control2051Text), "Firmware 2.1.0");
  EXPECT_EQ(N(d.Control2052Text), "Treiber 5.4.3");
  EXPECT_EQ(AtrOf(d), kAtr);
  // The shared connection succeeded, so the helper made no direct-connection attempt.
  EXPECT_EQ(m.smartCards.connectModes, std::vector<std::uint32_t>{scard::kShareShared});
  // The driver gets 600 zero bytes with each control code, 2051 first.
  EXPECT_EQ(m.smartCards.controlInputs, std::vector<Bytes>(2, Bytes(600, 0)));
  // Fixed order: identifier, channel id, vendor text, both controls, then the ATR, and only then
  // Disconnect and ReleaseContext.
  EXPECT_EQ(m.Calls(), (std::vector<std::string>{
                           "EstablishContext", "Connect:TOVAK Virtueller Kartenleser 0", "GetAttrib:0x0007AA04",
                           "GetAttrib:0x00020110", "GetAttrib:0x0007AA05", "Control:0x0031200C",
                           "Control:0x00312010", "GetAttrib:0x00090303", "Disconnect", "ReleaseContext"}));
  // A successful read writes no messages beyond the entry and exit markers.
  EXPECT_TRUE(m.Lines().empty());
}

// The rows agree with this rule: the flags count only when all bits of 0x00F0D000 are set; then
// flag8Clear is 1 if bit 0x100 is clear and flag9Set is 1 if bit 0x200 is set. Example: 0x00F0D300
// has the marker and both bits, so it gives 0 and 1.
TEST(CardReaders, ChannelFlagsNeedTheMarker) {
  struct Row {
    std::uint32_t channel;
    std::uint8_t flag8Clear, flag9Set;
  };
  const Row rows[] = {
      {0x00F0D100, 0, 0}, {0x00F0D200, 1, 1}, {0x00F0D300, 0, 1}, {0x00F0D000, 1, 0},
      {0x0020D000, 0, 0}, {0x00F0C200, 0, 0}, {0x00000000, 0, 0}, {0xFFFFFFFF, 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.channel);
    Machine m;
    m.AddMakerReader(kMakerReader, row.channel);
    DeviceTypeDetails d;
    ASSERT_TRUE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(kMakerReader.c_str(), &d));
    EXPECT_EQ(d.ChannelFlag8Clear, row.flag8Clear);
    EXPECT_EQ(d.ChannelFlag9Set, row.flag9Set);
  }
}

// The channel id 0x00F0D200 would give both flags 1 on the maker's reader, yet here both stay 0
// and no control call is made.
TEST(CardReaders, ReaderOfAnotherMakeGivesNameAndAtrOnly) {
  struct Row {
    const char* name;
    Bytes identifier;  // empty: the attribute is unknown to the reader
  };
  const Row rows[] = {
      {"no identifier attribute", {}},
      {"another identifier", Bytes(16, 0x11)},
      {"the maker's identifier cut short", Bytes(kIdentifier.begin(), kIdentifier.begin() + 15)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m;
    auto& r = m.smartCards.AddReaderWithCard(u"Muster Kartenleser 0", {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80});
    // An empty identifier leaves the attribute unset, so the reader reports it as unknown.
    if (!row.identifier.empty()) r.attributes[0x0007AA04] = row.identifier;
    r.attributes[scard::kAttrChannelId] = Le32(0x00F0D200);
    // Would appear in Control2051Text if the helper asked, so the empty text shows the control is
    // skipped.
    r.controls[kControl2051] = Text("nie gefragt");
    DeviceTypeDetails d;
    ASSERT_TRUE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(u"Muster Kartenleser 0", &d));
    EXPECT_EQ(N(d.ReaderName), "Muster Kartenleser 0");
    EXPECT_EQ(AtrOf(d), (Bytes{0x3B, 0x81, 0x80, 0x01, 0x80, 0x80}));
    EXPECT_EQ(d.IsZamoReader, 0);
    EXPECT_EQ(d.ChannelFlag8Clear + d.ChannelFlag9Set, 0);
    EXPECT_TRUE(d.DeviceTypeText.empty() && d.VendorAttributeText.empty() && d.Control2051Text.empty() &&
                d.Control2052Text.empty());
    EXPECT_TRUE(m.smartCards.controlInputs.empty());
  }
}

TEST(CardReaders, RemovedCardFallsBackToTheDirectConnection) {
  // Taken out since the service last looked, or no card at all: Windows answers
  // both with SCARD_W_REMOVED_CARD.
  for (const bool justRemoved : {true, false}) {
    // Both cases make the shared connection fail with the removed-card error, which the fake turns
    // into the direct-connection retry.
    SCOPED_TRACE(justRemoved ? "card just taken out" : "empty reader");
    Machine m;
    auto& r = m.AddMakerReader(kMakerReader, 0x00F0D100);
    r.removed = justRemoved;
    r.cardPresent = justRemoved;
    DeviceTypeDetails d;
    ASSERT_TRUE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(kMakerReader.c_str(), &d));
    // Shared first, then direct after the removed-card error.
    EXPECT_EQ(m.smartCards.connectModes, (std::vector<std::uint32_t>{scard::kShareShared, scard::kShareDirect}));
    // The direct connection gives no ATR here, yet the identifier and control replies still
    // arrive.
    EXPECT_EQ(d.AtrLength, 0u);
    EXPECT_EQ(d.IsZamoReader, 1);  // the reader answers without its card
    EXPECT_EQ(N(d.Control2051Text), "Firmware 2.1.0");
  }
}

TEST(CardReaders, ReaderThatCannotBeConnectedLeavesTheRecordAlone) {
  struct Row {
    const char* name;
    bool cardPresent;
    // Passed to Fail together with times, so that many connection attempts in a row fail.
    platform::Error error;  // planned for the next `times` connections; 0: none
    int times;
    std::vector<std::uint32_t> modes;
  };
  const Row rows[] = {
      {"removed card, direct connection refused too", true, err::kScardRemovedCard, 2,
       {scard::kShareShared, scard::kShareDirect}},
      {"another error is not retried", true, err::kScardSharingViolation, 1, {scard::kShareShared}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m;
    auto& r = m.AddMakerReader(kMakerReader, 0x00F0D200);
    r.cardPresent = row.cardPresent;
    if (row.error != 0) m.smartCards.faults.Fail(Op::Connect, row.error, row.times);
    DeviceTypeDetails d;
    // Preset values reveal any write, since a failed wide call must leave both untouched.
    d.ReaderName = u"vorher";
    d.AtrLength = 7;
    EXPECT_FALSE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(kMakerReader.c_str(), &d));
    EXPECT_EQ(N(d.ReaderName), "vorher");
    EXPECT_EQ(d.AtrLength, 7u);
    EXPECT_EQ(m.smartCards.connectModes, row.modes);
  }
  // The narrow operation keeps the name it was given.
  Machine m;
  DeviceTypeDetailsA a;
  // Unlike the wide record, the narrow one is changed by the failed call: the given name is copied
  // and this text is cleared.
  a.Control2051Text = "alt";
  EXPECT_FALSE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderA("Unbekannt 0", &a));
  EXPECT_EQ(a.ReaderName, "Unbekannt 0");
  EXPECT_TRUE(a.Control2051Text.empty());
}

// Each row fails one call once; the helper still returns true, empties only the matching field and
// goes on with the later calls.
TEST(CardReaders, FailedAttributeAndControlCallsLeaveTheirFieldsEmpty) {
  struct Row {
    const char* name;
    Op op;
    std::string detail;
    platform::Error error;
  };
  const Row rows[] = {
      {"channel id", Op::GetAttrib, "0x00020110", err::kScardUnsupportedFeature},
      {"vendor text", Op::GetAttrib, "0x0007AA05", err::kScardInsufficientBuffer},
      {"control 2051", Op::Control, "0x0031200C", err::kScardUnsupportedFeature},
      {"ATR", Op::GetAttrib, "0x00090303", err::kScardNoSmartcard},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m;
    m.AddMakerReader(kMakerReader, 0x00F0D200);
    // The detail narrows the fault to the call with this attribute id or control code, and times 1
    // limits it to that one call.
    m.smartCards.faults.Fail(row.op, row.detail, row.error, 1);
    DeviceTypeDetails d;
    ASSERT_TRUE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(kMakerReader.c_str(), &d));
    const std::string which = row.name;
    // Without the channel id both flags fall to 0; with 0x00F0D200, flag8Clear is 1.
    EXPECT_EQ(d.ChannelFlag8Clear, which == "channel id" ? 0 : 1);
    EXPECT_EQ(N(d.VendorAttributeText), which == "vendor text" ? "" : "VKL 2.1");
    EXPECT_EQ(N(d.Control2051Text), which == "control 2051" ? "" : "Firmware 2.1.0");
    EXPECT_EQ(N(d.Control2052Text), "Treiber 5.4.3");
    EXPECT_EQ(d.AtrLength, which == "ATR" ? 0u : kAtr.size());
  }
}

// Control 2052 keeps its default reply, so only the vendor text and the 2051 text vary per row.
TEST(CardReaders, TextsEndAtTheirFirstZero) {
  struct Row {
    const char* name;
    Bytes vendor, control;
    std::string vendorText, controlText;
  };
  // Sixteen bytes without a zero are kept whole, and each byte above 0x7F is one character that N
  // gives back as the same byte.
  const Row rows[] = {
      {"sixteen bytes without a terminator", Text("0123456789ABCDEF", false), Text("x"), "0123456789ABCDEF", "x"},
      {"a zero inside", Bytes{'V', 'K', 0, 'L'}, Bytes{'a', 0, 'b'}, "VK", "a"},
      {"nothing returned", Bytes{}, Bytes{}, "", ""},
      {"bytes above 0x7F, one character each", Bytes{'K', 0xE4, 'r', 0}, Bytes{0xFC, 0}, "K\xE4r", "\xFC"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m;
    auto& r = m.AddMakerReader(kMakerReader, 0x00F0D200);
    r.attributes[0x0007AA05] = row.vendor;
    r.controls[kControl2051] = row.control;
    DeviceTypeDetails d;
    ASSERT_TRUE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(kMakerReader.c_str(), &d));
    EXPECT_EQ(N(d.VendorAttributeText), row.vendorText);
    EXPECT_EQ(N(d.Control2051Text), row.controlText);
  }
}

// The wide call returns false on a null argument without tracing a message; the narrow call traces
// one level-2 message per null argument it rejects.
TEST(CardReaders, NullArguments) {
  Machine m;
  DeviceTypeDetails d;
  DeviceTypeDetailsA a;
  EXPECT_FALSE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(nullptr, &d));
  EXPECT_FALSE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(kMakerReader.c_str(), nullptr));
  EXPECT_TRUE(m.Lines().empty());
  // With both arguments null only the name message appears, so the name is checked first and the
  // call stops there.
  EXPECT_FALSE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderA(nullptr, nullptr));
  EXPECT_FALSE(ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderA("x", nullptr));
  EXPECT_EQ(m.Lines(), (std::vector<TraceLine>{
                           {2, kCategory, "ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderA::ReaderName == NULL"},
                           {2, kCategory, "ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderA::DeviceTypeStruct == NULL"},
                       }));
  // No argument check reached the smart-card service, not even to open a context.
  EXPECT_TRUE(m.smartCards.faults.calls.empty());
}

}  // namespace
