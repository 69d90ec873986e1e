// Card environment helper: which cryptographic provider serves the product's cards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// The texts of the helper's result line: "undefined" for values it does not know.
const char16_t* ProviderText(CryptoProvider provider);
const char16_t* MutationText(CryptoProviderMutation mutation);

std::uint8_t VH_Initialize();
// The configuration service's message callback once the helper is initialised:
// its messages go to the trace under the helper's category, errors at level 2.
void ConfigDbTraceForwarder(int isError, const char16_t* text);

std::uint8_t VH_GetActiveCryptoProvider(CryptoProvider* provider, CryptoProviderMutation* mutation,
                                        char16_t* kspName, std::uint32_t* kspNameSize, char16_t* cspName,
                                        std::uint32_t* cspNameSize);


// ---- The card readers: the maker's virtual card reader --------------------------

// Every name of the maker's virtual reader begins with this; the one the provider
// determination asks about is this followed by " 0".
constexpr char16_t kZamoReaderBaseName[] = u"TOVAK Virtueller Kartenleser";
constexpr std::uint32_t kDeviceAtrBytes = 36;

// What one reader tells about itself and its card. The texts of the maker's reader
// are filled only when the reader identifies itself as the maker's.
template <typename Text>
struct BasicDeviceTypeDetails {
  Text ReaderName;
  Text Control2052Text;
  Text Control2051Text;
  Text DeviceTypeText;
  Text VendorAttributeText;
  std::uint8_t IsZamoReader = 0;
  std::uint8_t ChannelFlag8Clear = 0;
  std::uint8_t ChannelFlag9Set = 0;
  std::uint32_t AtrLength = 0;  // valid bytes in Atr; 0 when the ATR could not be read
  std::uint8_t Atr[kDeviceAtrBytes] = {};

  void Clear() { *this = BasicDeviceTypeDetails(); }
};
using DeviceTypeDetails = BasicDeviceTypeDetails<std::u16string>;
using DeviceTypeDetailsA = BasicDeviceTypeDetails<std::string>;

// A name of the maker's virtual reader: the base name, a blank and something
// after it (ordinal comparison between base + " " and base + "X").
bool IsZamoReaderName(const char16_t* name);
// Whether the smart-card service lists any reader of the maker.
bool VH_IsAZamoReaderAvailable();
// Fills the caller's record for one reader; false (record untouched) when the
// reader cannot be connected to.
bool VH_GetDeviceTypeDetailsForOneReaderW(const char16_t* ReaderName, DeviceTypeDetails* DeviceTypeStruct);
bool VH_GetDeviceTypeDetailsForOneReaderA(const char* ReaderName, DeviceTypeDetailsA* DeviceTypeStruct);

}  // namespace ZAMO_Helper
