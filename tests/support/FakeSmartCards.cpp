/*
 * Emulates a smart-card service whose readers are scripted in `readers`. contexts_ holds the
 * contexts and cards_ holds the card connections, while cardsOf_ links each open connection to its
 * context. A test expects establish, list, connect, GetAttrib or Control, then disconnect and
 * release. Releasing a context closes its remaining connections and counts them as abandoned. In
 * ListReaders, Connect, GetAttrib and Control, an unknown handle answers invalid-handle before a
 * planned fault, although the fault is consumed either way.
 */
#include "FakeSmartCards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "text/Text.h"

namespace testsupport {

namespace err = platform::err;
namespace scard = platform::scard;
using Op = FakeSmartCards::Op;
using platform::ScardContext;
using platform::ScardHandle;

const char* OpName(FakeSmartCards::Op op) {
  switch (op) {
    case Op::EstablishContext: return "EstablishContext";
    case Op::ReleaseContext: return "ReleaseContext";
    case Op::ListReaders: return "ListReaders";
    case Op::Connect: return "Connect";
    case Op::GetAttrib: return "GetAttrib";
    case Op::Control: return "Control";
    case Op::Disconnect: return "Disconnect";
  }
  return "?";
}

namespace {

// Eight upper-case hex digits: 0x7AA04 gives "0x0007AA04".
std::string Hex(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
  return buffer;
}

// Copies `data` out as WinSCard does: the size always, the bytes when they fit.
Error CopyOut(const std::vector<std::uint8_t>& data, std::uint8_t* buffer, std::uint32_t capacity,
              std::uint32_t& length) {
  // The length is set before any check: a 5-byte ATR with capacity 4 answers insufficient-buffer
  // with length 5.
  length = static_cast<std::uint32_t>(data.size());
  if (buffer == nullptr) return err::kSuccess;
  if (capacity < data.size()) return err::kScardInsufficientBuffer;
  std::copy(data.begin(), data.end(), buffer);
  return err::kSuccess;
}

}  // namespace

FakeSmartCards::Reader& FakeSmartCards::AddReader(const std::u16string& name) {
  // The returned reference points into the vector, so it should be held only until the next
  // AddReader.
  readers.push_back(Reader{});
  readers.back().name = name;
  return readers.back();
}

FakeSmartCards::Reader& FakeSmartCards::AddReaderWithCard(const std::u16string& name, std::vector<std::uint8_t> atr) {
  Reader& reader = AddReader(name);
  reader.cardPresent = true;
  reader.atr = std::move(atr);
  return reader;
}

FakeSmartCards::Reader* FakeSmartCards::FindReader(const std::u16string& name) {
  // Matches the name exactly, with case; of several readers with the same name, the first wins.
  for (Reader& reader : readers) {
    if (reader.name == name) return &reader;
  }
  return nullptr;
}

const FakeSmartCards::Reader* FakeSmartCards::ReaderOf(const Connection& connection) const {
  // Looked up by name on each call, so a reader removed or renamed after connecting makes later
  // calls answer reader-unavailable.
  return const_cast<FakeSmartCards*>(this)->FindReader(connection.reader);
}

Error FakeSmartCards::EstablishContext(std::uint32_t scope, ScardContext& context) {
  context = ScardContext::None;
  if (Error e = faults.Take(Op::EstablishContext)) return e;
  if (!serviceRunning) return err::kScardNoService;
  // Only the three listed scope values pass.
  if (scope != scard::kScopeUser && scope != 1 && scope != scard::kScopeSystem) return err::kScardInvalidValue;
  // Contexts carry no payload; the table only tracks which are open.
  context = contexts_.Open(0);
  return err::kSuccess;
}

Error FakeSmartCards::ReleaseContext(ScardContext context) {
  // Consumed before the handle check; with an unknown handle a planned fault still answers ahead
  // of invalid-handle.
  const Error planned = faults.Take(Op::ReleaseContext);
  if (contexts_.Find(context) == nullptr) return planned ? planned : err::kScardInvalidHandle;
  // The service ends the connections made under the context with it.
  for (auto it = cardsOf_.begin(); it != cardsOf_.end();) {
    if (it->second == context) {
      cards_.Close(it->first);
      ++abandoned_;
      it = cardsOf_.erase(it);
    } else {
      ++it;
    }
  }
  contexts_.Close(context);
  return planned;
}

Error FakeSmartCards::ListReaders(ScardContext context, const std::u16string& groups,
                                  std::vector<std::u16string>& names) {
  names.clear();
  const Error planned = faults.Take(Op::ListReaders, text::WideToUtf8(groups));
  if (contexts_.Find(context) == nullptr) return err::kScardInvalidHandle;
  if (planned) return planned;
  // Every reader belongs to the two groups the service makes itself.
  if (!groups.empty() && groups != scard::kAllReaders && groups != u"SCard$DefaultReaders") {
    return err::kScardNoReadersAvailable;
  }
  if (readers.empty()) return err::kScardNoReadersAvailable;
  for (const Reader& reader : readers) names.push_back(reader.name);
  return err::kSuccess;
}

Error FakeSmartCards::Connect(ScardContext context, const std::string& reader, std::uint32_t shareMode,
                              std::uint32_t preferredProtocols, ScardHandle& card, std::uint32_t& activeProtocol) {
  card = ScardHandle::None;
  activeProtocol = scard::kProtocolUndefined;
  const Error planned = faults.Take(Op::Connect, reader);
  // Recorded before any check, so modes of failed connects are logged too.
  connectModes.push_back(shareMode);
  if (contexts_.Find(context) == nullptr) return err::kScardInvalidHandle;
  if (planned) return planned;
  // Only share modes from exclusive to direct, inclusive, are accepted.
  if (shareMode < scard::kShareExclusive || shareMode > scard::kShareDirect) return err::kScardInvalidValue;
  const std::u16string name = text::AnsiToWide(reader);
  const Reader* found = FindReader(name);
  if (found == nullptr) return err::kScardUnknownReader;
  // A direct connection skips the card and protocol checks, leaving the protocol undefined.
  if (shareMode != scard::kShareDirect) {
    if (found->removed) return err::kScardRemovedCard;
    if (!found->cardPresent) return err::kScardRemovedCard;  // Windows' answer for an empty reader
    const std::uint32_t common = found->protocols & preferredProtocols;
    if (common == 0) return err::kScardProtoMismatch;
    // T1 wins when both sides share it: card T0|T1 with caller T0|T1 gives T1, with caller T0
    // gives T0.
    activeProtocol = (common & scard::kProtocolT1) ? scard::kProtocolT1 : scard::kProtocolT0;
  }
  card = cards_.Open(Connection{context, name, shareMode});
  cardsOf_.emplace(card, context);
  return err::kSuccess;
}

Error FakeSmartCards::GetAttrib(ScardHandle card, std::uint32_t attrId, std::uint8_t* buffer, std::uint32_t& length) {
  // The incoming length is the caller's capacity; CopyOut overwrites it with the real size.
  const std::uint32_t capacity = length;
  const Error planned = faults.Take(Op::GetAttrib, Hex(attrId));
  const Connection* connection = cards_.Find(card);
  if (connection == nullptr) return err::kScardInvalidHandle;
  if (planned) return planned;
  const Reader* reader = ReaderOf(*connection);
  if (reader == nullptr) return err::kScardReaderUnavailable;
  if (attrId == scard::kAttrAtrString) {
    // The ATR needs a present card, even over a direct connection.
    if (!reader->cardPresent || reader->removed) return err::kScardNoSmartcard;
    return CopyOut(reader->atr, buffer, capacity, length);
  }
  auto it = reader->attributes.find(attrId);
  if (it == reader->attributes.end()) return err::kScardUnsupportedFeature;
  return CopyOut(it->second, buffer, capacity, length);
}

Error FakeSmartCards::Control(ScardHandle card, std::uint32_t controlCode, const std::uint8_t* in,
                              std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize,
                              std::uint32_t& returned) {
  returned = 0;
  const Error planned = faults.Take(Op::Control, Hex(controlCode));
  const Connection* connection = cards_.Find(card);
  if (connection == nullptr) return err::kScardInvalidHandle;
  // Logged after the handle check but before a planned fault; a null input logs an empty vector.
  controlInputs.emplace_back(in, in + (in != nullptr ? inSize : 0));
  if (planned) return planned;
  const Reader* reader = ReaderOf(*connection);
  if (reader == nullptr) return err::kScardReaderUnavailable;
  auto it = reader->controls.find(controlCode);
  if (it == reader->controls.end()) return err::kScardUnsupportedFeature;
  // Output that is empty succeeds even with a null buffer; anything else must fit in outSize.
  if (it->second.size() > outSize || (out == nullptr && !it->second.empty())) return err::kScardInsufficientBuffer;
  if (!it->second.empty()) std::memcpy(out, it->second.data(), it->second.size());
  returned = static_cast<std::uint32_t>(it->second.size());
  return err::kSuccess;
}

Error FakeSmartCards::Disconnect(ScardHandle card, std::uint32_t disposition) {
  const Error planned = faults.Take(Op::Disconnect);
  if (cards_.Find(card) == nullptr) return planned ? planned : err::kScardInvalidHandle;
  // An out-of-range disposition leaves the connection open.
  if (disposition > scard::kEjectCard) return planned ? planned : err::kScardInvalidValue;
  cards_.Close(card);
  cardsOf_.erase(card);
  return planned;
}

}  // namespace testsupport
