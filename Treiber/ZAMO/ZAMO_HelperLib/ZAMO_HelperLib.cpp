// Which cryptographic provider serves the product's cards on this machine: the
// card-service component (KWPL) first, then the card in the maker's virtual reader,
// then the Vuvid card, each answered from the Calais catalogue.
#include "ZAMO_HelperLib.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "ConfigDb.h"
#include "ZAMO_CalaisSmartCard.h"
#include "ZAMO_Kwpl.h"
#include "ExceptionTranslator.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace ZAMO_Helper {

namespace {

constexpr char16_t kSourceFile[] = u"Treiber\\ZAMO\\ZAMO_HelperLib\\ZAMO_HelperLib";
constexpr char16_t kInitialCategory[] = u"ZAMO.Help.Lib";
constexpr char16_t kInitializedCategory[] = u"WeXo.Cert.Export";
constexpr char16_t kVuvidCard[] = u"TOVAK Chipkarte Vuvid";

// Clears the whole array, then copies at most kHelperTraceCategorySize - 1 units, so the last unit
// stays zero and a longer name is cut off.
void SetCategory(const char16_t* category) {
  std::fill(std::begin(HelperTraceCategory), std::end(HelperTraceCategory), u'\0');
  for (std::size_t i = 0; i + 1 < kHelperTraceCategorySize && category[i] != u'\0'; ++i)
    HelperTraceCategory[i] = category[i];
}

// The catalogue whose answer counts, by the fixed order of the sources.
std::unique_ptr<CalaisSmartCards> ChooseCatalogue() {
  // Three sources are tried in order. An active KWPL gives all TOVAK card types. Otherwise a ZAMO
  // reader gives the one type matching its card's ATR. If neither yields entries, the Vuvid card
  // is used.
  std::unique_ptr<CalaisSmartCards> chosen;
  // All card types are read before the branch is chosen, and this list is used only on the reader
  // path.
  std::unique_ptr<CalaisSmartCards> allCards = CalaisSmartCards::CreateFromCalais();
  if (GetKwplState() == KwplStateActive) {
    chosen = CalaisSmartCards::CreateFromCalais();
  } else if (VH_IsAZamoReaderAvailable()) {
    // The reader name is the base name followed by " 0".
    const std::u16string reader = std::u16string(kZamoReaderBaseName) + u" 0";
    DeviceTypeDetails details;
    if (VH_GetDeviceTypeDetailsForOneReaderW(reader.c_str(), &details) && details.AtrLength != 0) {
      const CalaisSmartCard card = allCards->GetCalaisSmartCardByAtr(details.Atr, details.AtrLength);
      // A matching type without a provider, or no match at all, leaves `chosen` empty, so the
      // Vuvid fallback applies.
      if (card.Provider() != ProviderNone) chosen = CalaisSmartCards::CreateFromCalais(card.GetCardData().CardName);
    }
  }
  // CreateFromCalais with a name always yields exactly one entry, so the returned collection is
  // never empty.
  if (!chosen || chosen->Size() == 0) chosen = CalaisSmartCards::CreateFromCalais(kVuvidCard);
  return chosen;
}

}  // namespace

// Texts for the trace line below; any other value reads "undefined".
const char16_t* ProviderText(CryptoProvider provider) {
  switch (provider) {
    case ProviderTovakCsp:
      return u"Tovak CSP";
    case ProviderMsCngMinidriver:
      return u"Microsoft CNG mit Minitreiber";
    case ProviderMsCspMinidriver:
      return u"Microsoft CSP mit Minitreiber";
    case ProviderMsCspAndCngMinidriver:
      return u"Microsoft CSP und CNG mit Minitreiber";
    default:
      return u"undefined";
  }
}

const char16_t* MutationText(CryptoProviderMutation mutation) {
  switch (mutation) {
    case MutationNormal:
      return u"normal";
    case MutationWdk:
      return u"wdk";
    default:
      return u"undefined";
  }
}

char16_t HelperTraceCategory[kHelperTraceCategorySize] = u"ZAMO.Help.Lib";

// Restores the category the array starts with, undoing VH_Initialize's switch.
void ResetHelperTraceCategoryForTests() { SetCategory(kInitialCategory); }

std::uint8_t VhInitialized = 0;

void ConfigDbTraceForwarder(int isError, const char16_t* text) {
  // Only the low byte tells an error; the service keeps the rest of the word free.
  TraceWriteText((isError & 0xFF) != 0 ? 2 : 16, HelperTraceCategory, text);
}

// The ConfigDb callback is installed even when the try block failed, and only if no callback is
// set yet.
std::uint8_t VH_Initialize() {
  static constexpr char16_t kName[] = u"ZAMO_Helper::VH_Initialize";
  InstallHandlersForThread();
  std::uint8_t result = 0;
  try {
    SetCategory(kInitializedCategory);
    { MethodTrace trace(16, HelperTraceCategory, kName, kSourceFile, 322, u""); }
    VhInitialized = 1;
    result = 1;
  } catch (...) {
    TraceWrite(1, HelperTraceCategory, u"%s::Exception gefangen!", kName);
  }
  if (!CDB_IsTraceCallbackSet()) CDB_SetTraceCallbackW(&ConfigDbTraceForwarder);
  return result;
}

std::uint8_t VH_GetActiveCryptoProvider(CryptoProvider* provider, CryptoProviderMutation* mutation, char16_t* kspName,
                                        std::uint32_t* kspNameSize, char16_t* cspName, std::uint32_t* cspNameSize) {
  static constexpr char16_t kName[] = u"ZAMO_Helper::VH_GetActiveCryptoProvider";
  MethodTrace trace(16, HelperTraceCategory, kName, kSourceFile, 472, u"");
  InstallHandlersForThread();
  std::uint8_t result = 0;
  // Both pointers are checked here because CalaisSmartCards::GetActiveCryptoProvider writes
  // through them without checking.
  if (provider == nullptr) {
    TraceWrite(2, HelperTraceCategory, u"%s::Der Parameter <PE_WEXO_CryptoProvider> ist NULL!", kName);
    return 0;
  }
  if (mutation == nullptr) {
    TraceWrite(2, HelperTraceCategory, u"%s::Der Parameter <PE_WEXO_CryptoProviderMutation> ist NULL!", kName);
    return 0;
  }
  try {
    std::unique_ptr<CalaisSmartCards> chosen = ChooseCatalogue();
    // result is 1 only when a provider was found. After an exception it stays 0, even if the
    // outputs were already partly written.
    result = chosen->GetActiveCryptoProvider(provider, mutation, kspName, kspNameSize, cspName, cspNameSize) ? 1 : 0;
    // The provider and mutation texts are looked up only when trace level 8 is on.
    if (result == 1 && TraceShouldTrace(8))
      TraceWrite(8, HelperTraceCategory, u"%s::Aktive(r) CryptoProvider: <%s> Mutation: <%s>", kName,
                 ProviderText(*provider), MutationText(*mutation));
  } catch (...) {
    TraceWrite(1, HelperTraceCategory, u"%s::Exception gefangen!", kName);
  }
  return result;
}

}  // namespace ZAMO_Helper
