// The card environment inspection (smart-card catalogue, virtual reader, card
// service) is not part of this program yet. Until it is, the helper cannot be
// initialised and knows no provider, so personal certificates are linked to no
// provider, as on a machine without the card environment.
#include "ZAMO_HelperLib.h"

#include <algorithm>
#include <iterator>

namespace ZAMO_Helper {

char16_t HelperTraceCategory[kHelperTraceCategorySize] = u"ZAMO.Help.Lib";

void ResetHelperTraceCategoryForTests() {
  constexpr char16_t kInitial[] = u"ZAMO.Help.Lib";
  std::fill(std::begin(HelperTraceCategory), std::end(HelperTraceCategory), u'\0');
  std::copy(std::begin(kInitial), std::end(kInitial), HelperTraceCategory);
}

std::uint8_t VhInitialized = 0;

std::uint8_t VH_Initialize() { return 0; }

std::uint8_t VH_GetActiveCryptoProvider(CryptoProvider* provider, CryptoProviderMutation* mutation, char16_t* kspName,
                                        std::uint32_t* kspNameSize, char16_t* cspName, std::uint32_t* cspNameSize) {
  if (provider == nullptr || mutation == nullptr) return 0;
  *provider = ProviderNone;
  *mutation = MutationNone;
  if (kspName != nullptr && kspNameSize != nullptr && *kspNameSize != 0) kspName[0] = u'\0';
  if (cspName != nullptr && cspNameSize != nullptr && *cspNameSize != 0) cspName[0] = u'\0';
  if (kspNameSize != nullptr) *kspNameSize = 0;
  if (cspNameSize != nullptr) *cspNameSize = 0;
  return 0;
}

}  // namespace ZAMO_Helper
