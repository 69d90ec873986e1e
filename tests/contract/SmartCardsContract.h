// The SmartCards contract's environment (see Contracts.h for how contracts are
// instantiated). What a case needs beyond the port depends on the service the
// implementation has at hand: none at all, one without readers, or readers the
// test can script.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Contracts.h"
#include "platform/SmartCards.h"

namespace contract {

// A reader with what the card helper reads of the maker's reader: vendor
// attributes, vendor control codes, a card taken out.
struct ScriptedReader {
  std::string name;
  std::vector<std::uint8_t> atr;  // of the card in it (T=1); no card when empty
  // The card was taken out since the service last looked: a connection to the
  // card answers SCARD_W_REMOVED_CARD, a direct one to the reader works.
  bool removed = false;
  std::map<std::uint32_t, std::vector<std::uint8_t>> attributes;  // by attribute id, besides the ATR
  std::map<std::uint32_t, std::vector<std::uint8_t>> controls;    // output by control code
};

class SmartCardsEnv {
 public:
  virtual ~SmartCardsEnv() = default;
  virtual platform::SmartCards& cards() = 0;
  // Whether a smart-card service answers; without one, a context cannot be
  // established (NoServiceAnswer()).
  virtual bool ServiceRuns() = 0;
  // What establishing a context answers without a service: SCARD_E_NO_SERVICE
  // where a service could run but does not; a stub in its place answers its own.
  virtual platform::Error NoServiceAnswer() { return platform::err::kScardNoService; }
  // Whether the implementation is a stand-in without a service behind it that
  // does not look at handles at all (and may abort on calls it lacks).
  virtual bool IsStub() { return false; }
  // Whether the service is known to have no reader at all.
  virtual bool HasNoReaders() = 0;
  // Adds a reader of that name, with a card of that ATR when `atr` is not empty
  // (the card speaks T=1). False when the implementation cannot script readers.
  virtual bool AddReader(const std::string& name, const std::vector<std::uint8_t>& atr) = 0;
  // Adds a reader with attributes and control answers of its own. False when
  // the implementation cannot script such readers.
  virtual bool AddScriptedReader(const ScriptedReader&) { return false; }
};

using SmartCardsImpl = Impl<SmartCardsEnv>;

class SmartCardsContract : public Contract<SmartCardsEnv> {
 protected:
  platform::SmartCards& cards() { return env().cards(); }
};

}  // namespace contract
