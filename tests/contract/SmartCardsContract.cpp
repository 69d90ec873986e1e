// The SmartCards contract: contexts, the reader list and card connections as
// WinSCard answers them. A handle the service never gave (or took back) is
// SCARD_E_INVALID_HANDLE everywhere; releasing a context ends its connections.
#include "SmartCardsContract.h"

#include <algorithm>
#include <chrono>

namespace contract {
namespace {

namespace err = platform::err;
namespace scard = platform::scard;
using platform::Error;
using platform::ScardContext;
using platform::ScardHandle;

// Values no service hands out in a test's lifetime.
constexpr ScardContext kBogusContext = static_cast<ScardContext>(0x5A5A17);
// Used, like kBogusContext, only to check that handles never handed out are refused.
constexpr ScardHandle kBogusCard = static_cast<ScardHandle>(0x5A5A19);

// What the card helper reads of the maker's reader.
constexpr std::uint32_t kAttrReaderIdentifier = 0x0007AA04;
// Scripted, together with the identifier, only on the maker's reader below; the other reader lacks
// both.
constexpr std::uint32_t kAttrVendorText = 0x0007AA05;
const std::vector<std::uint8_t> kMakersIdentifier = {0x79, 0x2A, 0x20, 0xF7, 0x41, 0x05, 0x70, 0x49,
                                                     0xA8, 0xF8, 0x04, 0xB5, 0xBE, 0xDD, 0xAD, 0x64};
// Both control buffers are this size in the calls below, matching what the helper sends.
constexpr std::uint32_t kControlBufferSize = 600;  // in and out, as the helper sends them

// Copies the text's bytes and can add a closing zero; "VKL 2.1" terminated gives 8 bytes, the
// length the vendor-text query must report.
std::vector<std::uint8_t> Bytes(const std::string& text, bool terminated) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  if (terminated) bytes.push_back(0);
  return bytes;
}

TEST_P(SmartCardsContract, ContextsComeAndGo) {
  ScardContext first = ScardContext::None;
  const auto start = std::chrono::steady_clock::now();
  const Error established = cards().EstablishContext(scard::kScopeUser, first);
  // Without a running service the test checks only the environment's expected answer, an empty
  // context and a quick return.
  if (!env().ServiceRuns()) {
    // Without the service the answer comes at once: callers ask on every run.
    EXPECT_EQ(established, env().NoServiceAnswer());
    EXPECT_EQ(first, ScardContext::None);
    // The answer must arrive within three seconds, since callers establish a context on every run.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    return;
  }
  ASSERT_EQ(established, err::kSuccess);
  ASSERT_NE(first, ScardContext::None);
  ScardContext second = ScardContext::None;
  ASSERT_EQ(cards().EstablishContext(scard::kScopeUser, second), err::kSuccess);
  // Two establishments in a row must give two distinct handles.
  EXPECT_NE(second, first) << "each context is a context of its own";

  EXPECT_EQ(cards().ReleaseContext(first), err::kSuccess);
  EXPECT_EQ(cards().ReleaseContext(first), err::kScardInvalidHandle) << "released twice";
  // Preset with an entry so the test can see that a refused ListReaders clears the list.
  std::vector<std::u16string> names{u"left over"};
  EXPECT_EQ(cards().ListReaders(first, scard::kAllReaders, names), err::kScardInvalidHandle);
  EXPECT_TRUE(names.empty());
  // Releasing the first context must not affect the second.
  EXPECT_EQ(cards().ReleaseContext(second), err::kSuccess) << "the other context lives on";
}

TEST_P(SmartCardsContract, UnknownHandlesAreRefused) {
  // A stub answers without checking handles, so this test has nothing to check there.
  if (env().IsStub()) GTEST_SKIP() << "a stub does not look at handles";
  EXPECT_EQ(cards().ReleaseContext(kBogusContext), err::kScardInvalidHandle);
  std::vector<std::u16string> names;
  EXPECT_EQ(cards().ListReaders(kBogusContext, scard::kAllReaders, names), err::kScardInvalidHandle);
  ScardHandle card = static_cast<ScardHandle>(1);
  std::uint32_t protocol = 99;
  EXPECT_EQ(cards().Connect(kBogusContext, "Reader 0", scard::kShareShared, scard::kProtocolT1, card, protocol),
            err::kScardInvalidHandle);
  // A refused Connect must reset the card handle, even though it was preset to a non-None value.
  EXPECT_EQ(card, ScardHandle::None);

  std::uint8_t buffer[16] = {};
  std::uint32_t length = sizeof buffer;
  EXPECT_EQ(cards().GetAttrib(kBogusCard, scard::kAttrAtrString, buffer, length), err::kScardInvalidHandle);
  std::uint8_t in[4] = {}, out[8] = {};
  std::uint32_t returned = 77;
  EXPECT_EQ(cards().Control(kBogusCard, scard::CtlCode(2051), in, sizeof in, out, sizeof out, returned),
            err::kScardInvalidHandle);
  EXPECT_EQ(cards().Disconnect(kBogusCard, scard::kLeaveCard), err::kScardInvalidHandle);
}

// The helper's reader walk relies on an empty service answering with an error
// rather than with an empty list.
TEST_P(SmartCardsContract, AServiceWithoutReadersSaysSo) {
  if (!env().ServiceRuns() || !env().HasNoReaders()) GTEST_SKIP() << "no service without readers here";
  ScardContext context = ScardContext::None;
  ASSERT_EQ(cards().EstablishContext(scard::kScopeUser, context), err::kSuccess);
  // Both the all-readers group and an empty group string must answer kScardNoReadersAvailable,
  // never success with an empty list.
  for (const std::u16string& groups : {std::u16string(scard::kAllReaders), std::u16string()}) {
    std::vector<std::u16string> names{u"left over"};
    EXPECT_EQ(cards().ListReaders(context, groups, names), err::kScardNoReadersAvailable)
        << (groups.empty() ? "all groups" : "SCard$AllReaders");
    EXPECT_TRUE(names.empty());
  }
  ScardHandle card = ScardHandle::None;
  std::uint32_t protocol = 0;
  // A reader name the service does not know is kScardUnknownReader, even with direct sharing and
  // no protocol.
  EXPECT_EQ(cards().Connect(context, "No Such Reader 0", scard::kShareDirect, 0, card, protocol),
            err::kScardUnknownReader);
  EXPECT_EQ(card, ScardHandle::None);
  EXPECT_EQ(cards().ReleaseContext(context), err::kSuccess);
}

TEST_P(SmartCardsContract, ReadersAreListedAndConnectedAsScripted) {
  const std::vector<std::uint8_t> atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F};
  // An empty ATR scripts a reader without a card. The test is skipped unless both readers can be
  // added.
  if (!env().ServiceRuns() || !env().AddReader("Other Make Reader 0", atr) ||
      !env().AddReader("Empty Reader 0", {})) {
    GTEST_SKIP() << "readers cannot be scripted here";
  }
  ScardContext context = ScardContext::None;
  ASSERT_EQ(cards().EstablishContext(scard::kScopeUser, context), err::kSuccess);
  std::vector<std::u16string> names;
  ASSERT_EQ(cards().ListReaders(context, scard::kAllReaders, names), err::kSuccess);
  EXPECT_NE(std::find(names.begin(), names.end(), u"Other Make Reader 0"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"Empty Reader 0"), names.end());

