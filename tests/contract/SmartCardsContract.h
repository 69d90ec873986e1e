// The SmartCards contract's environment (see Contracts.h for how contracts are
// instantiated). What a case needs beyond the port depends on the service the
// implementation has at hand: none at all, one without readers, or readers the
// test can script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Contracts.h"
#include "platform/SmartCards.h"

namespace contract {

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
};

using SmartCardsImpl = Impl<SmartCardsEnv>;

class SmartCardsContract : public Contract<SmartCardsEnv> {
 protected:
  platform::SmartCards& cards() { return env().cards(); }
};

}  // namespace contract
