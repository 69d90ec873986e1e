// The smart-card fake: its contract, and what tests of the card helper script
// with it (taken-out cards, planned faults, handles left open).
#include <memory>

#include "FakeSmartCards.h"
#include "SmartCardsContract.h"
#include "text/Text.h"

namespace {

namespace err = platform::err;
namespace scard = platform::scard;
using platform::ScardContext;
using platform::ScardHandle;
using testsupport::FakeSmartCards;

// Contract environment over a fake whose service runs. Readers added here go straight into the
// fake's reader list, which HasNoReaders reads back.
class FakeSmartCardsEnv final : public contract::SmartCardsEnv {
 public:
  platform::SmartCards& cards() override { return cards_; }
  bool ServiceRuns() override { return true; }
  bool HasNoReaders() override { return cards_.readers.empty(); }
  bool AddReader(const std::string& name, const std::vector<std::uint8_t>& atr) override {
    // An empty ATR stands for a reader with no card in it, so the contract can ask for either kind
    // through one call.
    if (atr.empty()) {
      cards_.AddReader(text::AnsiToWide(name));
    } else {
      cards_.AddReaderWithCard(text::AnsiToWide(name), atr);
    }
    return true;
  }
  bool AddScriptedReader(const contract::ScriptedReader& scripted) override {
    // AddReader returns the new reader, so the scripted fields are copied onto it after it is
    // added. Card presence follows the ATR alone: a scripted reader with an empty ATR has no card,
    // whatever else is set.
    FakeSmartCards::Reader& reader = cards_.AddReader(text::AnsiToWide(scripted.name));
    reader.cardPresent = !scripted.atr.empty();
    reader.atr = scripted.atr;
    reader.removed = scripted.removed;
    reader.attributes = scripted.attributes;
    reader.controls = scripted.controls;
    return true;
  }

 private:
  FakeSmartCards cards_;
};

// Contract environment over a fake whose service is stopped: AddReader refuses with false, and
// ServiceRuns and HasNoReaders give fixed answers instead of reading the fake.
class StoppedSmartCardsEnv final : public contract::SmartCardsEnv {
 public:
  // The flag is cleared in the constructor, before the contract makes any call through cards().
  StoppedSmartCardsEnv() { cards_.serviceRunning = false; }
  platform::SmartCards& cards() override { return cards_; }
  bool ServiceRuns() override { return false; }
  bool HasNoReaders() override { return true; }
  bool AddReader(const std::string&, const std::vector<std::uint8_t>&) override { return false; }

 private:
  FakeSmartCards cards_;
};

}  // namespace

namespace contract {
// Runs every contract test once per environment; the strings given to MakeImpl are what ImplName
// puts into the test names.
INSTANTIATE_TEST_SUITE_P(Fake, SmartCardsContract,
                         ::testing::Values(MakeImpl<FakeSmartCardsEnv, SmartCardsEnv>("Fake"),
                                           MakeImpl<StoppedSmartCardsEnv, SmartCardsEnv>("FakeWithoutService")),
                         ImplName<SmartCardsEnv>);
}  // namespace contract

namespace {

class FakeSmartCardsTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops the test before its body if the user-scope context cannot be
  // established.
  void SetUp() override { ASSERT_EQ(cards.EstablishContext(scard::kScopeUser, context), err::kSuccess); }
  platform::Error ConnectShared(const char* reader) {
    // card and protocol are out-parameters that each Connect overwrites, so a test holds only the
    // handle of its latest connection.
    return cards.Connect(context, reader, scard::kShareShared, scard::kProtocolT1, card, protocol);
  }
  platform::Error ConnectDirect(const char* reader) {
    // Direct sharing with an undefined protocol connects to the reader itself rather than to the
    // card.
    return cards.Connect(context, reader, scard::kShareDirect, scard::kProtocolUndefined, card, protocol);
  }
  FakeSmartCards cards;
  ScardContext context = ScardContext::None;
  ScardHandle card = ScardHandle::None;
  std::uint32_t protocol = 0;
};

