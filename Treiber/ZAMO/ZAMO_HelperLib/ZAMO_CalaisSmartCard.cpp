/*
 * Reads the smart-card types registered under the Calais registry key and decides which
 * cryptographic provider serves each one. A CalaisSmartCard built with a name first sets ScType
 * from a fixed name table. It then opens its own subkey for reading, copies the ATR pattern and
 * the module, CSP and KSP texts, derives provider and mutation, and closes the key before the
 * constructor returns. CalaisSmartCards opens the Calais key itself, lists the subkeys whose names
 * begin with "tovak" in any case, and builds one card per name. It then answers provider and ATR
 * queries over that list. In both classes a registryKey_ of RegKey::None means closed, and
 * OpenRegistry reuses any key that is not None.
 */
#include "ZAMO_CalaisSmartCard.h"

#include <algorithm>
#include <cstring>

#include "platform/Error.h"
#include "platform/Ports.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace ZAMO_Helper {

namespace {

using platform::Error;
using platform::RegKey;
namespace reg = platform::reg;

constexpr char16_t kSourceFile[] = u"Treiber\\ZAMO\\ZAMO_HelperLib\\ZAMO_CalaisSmartCard";
// The trailing backslash lets a card name be appended directly to form its subkey path;
// CalaisSmartCards opens the path as it stands.
constexpr char16_t kCalaisKey[] = u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\";

// What the registry is asked for: ATR values into 72 bytes, texts into 256 bytes
// (127 characters and the terminator), card names of up to 254 characters.
constexpr std::uint32_t kAtrBufferBytes = 72;
constexpr std::uint32_t kTextBufferBytes = 256;
// GetCardNames skips any index whose EnumKeyW call fails, so a longer name does not appear in the
// list.
constexpr std::uint32_t kCardNameCapacity = 255;

// These names are compared case-insensitively with the registry texts in FillDataFromCalais; the
// module name is looked for as a substring of the upper-cased module value.
constexpr char16_t kTovakCsp[] = u"Tovak CSP";
constexpr char16_t kMsKsp[] = u"Microsoft Smart Card Key Storage Provider";
constexpr char16_t kMsCsp[] = u"Microsoft Base Smart Card Crypto Provider";
constexpr char16_t kWdkModule[] = u"TRUVKASCMT.DLL";

// Only the letters A to Z change case; everything else stays as it is.
std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}
std::u16string Upper(std::u16string s) {
  for (auto& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

// Every registry call in this file goes through this port.
platform::Registry& Registry() { return platform::Port<platform::Registry>(); }

// A text value of the card's subkey; false when it is missing or does not fit.
bool ReadText(RegKey key, const char16_t* name, std::u16string& text) {
  // 256 / 2 + 1 = 129 units: the registry is offered 256 bytes, which is 128 units, and the 129th
  // unit is never offered, so it stays zero.
  char16_t buffer[kTextBufferBytes / 2 + 1] = {};
  std::uint32_t type = 0;
  std::uint32_t size = kTextBufferBytes;
  // On any failure `text` keeps whatever it held before.
  if (Registry().QueryValueW(key, name, type, buffer, size) != platform::err::kSuccess) return false;
  text.assign(buffer);  // up to the terminator; the spare unit keeps a full buffer terminated
  return true;
}

// Opens an HKLM path into `key`. An error code or an exception leaves `key` at RegKey::None, and
// the return value only tests `key`, so the caller's key doubles as the success flag. `function`
// only names the caller in the trace lines.
bool OpenCalaisKey(const char16_t* function, const std::u16string& path, std::uint32_t access, RegKey& key) {
  try {
    RegKey opened = RegKey::None;
    const Error e = Registry().OpenLocalMachineKeyW(path, access, opened);
    if (e != platform::err::kSuccess) {
      TraceWrite(1, HelperTraceCategory, u"%s::Fehler <%d> beimn Öffnen des Calais!", function, e);
      key = RegKey::None;
    } else {
      key = opened;
      TraceWrite(8, HelperTraceCategory, u"%s::Das Calais wurde geöffnet!", function);
    }
  } catch (...) {
    TraceWrite(1, HelperTraceCategory, u"%s::Exception gefangen!", function);
    key = RegKey::None;
  }
  return key != RegKey::None;
}

// Because the key is reset to None, a second call finds None and does nothing.
void CloseKey(RegKey& key) {
  if (key == RegKey::None) return;
  Registry().CloseKey(key);
  key = RegKey::None;
}

}  // namespace

// Puts every field back to its defaults: no ATR pattern, empty texts and ScType kScTypeUnknown.
void CalaisCardData::Clear() {
  CardName.clear();
  ModuleName.clear();
  CspName.clear();
  KspName.clear();
  AtrLength = 0;
  std::memset(Atr, 0, sizeof(Atr));
  std::memset(AtrMask, 0, sizeof(AtrMask));
  ScType = kScTypeUnknown;
}

// --- CalaisSmartCard ---------------------------------------------------------------

CalaisSmartCard::CalaisSmartCard() {
  MethodTrace trace(16, HelperTraceCategory, u"ZAMO_Helper::CalaisSmartCard::CalaisSmartCard", kSourceFile, 45, u"");
  data_.Clear();
}

CalaisSmartCard::CalaisSmartCard(const std::u16string& cardName) {
  MethodTrace trace(16, HelperTraceCategory, u"ZAMO_Helper::CalaisSmartCard::CalaisSmartCard", kSourceFile, 55, u"");
  data_.Clear();
  data_.CardName = cardName;
  // With an empty name there is no table lookup and no registry access, so provider_ and mutation_
  // stay at their None defaults.
  if (!data_.CardName.empty()) {
    // Runs before FillDataFromCalais, whose result is ignored here. If the subkey cannot be
    // opened, the card keeps its ScType but has no ATR pattern and ProviderNone.
    FillScTypeFromCardName();
    FillDataFromCalais();
  }
}

CalaisSmartCard::~CalaisSmartCard() {
  try {
    MethodTrace trace(16, HelperTraceCategory, u"ZAMO_Helper::CalaisSmartCard::~CalaisSmartCard", kSourceFile, 126,
                      u"");
    // The key is normally None by now, because FillDataFromCalais closes it, and CloseKey returns
    // at once on None.
    CloseRegistry();
  } catch (...) {
    // Nothing may leave a destructor; the key is closed by then or cannot be.
  }
}

bool CalaisSmartCard::DoesAtrMatch(const std::uint8_t* atr, std::uint32_t atrLength) {
  static constexpr char16_t kName[] = u"ZAMO_Helper::CalaisSmartCard::DoesAtrMatch";
  MethodTrace trace(8, HelperTraceCategory, kName, kSourceFile, 339, u"");
  // A candidate longer than the pattern is accepted; only its first AtrLength bytes are compared.
  if (data_.AtrLength == 0 || atrLength < data_.AtrLength || atr == nullptr) {
    TraceWrite(4, HelperTraceCategory, u"%s::Das ATR konnte nicht ueberprueft werden oder ist zu kurz!", kName);
    return false;
  }
  bool match = true;
  for (std::uint32_t i = 0; i < data_.AtrLength; ++i) {
    const std::uint8_t mask = data_.AtrMask[i];
    // Only the bits set in the mask count. Example: mask 0xF0, pattern byte 0x3B and candidate
    // byte 0x3F give 0x30 on both sides, so the byte matches.
    if ((mask & atr[i]) != (mask & data_.Atr[i])) {
      match = false;
      break;
    }
  }
  TraceWrite(4, HelperTraceCategory, u"%s::Das ATR matscht%s", kName, match ? u"" : u" NICHT");
  return match;
}

bool CalaisSmartCard::OpenRegistry() {
  static constexpr char16_t kName[] = u"ZAMO_Helper::CalaisSmartCard::OpenRegistry";
  MethodTrace trace(16, HelperTraceCategory, kName, kSourceFile, 370, u"");
  if (registryKey_ != RegKey::None) return true;
  if (data_.CardName.empty()) {
    TraceWrite(8, HelperTraceCategory,
               u"%s::Das Calais konnte nicht geöffnet werden, da kein CardName definiert ist", kName);
    return false;
  }
  // The card name becomes a subkey below the Calais path, opened with query access only.
  return OpenCalaisKey(kName, kCalaisKey + data_.CardName, reg::kQueryValue, registryKey_);
}

void CalaisSmartCard::CloseRegistry() {
  MethodTrace trace(16, HelperTraceCategory, u"ZAMO_Helper::CalaisSmartCard::CloseRegistry", kSourceFile, 410, u"");
  CloseKey(registryKey_);
}

void CalaisSmartCard::FillScTypeFromCardName() {
  MethodTrace trace(16, HelperTraceCategory, u"ZAMO_Helper::CalaisSmartCard::FillScTypeFromCardName", kSourceFile,
                    453, u"");
  struct Known {
    const char16_t* name;
    std::uint16_t scType;
  };
  // The comparison is exact and case-sensitive. A name missing from this table, or differing from
  // an entry only in case, keeps kScTypeUnknown.
  static constexpr Known kKnown[] = {
      {u"", 0},
      {u"Tovak eKarte R7", 0},
      {u"TOVAK Chipkarte", 0},
      {u"TOVAK Chipkarte Vuvid", 4},
      {u"TOVAK Chipkarte Vuvid Kanzlei", 14},
      {u"TOVAK Chipkarte Vuvid intern", 34},
      {u"TOVAK Chipkarte Vuvid Server Stick", 24},
      {u"TOVAK Chipkarte KWPL", 25},
  };
  data_.ScType = kScTypeUnknown;
  for (const auto& known : kKnown) {
    if (data_.CardName == known.name) {
      data_.ScType = known.scType;
      break;
    }
  }
}

bool CalaisSmartCard::FillDataFromCalais() {
  static constexpr char16_t kName[] = u"ZAMO_Helper::CalaisSmartCard::FillDataFromCalais";
  MethodTrace trace(16, HelperTraceCategory, kName, kSourceFile, 503, u"");
  // If the key cannot be opened, the method returns false and changes nothing. Once it is open,
  // the method returns true even when reads fail or throw.
  if (!OpenRegistry()) return false;
  try {
    // The ATR pattern counts only when mask and ATR are both binary, equally long
    // and fit the record.
    std::uint8_t mask[kAtrBufferBytes] = {};
    std::uint8_t atr[kAtrBufferBytes] = {};
    std::uint32_t maskType = 0, atrType = 0;
    // The registry may return up to 72 bytes, but the check below also requires at most
    // kCalaisAtrBytes (36). A value of 37 to 72 bytes is therefore dropped and AtrLength stays 0.
    // The ATR is queried only after the mask has succeeded.
    std::uint32_t maskSize = kAtrBufferBytes, atrSize = kAtrBufferBytes;
    if (Registry().QueryValueW(registryKey_, u"ATRMask", maskType, mask, maskSize) == platform::err::kSuccess &&
        maskType == reg::kTypeBinary &&
        Registry().QueryValueW(registryKey_, u"ATR", atrType, atr, atrSize) == platform::err::kSuccess &&
        atrType == reg::kTypeBinary && maskSize == atrSize && atrSize <= kCalaisAtrBytes) {
      // Both copies are bounded by the 36-byte check, and because maskSize equals atrSize, both
      // fields receive the same count.
      std::memcpy(data_.AtrMask, mask, maskSize);
      std::memcpy(data_.Atr, atr, atrSize);
      data_.AtrLength = atrSize;
    }

    std::u16string moduleUpper, kspLower, cspLower;
    std::u16string text;
    // A missing value leaves its data field and its comparison string empty, and an empty string
    // matches none of the provider names.
    if (ReadText(registryKey_, u"80000001", text)) {
      TraceWrite(8, HelperTraceCategory, u"%s::ModuleName <%s>", kName, text);
      data_.ModuleName = text;
      moduleUpper = Upper(text);
    }
    if (ReadText(registryKey_, u"Smart Card Key Storage Provider", text)) {
      TraceWrite(8, HelperTraceCategory, u"%s::KSP <%s>", kName, text);
      data_.KspName = text;
      kspLower = Lower(text);
    }
    if (ReadText(registryKey_, u"Crypto Provider", text)) {
      TraceWrite(8, HelperTraceCategory, u"%s::CSP <%s>", kName, text);
      data_.CspName = text;
      cspLower = Lower(text);
    }

    // A Tovak CSP wins over any KSP. The Microsoft KSP together with the Microsoft CSP gives the
    // combined provider; the KSP alone gives the CNG one; the Microsoft CSP alone gives the CSP
    // one. Example: a KSP text "microsoft smart card key storage provider" with no CSP value gives
    // ProviderMsCngMinidriver.
    if (cspLower == Lower(kTovakCsp)) {
      provider_ = ProviderTovakCsp;
    } else if (kspLower == Lower(kMsKsp)) {
      provider_ = cspLower == Lower(kMsCsp) ? ProviderMsCspAndCngMinidriver : ProviderMsCngMinidriver;
    } else if (cspLower == Lower(kMsCsp)) {
      provider_ = ProviderMsCspMinidriver;
    } else {
      provider_ = ProviderNone;
    }
    // Matched in any ASCII case anywhere in the module text, so a path that contains the module
    // name also counts. An empty module gives MutationNormal. A card whose key could not be opened
    // never reaches this line and keeps MutationNone.
    mutation_ = moduleUpper.find(kWdkModule) != std::u16string::npos ? MutationWdk : MutationNormal;
  } catch (...) {
    TraceWrite(1, HelperTraceCategory, u"%s::Exception gefangen!", kName);
  }
  // The key is closed also after an exception in the try block, so no constructed card keeps an
  // open key.
  CloseRegistry();
  return true;
}

// --- CalaisSmartCards --------------------------------------------------------------

CalaisSmartCards::CalaisSmartCards() {
  MethodTrace trace(16, HelperTraceCategory, u"ZAMO_Helper::CalaisSmartCards::CalaisSmartCards", kSourceFile, 635,
                    u"");
}

CalaisSmartCards& CalaisSmartCards::operator=(const CalaisSmartCards& other) {
  // Only the entries are taken; this object's own registryKey_ stays as it was.
  if (this != &other) cards_ = other.cards_;
  return *this;
}

CalaisSmartCards::~CalaisSmartCards() {
  try {
    MethodTrace trace(16, HelperTraceCategory, u"ZAMO_Helper::CalaisSmartCards::~CalaisSmartCards", kSourceFile, 640,
                      u"");
    CloseRegistry();
    cards_.clear();  // the entries go inside the destructor's lines
  } catch (...) {
    // Nothing may leave a destructor.
  }
}

std::unique_ptr<CalaisSmartCards> CalaisSmartCards::CreateFromCalais(const std::u16string& cardName) {
  MethodTrace trace(8, HelperTraceCategory, u"ZAMO_Helper::CalaisSmartCards::CreateFromCalais", kSourceFile, 657,
                    u"");
  auto cards = std::make_unique<CalaisSmartCards>();
  // The card reads its subkey in its constructor, and a copy goes into the list. A name that is
  // not registered still yields one entry, with ProviderNone.
  CalaisSmartCard card(cardName);
  cards->cards_.push_back(card);
  return cards;
}

std::unique_ptr<CalaisSmartCards> CalaisSmartCards::CreateFromCalais() {
  MethodTrace trace(8, HelperTraceCategory, u"ZAMO_Helper::CalaisSmartCards::CreateFromCalais", kSourceFile, 667,
                    u"");
  auto cards = std::make_unique<CalaisSmartCards>();
  // GetCardNames opens and closes the collection's own key around the enumeration.
  const std::vector<std::u16string> names = cards->GetCardNames();
  // Room for all at once: a growing list would copy and destroy entries, and each
  // destruction writes its own lines.
  cards->cards_.reserve(names.size());
  for (const auto& name : names) {
    CalaisSmartCard card(name);
    cards->cards_.push_back(card);
  }
  return cards;
}

std::vector<std::u16string> CalaisSmartCards::GetCardNames() {
  static constexpr char16_t kName[] = u"ZAMO_Helper::CalaisSmartCards::GetCardNames";
  MethodTrace trace(8, HelperTraceCategory, kName, kSourceFile, 708, u"");
  std::vector<std::u16string> names;
  // If the Calais key cannot be opened, the list is empty, and CreateFromCalais returns a
  // collection with no entries.
  if (!OpenRegistry()) return names;
  try {
    // Indices run until kNoMoreItems; any other error skips only that index.
    for (std::uint32_t index = 0;; ++index) {
      std::u16string name;
      const Error e = Registry().EnumKeyW(registryKey_, index, kCardNameCapacity, name);
      if (e == platform::err::kNoMoreItems) break;
      if (e != platform::err::kSuccess) continue;  // a name too long for the buffer is passed over
      // Keeps names whose first five characters are "tovak" in any ASCII case, so "TOVAK
      // Chipkarte" qualifies. Names shorter than five characters are skipped.
      if (name.size() >= 5 && Lower(name.substr(0, 5)) == u"tovak") {
        TraceWrite(8, HelperTraceCategory, u"%s::CardName <%s> gefunden", kName, name);
        names.push_back(name);
      }
    }
  } catch (...) {
    TraceWrite(1, HelperTraceCategory, u"%s::Exception gefangen!", kName);
  }
  CloseRegistry();
  return names;
}

bool CalaisSmartCards::GetActiveCryptoProvider(CryptoProvider* provider, CryptoProviderMutation* mutation,
                                               char16_t* kspName, std::uint32_t* kspNameSize, char16_t* cspName,
                                               std::uint32_t* cspNameSize) {
  MethodTrace trace(8, HelperTraceCategory, u"ZAMO_Helper::CalaisSmartCards::GetActiveCryptoProvider", kSourceFile,
                    777, u"");
  // A buffer is used only when its pointer and its size pointer are both given and the size is
  // nonzero; a used buffer is emptied up front.
  const bool cspUsed = cspName != nullptr && cspNameSize != nullptr && *cspNameSize != 0;
  const bool kspUsed = kspName != nullptr && kspNameSize != nullptr && *kspNameSize != 0;
  if (cspUsed) cspName[0] = u'\0';
  if (kspUsed) kspName[0] = u'\0';
  *provider = ProviderNone;
  *mutation = MutationNone;
  // An empty list answers true with ProviderNone, while a non-empty list without a provider
  // answers false below.
  if (cards_.empty()) return true;

  // The first entry whose provider is neither None nor NotUsed decides, and the entries after it
  // are not examined.
  for (const CalaisSmartCard& entry : cards_) {
    const CalaisSmartCard card = entry;
    if (card.Provider() == ProviderNone || card.Provider() == ProviderNotUsed) continue;
    *provider = card.Provider();
    *mutation = card.Mutation();
    const CalaisCardData data = card.GetCardData();
    // A name is copied only if it fits with its terminator. With a capacity of 10, a name of up to
    // 9 characters is copied and the size becomes its length without the terminator; a longer name
    // leaves the buffer empty.
    if (cspUsed && data.CspName.size() < *cspNameSize) {
      std::copy(data.CspName.c_str(), data.CspName.c_str() + data.CspName.size() + 1, cspName);
      *cspNameSize = static_cast<std::uint32_t>(data.CspName.size());
    }
    if (kspUsed && data.KspName.size() < *kspNameSize) {
      std::copy(data.KspName.c_str(), data.KspName.c_str() + data.KspName.size() + 1, kspName);
      *kspNameSize = static_cast<std::uint32_t>(data.KspName.size());
    }
    break;
  }
  // A name that was not written, or an empty one, reports size 0.
  if (cspUsed && cspName[0] == u'\0') *cspNameSize = 0;
  if (kspUsed && kspName[0] == u'\0') *kspNameSize = 0;
  // False when no entry had a provider, or when the list was empty.
  return *provider != ProviderNone;
}

CalaisSmartCard CalaisSmartCards::GetCalaisSmartCardByAtr(const std::uint8_t* atr, std::uint32_t atrLength) {
  static constexpr char16_t kName[] = u"ZAMO_Helper::CalaisSmartCards::GetCalaisSmartCardByAtr";
  MethodTrace trace(8, HelperTraceCategory, kName, kSourceFile, 891, u"");
  for (CalaisSmartCard& card : cards_) {
    // Returns a copy of the first matching entry, in the order in which the names were enumerated.
    if (card.DoesAtrMatch(atr, atrLength)) return card;
  }
  TraceWrite(4, HelperTraceCategory, u"%s::Das gesuchte Element wurde nicht gefunden", kName);
  // A default card with cleared data and ProviderNone, which is what ChooseCatalogue tests for.
  return CalaisSmartCard();
}

bool CalaisSmartCards::OpenRegistry() {
  static constexpr char16_t kName[] = u"ZAMO_Helper::CalaisSmartCards::OpenRegistry";
  MethodTrace trace(16, HelperTraceCategory, kName, kSourceFile, 929, u"");
  if (registryKey_ != RegKey::None) return true;
  // Opened with enumeration and query access, because GetCardNames walks the subkeys.
  return OpenCalaisKey(kName, kCalaisKey, reg::kEnumerateSubKeys | reg::kQueryValue, registryKey_);
}

void CalaisSmartCards::CloseRegistry() {
  MethodTrace trace(16, HelperTraceCategory, u"ZAMO_Helper::CalaisSmartCards::CloseRegistry", kSourceFile, 960,
                    u"");
  CloseKey(registryKey_);
}

}  // namespace ZAMO_Helper
