// The winscard adapter: the SmartCards contract against the system's smart-card
// service. Wine 8 has none: its winscard is a stub that refuses every context
// (SCARD_F_INTERNAL_ERROR), lists no readers for any context and aborts the
// process on SCardConnectA, so under Wine only what the stub answers is
// checked. On Windows a workstation may have readers of its own, so the cases
// that need an empty service are left out there.
#include <windows.h>

#include "SmartCardsContract.h"

namespace {

namespace err = platform::err;
namespace scard = platform::scard;

bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

platform::SmartCards& Port() { return platform::DefaultPort<platform::SmartCards>(); }

class Win32SmartCardsEnv final : public contract::SmartCardsEnv {
 public:
  platform::SmartCards& cards() override { return Port(); }
  bool ServiceRuns() override { return !UnderWine(); }
  platform::Error NoServiceAnswer() override { return UnderWine() ? err::kScardInternalError : err::kScardNoService; }
  bool IsStub() override { return UnderWine(); }
  bool HasNoReaders() override { return false; }
  bool AddReader(const std::string&, const std::vector<std::uint8_t>&) override { return false; }
};

// What the card helper meets under Wine: no context, and no reader list
// either, whichever context it passes. Both end its reader search with
// "no reader" before any connection is tried.
TEST(Win32SmartCards, WinesStubHasNoContextAndNoReaders) {
  if (!UnderWine()) GTEST_SKIP() << "Windows has a smart-card service";
  platform::ScardContext context = static_cast<platform::ScardContext>(7);
  EXPECT_EQ(Port().EstablishContext(scard::kScopeUser, context), err::kScardInternalError);
  EXPECT_EQ(context, platform::ScardContext::None);
  for (const std::u16string& groups : {std::u16string(scard::kAllReaders), std::u16string()}) {
    std::vector<std::u16string> names{u"left over"};
    EXPECT_EQ(Port().ListReaders(context, groups, names), err::kScardNoReadersAvailable);
    EXPECT_TRUE(names.empty());
  }
}

}  // namespace

namespace contract {
INSTANTIATE_TEST_SUITE_P(Win32, SmartCardsContract,
                         ::testing::Values(MakeImpl<Win32SmartCardsEnv, SmartCardsEnv>("Win32")),
                         ImplName<SmartCardsEnv>);
}  // namespace contract