// The card was taken out: the shared connection fails as the helper expects
// it to, the direct one reaches the reader, and the ATR is not there.
TEST_F(FakeSmartCardsTest, ATakenOutCardLeavesTheReaderReachable) {
  FakeSmartCards::Reader& reader = cards.AddReaderWithCard(u"Vendor Reader 0", {0x3B, 0x11});
  reader.removed = true;
  // A four-byte reader attribute, set so the test can show that reader-level attributes still
  // answer once the card is out.
  reader.attributes[0x7AA05] = {'t', 'e', 'x', 't'};
  EXPECT_EQ(ConnectShared("Vendor Reader 0"), err::kScardRemovedCard);
  ASSERT_EQ(ConnectDirect("Vendor Reader 0"), err::kSuccess);
  std::uint8_t buffer[scard::kMaxAtrSize] = {};
  std::uint32_t length = sizeof buffer;
  EXPECT_EQ(cards.GetAttrib(card, scard::kAttrAtrString, buffer, length), err::kScardNoSmartcard);
  // GetAttrib writes the returned length back into length, so it is reset to the buffer size
  // before each call.
  length = sizeof buffer;
  ASSERT_EQ(cards.GetAttrib(card, 0x7AA05, buffer, length), err::kSuccess) << "reader attributes still answer";
  EXPECT_EQ(length, 4u);
  // connectModes records the share mode of every Connect, including the shared one that failed.
  EXPECT_EQ(cards.connectModes, (std::vector<std::uint32_t>{scard::kShareShared, scard::kShareDirect}));
}

// A planned fault for one call: the shared connection of a present card fails
// with SCARD_W_REMOVED_CARD and the retry gets through.
TEST_F(FakeSmartCardsTest, APlannedFaultFailsOnlyTheCallsItNames) {
  cards.AddReaderWithCard(u"Vendor Reader 0", {0x3B, 0x11});
  // The trailing 1 limits this fault to one call, so the retry succeeds.
  cards.faults.Fail(FakeSmartCards::Op::Connect, "Vendor Reader 0", err::kScardRemovedCard, 1);
  // This fault is named by the attribute id in hexadecimal and matches the channel-id query, so
  // the ATR query below is unaffected.
  cards.faults.Fail(FakeSmartCards::Op::GetAttrib, "0x00020110", err::kScardUnsupportedFeature);
  EXPECT_EQ(ConnectShared("Vendor Reader 0"), err::kScardRemovedCard);
  ASSERT_EQ(ConnectShared("Vendor Reader 0"), err::kSuccess);
  std::uint8_t buffer[scard::kMaxAtrSize] = {};
  std::uint32_t length = 4;
  EXPECT_EQ(cards.GetAttrib(card, scard::kAttrChannelId, buffer, length), err::kScardUnsupportedFeature);
  length = sizeof buffer;
  EXPECT_EQ(cards.GetAttrib(card, scard::kAttrAtrString, buffer, length), err::kSuccess);
  // Two bytes: the length of the ATR given to AddReaderWithCard.
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(cards.Disconnect(card, scard::kLeaveCard), err::kSuccess);
}

TEST_F(FakeSmartCardsTest, ControlAnswersAsScriptedAndKeepsTheInput) {
  FakeSmartCards::Reader& reader = cards.AddReaderWithCard(u"Vendor Reader 0", {0x3B});
  // Code 2051 is scripted with a three-byte answer and 2052 with an empty one, which succeeds with
  // 0 bytes. A code without an entry is reported as unsupported.
  reader.controls[scard::CtlCode(2051)] = {'a', 'b', 0};
  reader.controls[scard::CtlCode(2052)] = {};
  ASSERT_EQ(ConnectShared("Vendor Reader 0"), err::kSuccess);
  // out is filled with 0xEE, so that bytes the fake writes can be told from untouched ones.
  std::vector<std::uint8_t> in(600, 0), out(600, 0xEE);
  std::uint32_t returned = 0;
  // The raw codes here are expected to equal CtlCode(2051) and CtlCode(2052), since their scripted
  // answers come back.
  ASSERT_EQ(cards.Control(card, 0x0031200C, in.data(), 600, out.data(), 600, returned), err::kSuccess);
  EXPECT_EQ(returned, 3u);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(cards.Control(card, 0x00312010, in.data(), 600, out.data(), 600, returned), err::kSuccess);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(cards.Control(card, scard::CtlCode(2053), in.data(), 600, out.data(), 600, returned),
            err::kScardUnsupportedFeature);
  // An output buffer of 2 cannot take the three-byte answer.
  EXPECT_EQ(cards.Control(card, 0x0031200C, in.data(), 600, out.data(), 2, returned), err::kScardInsufficientBuffer);
  // Each call leaves its input in controlInputs, the two failed ones included, so four calls make
  // four entries.
  ASSERT_EQ(cards.controlInputs.size(), 4u);
  EXPECT_EQ(cards.controlInputs[0], in);
  EXPECT_EQ(cards.Disconnect(card, scard::kLeaveCard), err::kSuccess);
}

