// The winscard adapter: the SmartCards contract against the system's smart-card
// service. Wine's has no readers (and no way to add one from a test); on
// Windows a workstation may have readers, so the cases that need an empty
// service run under Wine only.
#include <windows.h>

#include "SmartCardsContract.h"

namespace {

bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

class Win32SmartCardsEnv final : public contract::SmartCardsEnv {
 public:
  platform::SmartCards& cards() override { return platform::DefaultPort<platform::SmartCards>(); }
  bool ServiceRuns() override { return true; }
  bool HasNoReaders() override { return UnderWine(); }
  bool AddReader(const std::string&, const std::vector<std::uint8_t>&) override { return false; }
};

}  // namespace

namespace contract {
INSTANTIATE_TEST_SUITE_P(Win32, SmartCardsContract,
                         ::testing::Values(MakeImpl<Win32SmartCardsEnv, SmartCardsEnv>("Win32")),
                         ImplName<SmartCardsEnv>);
}  // namespace contract
