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
constexpr ScardHandle kBogusCard = static_cast<ScardHandle>(0x5A5A19);

TEST_P(SmartCardsContract, ContextsComeAndGo) {
  ScardContext first = ScardContext::None;
  const auto start = std::chrono::steady_clock::now();
  const Error established = cards().EstablishContext(scard::kScopeUser, first);
  if (!env().ServiceRuns()) {
    // Without the service the answer comes at once: callers ask on every run.
    EXPECT_EQ(established, env().NoServiceAnswer());
    EXPECT_EQ(first, ScardContext::None);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    return;
  }
  ASSERT_EQ(established, err::kSuccess);
  ASSERT_NE(first, ScardContext::None);
  ScardContext second = ScardContext::None;
  ASSERT_EQ(cards().EstablishContext(scard::kScopeUser, second), err::kSuccess);
  EXPECT_NE(second, first) << "each context is a context of its own";

  EXPECT_EQ(cards().ReleaseContext(first), err::kSuccess);
  EXPECT_EQ(cards().ReleaseContext(first), err::kScardInvalidHandle) << "released twice";
  std::vector<std::u16string> names{u"left over"};
  EXPECT_EQ(cards().ListReaders(first, scard::kAllReaders, names), err::kScardInvalidHandle);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(cards().ReleaseContext(second), err::kSuccess) << "the other context lives on";
}

TEST_P(SmartCardsContract, UnknownHandlesAreRefused) {
  if (env().IsStub()) GTEST_SKIP() << "a stub does not look at handles";
  EXPECT_EQ(cards().ReleaseContext(kBogusContext), err::kScardInvalidHandle);
  std::vector<std::u16string> names;
  EXPECT_EQ(cards().ListReaders(kBogusContext, scard::kAllReaders, names), err::kScardInvalidHandle);
  ScardHandle card = static_cast<ScardHandle>(1);
  std::uint32_t protocol = 99;
  EXPECT_EQ(cards().Connect(kBogusContext, "Reader 0", scard::kShareShared, scard::kProtocolT1, card, protocol),
            err::kScardInvalidHandle);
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
  for (const std::u16string& groups : {std::u16string(scard::kAllReaders), std::u16string()}) {
    std::vector<std::u16string> names{u"left over"};
    EXPECT_EQ(cards().ListReaders(context, groups, names), err::kScardNoReadersAvailable)
        << (groups.empty() ? "all groups" : "SCard$AllReaders");
    EXPECT_TRUE(names.empty());
  }
  ScardHandle card = ScardHandle::None;
  std::uint32_t protocol = 0;
  EXPECT_EQ(cards().Connect(context, "No Such Reader 0", scard::kShareDirect, 0, card, protocol),
            err::kScardUnknownReader);
  EXPECT_EQ(card, ScardHandle::None);
  EXPECT_EQ(cards().ReleaseContext(context), err::kSuccess);
}

TEST_P(SmartCardsContract, ReadersAreListedAndConnectedAsScripted) {
  const std::vector<std::uint8_t> atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F};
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
  EXPECT_EQ(cards().GetAttrib(card, scard::kAttrAtrString, nullptr, length), err::kSuccess);
  EXPECT_EQ(length, atr.size());
  std::uint8_t buffer[scard::kMaxAtrSize] = {};
  length = 2;
  EXPECT_EQ(cards().GetAttrib(card, scard::kAttrAtrString, buffer, length), err::kScardInsufficientBuffer);
  length = sizeof buffer;
  ASSERT_EQ(cards().GetAttrib(card, scard::kAttrAtrString, buffer, length), err::kSuccess);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + length), atr);

  EXPECT_EQ(cards().Disconnect(card, scard::kLeaveCard), err::kSuccess);
  EXPECT_EQ(cards().Disconnect(card, scard::kLeaveCard), err::kScardInvalidHandle) << "disconnected twice";

  // A reader without a card: the card cannot be reached, the reader can. Windows
  // answers that the card "has been removed", however long it has been out.
  ASSERT_EQ(cards().Connect(context, "Empty Reader 0", scard::kShareShared, scard::kProtocolT1, card, protocol),
            err::kScardRemovedCard);
  EXPECT_EQ(card, ScardHandle::None);
  ASSERT_EQ(cards().Connect(context, "Empty Reader 0", scard::kShareDirect, scard::kProtocolUndefined, card, protocol),
            err::kSuccess);
  EXPECT_EQ(protocol, scard::kProtocolUndefined);
  EXPECT_NE(card, ScardHandle::None);

  // Releasing the context ends the connection made under it.
  EXPECT_EQ(cards().ReleaseContext(context), err::kSuccess);
  EXPECT_EQ(cards().Disconnect(card, scard::kLeaveCard), err::kScardInvalidHandle);
}

}  // namespace
}  // namespace contract