// The counts tell a clean run from one that left a connection to the context's
// release, and from one that left the context itself.
TEST_F(FakeSmartCardsTest, CountsShowWhatWasLeftOpen) {
  cards.AddReaderWithCard(u"Vendor Reader 0", {0x3B});
  ASSERT_EQ(ConnectShared("Vendor Reader 0"), err::kSuccess);
  EXPECT_EQ(cards.openContexts(), 1);
  EXPECT_EQ(cards.openHandles(), 1);
  ASSERT_EQ(cards.Disconnect(card, scard::kLeaveCard), err::kSuccess);
  // The second connection is left open on purpose, so the release of the context has to close it.
  ASSERT_EQ(ConnectShared("Vendor Reader 0"), err::kSuccess);
  EXPECT_EQ(cards.abandonedHandles(), 0);
  ASSERT_EQ(cards.ReleaseContext(context), err::kSuccess);
  EXPECT_EQ(cards.openContexts(), 0);
  EXPECT_EQ(cards.openHandles(), 0);
  // A handle closed by ReleaseContext instead of Disconnect counts as abandoned; the disconnected
  // first one does not.
  EXPECT_EQ(cards.abandonedHandles(), 1);
}

// A fault planned for a release still lets the context go, so that the count
// shows the caller's behaviour, not the fault's.
TEST_F(FakeSmartCardsTest, EveryCallTakesItsPlannedFault) {
  cards.AddReaderWithCard(u"Vendor Reader 0", {0x3B});
  using Op = FakeSmartCards::Op;
  const platform::Error e = err::kScardInternalError;
  ScardContext other = ScardContext::None;
  // Each fault here is planned for one call only, so later calls of the same operation run
  // normally.
  cards.faults.Fail(Op::EstablishContext, e, 1);
  EXPECT_EQ(cards.EstablishContext(scard::kScopeUser, other), e);
  // A failed EstablishContext leaves the out-parameter at None.
  EXPECT_EQ(other, ScardContext::None);
  std::vector<std::u16string> names;
  cards.faults.Fail(Op::ListReaders, e, 1);
  EXPECT_EQ(cards.ListReaders(context, scard::kAllReaders, names), e);
  ASSERT_EQ(ConnectShared("Vendor Reader 0"), err::kSuccess);
  std::uint32_t length = 0, returned = 0;
  cards.faults.Fail(Op::GetAttrib, e, 1);
  // The planned fault is returned even with a null buffer and a zero length.
  EXPECT_EQ(cards.GetAttrib(card, scard::kAttrAtrString, nullptr, length), e);
  cards.faults.Fail(Op::Control, e, 1);
  EXPECT_EQ(cards.Control(card, scard::CtlCode(1), nullptr, 0, nullptr, 0, returned), e);
  cards.faults.Fail(Op::Disconnect, e, 1);
  EXPECT_EQ(cards.Disconnect(card, scard::kLeaveCard), e);
  // The handle is closed even though Disconnect returned the fault.
  EXPECT_EQ(cards.openHandles(), 0);
  cards.faults.Fail(Op::ReleaseContext, e, 1);
  EXPECT_EQ(cards.ReleaseContext(context), e);
  EXPECT_EQ(cards.openContexts(), 0);
}

}  // namespace