  ScardHandle card = ScardHandle::None;
  std::uint32_t protocol = 0;
  ASSERT_EQ(cards().Connect(context, "Other Make Reader 0", scard::kShareShared, scard::kProtocolT1, card, protocol),
            err::kSuccess);
  EXPECT_EQ(protocol, scard::kProtocolT1);

  // The ATR: its size on request, too small a buffer, then the bytes.
  std::uint32_t length = 0;
  // A null buffer asks for the length alone; it must equal the six scripted ATR bytes.
  EXPECT_EQ(cards().GetAttrib(card, scard::kAttrAtrString, nullptr, length), err::kSuccess);
  EXPECT_EQ(length, atr.size());
  std::uint8_t buffer[scard::kMaxAtrSize] = {};
  // Two bytes are too few for six, so the answer is kScardInsufficientBuffer.
  length = 2;
  EXPECT_EQ(cards().GetAttrib(card, scard::kAttrAtrString, buffer, length), err::kScardInsufficientBuffer);
  length = sizeof buffer;
  ASSERT_EQ(cards().GetAttrib(card, scard::kAttrAtrString, buffer, length), err::kSuccess);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + length), atr);

  EXPECT_EQ(cards().Disconnect(card, scard::kLeaveCard), err::kSuccess);
  // A handle already disconnected is refused on a second disconnect.
  EXPECT_EQ(cards().Disconnect(card, scard::kLeaveCard), err::kScardInvalidHandle) << "disconnected twice";

  // A reader without a card: the card cannot be reached, the reader can. Windows
  // answers that the card "has been removed", however long it has been out.
  ASSERT_EQ(cards().Connect(context, "Empty Reader 0", scard::kShareShared, scard::kProtocolT1, card, protocol),
            err::kScardRemovedCard);
  // The failed shared connect leaves the handle at None, while a direct connect with no protocol
  // reaches the empty reader.
  EXPECT_EQ(card, ScardHandle::None);
  ASSERT_EQ(cards().Connect(context, "Empty Reader 0", scard::kShareDirect, scard::kProtocolUndefined, card, protocol),
            err::kSuccess);
  EXPECT_EQ(protocol, scard::kProtocolUndefined);
  EXPECT_NE(card, ScardHandle::None);

  // Releasing the context ends the connection made under it.
  EXPECT_EQ(cards().ReleaseContext(context), err::kSuccess);
  // The direct connection was never disconnected; releasing its context must have ended it.
  EXPECT_EQ(cards().Disconnect(card, scard::kLeaveCard), err::kScardInvalidHandle);
}

