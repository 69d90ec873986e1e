// Card environment helper: which cryptographic provider serves the product's cards.
#pragma once

#include <cstddef>
#include <cstdint>

enum CryptoProvider : std::uint8_t {
  ProviderNone = 0,
  ProviderNotUsed = 1,
  ProviderTovakCsp = 2,
  ProviderMsCngMinidriver = 3,
  ProviderMsCspMinidriver = 4,
  ProviderMsCspAndCngMinidriver = 5,
};

enum CryptoProviderMutation : std::uint8_t { MutationNone = 0, MutationNormal = 1, MutationWdk = 2 };

namespace ZAMO_Helper {

// The trace category of every line the helper writes; starts as "ZAMO.Help.Lib".
constexpr std::size_t kHelperTraceCategorySize = 64;
extern char16_t HelperTraceCategory[kHelperTraceCategorySize];
// Puts the initial category back, for tests that need a fresh process state.
void ResetHelperTraceCategoryForTests();

// 1 once VH_Initialize has succeeded.
extern std::uint8_t VhInitialized;

std::uint8_t VH_Initialize();
std::uint8_t VH_GetActiveCryptoProvider(CryptoProvider* provider, CryptoProviderMutation* mutation,
                                        char16_t* kspName, std::uint32_t* kspNameSize, char16_t* cspName,
                                        std::uint32_t* cspNameSize);

}  // namespace ZAMO_Helper
