// A smart-card service in memory with scripted readers, answering as the
// SmartCards contract (tests/contract) says WinSCard does. Releasing a context
// ends the card connections made under it, as the service does; such
// connections are counted apart (abandonedHandles), so a test can tell a
// forgotten disconnect from a clean one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Faults.h"
#include "HandleTable.h"
#include "platform/SmartCards.h"

namespace testsupport {

using platform::Error;

class FakeSmartCards : public platform::SmartCards {
 public:
  // Details of the calls in the log: ListReaders the group (UTF-8), Connect the
  // reader name, GetAttrib and Control the id or code in hex ("0x0007AA04").
  enum class Op { EstablishContext, ReleaseContext, ListReaders, Connect, GetAttrib, Control, Disconnect };
  friend const char* OpName(Op op);

  struct Reader {
    std::u16string name;  // as the service lists it
    bool cardPresent = false;
    // The card was taken out since the service last looked: a connection to the
    // card answers SCARD_W_REMOVED_CARD, a direct one to the reader works.
    bool removed = false;
    std::uint32_t protocols = platform::scard::kProtocolT1;  // what the card speaks
    std::vector<std::uint8_t> atr;
    std::map<std::uint32_t, std::vector<std::uint8_t>> attributes;  // besides the ATR
    std::map<std::uint32_t, std::vector<std::uint8_t>> controls;    // output by control code
  };

  // False: the service is not running (SCARD_E_NO_SERVICE).
  bool serviceRunning = true;
  std::vector<Reader> readers;

  Reader& AddReader(const std::u16string& name);
  Reader& AddReaderWithCard(const std::u16string& name, std::vector<std::uint8_t> atr);
  Reader* FindReader(const std::u16string& name);

  Error EstablishContext(std::uint32_t scope, platform::ScardContext& context) override;
  // Release and disconnect let go of the handle even when a planned fault answers.
  Error ReleaseContext(platform::ScardContext context) override;
  Error ListReaders(platform::ScardContext context, const std::u16string& groups,
                    std::vector<std::u16string>& names) override;
  Error Connect(platform::ScardContext context, const std::string& reader, std::uint32_t shareMode,
                std::uint32_t preferredProtocols, platform::ScardHandle& card,
                std::uint32_t& activeProtocol) override;
  Error GetAttrib(platform::ScardHandle card, std::uint32_t attrId, std::uint8_t* buffer,
                  std::uint32_t& length) override;
  Error Control(platform::ScardHandle card, std::uint32_t controlCode, const std::uint8_t* in, std::uint32_t inSize,
                std::uint8_t* out, std::uint32_t outSize, std::uint32_t& returned) override;
  Error Disconnect(platform::ScardHandle card, std::uint32_t disposition) override;

  int openContexts() const { return contexts_.open(); }
  int openHandles() const { return cards_.open(); }
  // Connections ended by releasing their context instead of a disconnect.
  int abandonedHandles() const { return abandoned_; }
  // The share mode of every connection made, in order.
  std::vector<std::uint32_t> connectModes;
  // The input of every control call, in order.
  std::vector<std::vector<std::uint8_t>> controlInputs;
  Faults<Op> faults;

 private:
  struct Connection {
    platform::ScardContext context;
    std::u16string reader;
    std::uint32_t shareMode;
  };
  const Reader* ReaderOf(const Connection& connection) const;

  HandleTable<platform::ScardContext, int> contexts_{0xC000};
  HandleTable<platform::ScardHandle, Connection> cards_{0xCA000};
  std::map<platform::ScardHandle, platform::ScardContext> cardsOf_;  // the context of each open connection
  int abandoned_ = 0;
};

}  // namespace testsupport