// The maker's reader as the card helper reads it: through a shared connection to
// its card the identifier, the vendor text, the channel id (four bytes, low
// byte first) and the answers to the two vendor control codes, a control code
// that answers no bytes, and what a reader of another make lacks.
TEST_P(SmartCardsContract, VendorAttributesAndControlsAreAnswered) {
  // ScriptedReader carries a name, an ATR, attributes keyed by id and control answers keyed by
  // code. Code 2052 is scripted with no bytes, and 2053 is not scripted at all.
  ScriptedReader other;
  other.name = "Other Make Reader 0";
  other.atr = {0x3B, 0x11, 0x80, 0x01};
  ScriptedReader makers;
  makers.name = "TOVAK Virtueller Kartenleser 0";
  makers.atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00, 0x01};
  makers.attributes[kAttrReaderIdentifier] = kMakersIdentifier;
  makers.attributes[kAttrVendorText] = Bytes("VKL 2.1", true);
  makers.attributes[scard::kAttrChannelId] = {0x00, 0xD2, 0xF0, 0x00};
  makers.controls[scard::CtlCode(2051)] = Bytes("Treiber 4.2.0", true);
  makers.controls[scard::CtlCode(2052)] = {};
  if (!env().ServiceRuns() || !env().AddScriptedReader(other) || !env().AddScriptedReader(makers)) {
    GTEST_SKIP() << "readers with vendor attributes cannot be scripted here";
  }
  ScardContext context = ScardContext::None;
  ASSERT_EQ(cards().EstablishContext(scard::kScopeUser, context), err::kSuccess);
  std::vector<std::u16string> names;
  ASSERT_EQ(cards().ListReaders(context, scard::kAllReaders, names), err::kSuccess);
  const auto otherAt = std::find(names.begin(), names.end(), u"Other Make Reader 0");
  const auto makersAt = std::find(names.begin(), names.end(), u"TOVAK Virtueller Kartenleser 0");
  ASSERT_NE(makersAt, names.end());
  ASSERT_NE(otherAt, names.end());
  // The other reader was scripted first and must be listed first.
  EXPECT_LT(otherAt, makersAt) << "the service's order";

  ScardHandle card = ScardHandle::None;
  std::uint32_t protocol = 0;
  ASSERT_EQ(cards().Connect(context, makers.name, scard::kShareShared, scard::kProtocolT1, card, protocol),
            err::kSuccess);
  EXPECT_EQ(protocol, scard::kProtocolT1);

  std::uint8_t buffer[16] = {};
  std::uint32_t length = sizeof buffer;
  // The identifier is 16 bytes, exactly the buffer's size.
  ASSERT_EQ(cards().GetAttrib(card, kAttrReaderIdentifier, buffer, length), err::kSuccess);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + length), kMakersIdentifier);
  length = 0;
  EXPECT_EQ(cards().GetAttrib(card, kAttrVendorText, nullptr, length), err::kSuccess);
  EXPECT_EQ(length, 8u) << "the size of the text with its zero";
  length = sizeof buffer;
  ASSERT_EQ(cards().GetAttrib(card, kAttrVendorText, buffer, length), err::kSuccess);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + length), Bytes("VKL 2.1", true));
  std::uint8_t channel[4] = {};
  length = sizeof channel;
  ASSERT_EQ(cards().GetAttrib(card, scard::kAttrChannelId, channel, length), err::kSuccess);
  EXPECT_EQ(length, 4u);
  // Assembled low byte first, so the scripted 00 D2 F0 00 gives 0x00F0D200. The last byte is
  // widened to 32 bits before the shift by 24 so a high byte at or above 0x80 cannot overflow a
  // signed int.
  EXPECT_EQ(channel[0] | channel[1] << 8 | channel[2] << 16 | static_cast<std::uint32_t>(channel[3]) << 24,
            0x00F0D200u);
  length = sizeof buffer;
  // Any failure will do for an attribute that was never scripted.
  EXPECT_NE(cards().GetAttrib(card, 0x0007AA06, buffer, length), err::kSuccess) << "an attribute the reader lacks";
  std::uint8_t atr[scard::kMaxAtrSize] = {};
  length = sizeof atr;
  ASSERT_EQ(cards().GetAttrib(card, scard::kAttrAtrString, atr, length), err::kSuccess);
  EXPECT_EQ(std::vector<std::uint8_t>(atr, atr + length), makers.atr);

  const std::vector<std::uint8_t> in(kControlBufferSize, 0);
  std::vector<std::uint8_t> out(kControlBufferSize, 0);
  std::uint32_t returned = 0;
  ASSERT_EQ(cards().Control(card, scard::CtlCode(2051), in.data(), kControlBufferSize, out.data(), kControlBufferSize,
                            returned),
            err::kSuccess);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + returned), Bytes("Treiber 4.2.0", true));
  returned = 77;
  // An output capacity of 4 is less than the 14 bytes of "Treiber 4.2.0" and its zero; returned,
  // preset to 77, must come back as 0.
  EXPECT_EQ(cards().Control(card, scard::CtlCode(2051), in.data(), kControlBufferSize, out.data(), 4, returned),
            err::kScardInsufficientBuffer);
  EXPECT_EQ(returned, 0u);
  returned = 77;
  EXPECT_EQ(cards().Control(card, scard::CtlCode(2052), in.data(), kControlBufferSize, out.data(), kControlBufferSize,
                            returned),
            err::kSuccess);
  EXPECT_EQ(returned, 0u) << "2052 answers no bytes here";
  returned = 77;
  // An unscripted code must fail and, as checked below, report 0 bytes.
  EXPECT_NE(cards().Control(card, scard::CtlCode(2053), in.data(), kControlBufferSize, out.data(), kControlBufferSize,
                            returned),
            err::kSuccess)
      << "a control code the reader does not know";
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(cards().Disconnect(card, scard::kLeaveCard), err::kSuccess);

  // The other make: its card, but none of the maker's attributes.
  ASSERT_EQ(cards().Connect(context, other.name, scard::kShareShared, scard::kProtocolT1, card, protocol),
            err::kSuccess);
  length = sizeof buffer;
  // The other reader lacks the maker's identifier but still answers its own ATR.
  EXPECT_NE(cards().GetAttrib(card, kAttrReaderIdentifier, buffer, length), err::kSuccess);
  length = sizeof atr;
  ASSERT_EQ(cards().GetAttrib(card, scard::kAttrAtrString, atr, length), err::kSuccess);
  EXPECT_EQ(std::vector<std::uint8_t>(atr, atr + length), other.atr);
  EXPECT_EQ(cards().Disconnect(card, scard::kLeaveCard), err::kSuccess);
  EXPECT_EQ(cards().ReleaseContext(context), err::kSuccess);
}

