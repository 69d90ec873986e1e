// The smart-card types Windows has registered under Calais (the smart-card
// service's catalogue in HKLM), read for the maker's cards: each type's ATR
// pattern, minidriver module and providers, and which provider serves it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZAMO_HelperLib.h"
#include "platform/Registry.h"

namespace ZAMO_Helper {

constexpr std::uint32_t kCalaisAtrBytes = 36;
constexpr std::uint16_t kScTypeUnknown = 0xFFFF;

// One card type as Calais describes it. The fields follow each other without
// padding between them.
struct CalaisCardData {
  std::u16string CardName;    // the Calais subkey's name
  std::u16string ModuleName;  // value "80000001", the minidriver module
  std::u16string CspName;     // value "Crypto Provider"
  std::u16string KspName;     // value "Smart Card Key Storage Provider"
  std::uint32_t AtrLength = 0;  // valid bytes in Atr and AtrMask; 0: no pattern
  std::uint8_t Atr[kCalaisAtrBytes] = {};
  std::uint8_t AtrMask[kCalaisAtrBytes] = {};
  std::uint16_t ScType = kScTypeUnknown;

  void Clear();
};

class CalaisSmartCard {
 public:
  CalaisSmartCard();
  // Reads the card type's subkey at once; the key is closed again before this returns.
  explicit CalaisSmartCard(const std::u16string& cardName);
  CalaisSmartCard(const CalaisSmartCard&) = default;
  CalaisSmartCard& operator=(const CalaisSmartCard&) = default;
  virtual ~CalaisSmartCard();

  bool DoesAtrMatch(const std::uint8_t* atr, std::uint32_t atrLength);
  bool OpenRegistry();
  void CloseRegistry();
  void FillScTypeFromCardName();
  bool FillDataFromCalais();

  CalaisCardData GetCardData() const { return data_; }
  CryptoProvider Provider() const { return provider_; }
  CryptoProviderMutation Mutation() const { return mutation_; }

 private:
  platform::RegKey registryKey_ = platform::RegKey::None;
  CalaisCardData data_;
  CryptoProvider provider_ = ProviderNone;
  CryptoProviderMutation mutation_ = MutationNone;
};

class CalaisSmartCards {
 public:
  CalaisSmartCards();
  // The entries are copied; an open key never is.
  CalaisSmartCards(const CalaisSmartCards& other) : cards_(other.cards_) {}
  CalaisSmartCards& operator=(const CalaisSmartCards& other);
  virtual ~CalaisSmartCards();

  // Every registered card type whose name begins with "TOVAK" (any case).
  static std::unique_ptr<CalaisSmartCards> CreateFromCalais();
  // Exactly one entry for `cardName`, registered or not.
  static std::unique_ptr<CalaisSmartCards> CreateFromCalais(const std::u16string& cardName);

  std::vector<std::u16string> GetCardNames();
  // The arguments of VH_GetActiveCryptoProvider; provider and mutation must not be null.
  bool GetActiveCryptoProvider(CryptoProvider* provider, CryptoProviderMutation* mutation, char16_t* kspName,
                               std::uint32_t* kspNameSize, char16_t* cspName, std::uint32_t* cspNameSize);
  CalaisSmartCard GetCalaisSmartCardByAtr(const std::uint8_t* atr, std::uint32_t atrLength);
  std::size_t Size() const { return cards_.size(); }
  bool OpenRegistry();
  void CloseRegistry();

 private:
  platform::RegKey registryKey_ = platform::RegKey::None;
  std::vector<CalaisSmartCard> cards_;
};

}  // namespace ZAMO_Helper