// A card taken out: the shared connection says so, the helper's second try, a
// direct connection, reaches the reader and its attributes, but no ATR.
TEST_P(SmartCardsContract, ARemovedCardLeavesTheReaderToADirectConnection) {
  // The card is scripted as removed: a shared connect fails, a direct connect reads the
  // identifier, and the ATR is refused.
  ScriptedReader makers;
  makers.name = "TOVAK Virtueller Kartenleser 0";
  makers.atr = {0x3B, 0x8F, 0x80, 0x01};
  makers.removed = true;
  makers.attributes[kAttrReaderIdentifier] = kMakersIdentifier;
  if (!env().ServiceRuns() || !env().AddScriptedReader(makers)) {
    GTEST_SKIP() << "readers with vendor attributes cannot be scripted here";
  }
  ScardContext context = ScardContext::None;
  ASSERT_EQ(cards().EstablishContext(scard::kScopeUser, context), err::kSuccess);
  ScardHandle card = ScardHandle::None;
  std::uint32_t protocol = 0;
  EXPECT_EQ(cards().Connect(context, makers.name, scard::kShareShared, scard::kProtocolT1, card, protocol),
            err::kScardRemovedCard);
  // Even the expected failure must leave the handle at None before the direct retry.
  EXPECT_EQ(card, ScardHandle::None);
  ASSERT_EQ(cards().Connect(context, makers.name, scard::kShareDirect, scard::kProtocolUndefined, card, protocol),
            err::kSuccess);
  EXPECT_EQ(protocol, scard::kProtocolUndefined);

  std::uint8_t buffer[16] = {};
  std::uint32_t length = sizeof buffer;
  ASSERT_EQ(cards().GetAttrib(card, kAttrReaderIdentifier, buffer, length), err::kSuccess);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + length), kMakersIdentifier);
  std::uint8_t atr[scard::kMaxAtrSize] = {};
  length = sizeof atr;
  EXPECT_NE(cards().GetAttrib(card, scard::kAttrAtrString, atr, length), err::kSuccess) << "no card, no ATR";
  EXPECT_EQ(cards().Disconnect(card, scard::kLeaveCard), err::kSuccess);
  EXPECT_EQ(cards().ReleaseContext(context), err::kSuccess);
}

}  // namespace
}  // namespace contract
