#include "platform/host/HostSmartCards.h"

#include <PCSC/winscard.h>
#include <PCSC/reader.h>

#include <cctype>
#include <cstdlib>

#include "text/Text.h"

namespace platform {
namespace host {

// The numbers the port passes through unchanged must be pcsc-lite's too.
static_assert(err::kScardNoService == static_cast<std::uint32_t>(SCARD_E_NO_SERVICE), "");
static_assert(err::kScardNoReadersAvailable == static_cast<std::uint32_t>(SCARD_E_NO_READERS_AVAILABLE), "");
static_assert(err::kScardRemovedCard == static_cast<std::uint32_t>(SCARD_W_REMOVED_CARD), "");
static_assert(err::kScardInvalidHandle == static_cast<std::uint32_t>(SCARD_E_INVALID_HANDLE), "");
static_assert(err::kScardNoSmartcard == static_cast<std::uint32_t>(SCARD_E_NO_SMARTCARD), "");
static_assert(err::kScardUnknownReader == static_cast<std::uint32_t>(SCARD_E_UNKNOWN_READER), "");
static_assert(err::kScardInsufficientBuffer == static_cast<std::uint32_t>(SCARD_E_INSUFFICIENT_BUFFER), "");
static_assert(err::kScardReaderUnavailable == static_cast<std::uint32_t>(SCARD_E_READER_UNAVAILABLE), "");
// One number differs: pcsc-lite gives its "unsupported feature" the number of
// SCARD_E_UNEXPECTED (its own header keeps Windows' number commented out).
static_assert(err::kScardUnexpected == static_cast<std::uint32_t>(SCARD_E_UNSUPPORTED_FEATURE), "");
static_assert(scard::kScopeUser == SCARD_SCOPE_USER && scard::kScopeSystem == SCARD_SCOPE_SYSTEM, "");
static_assert(scard::kShareShared == SCARD_SHARE_SHARED && scard::kShareDirect == SCARD_SHARE_DIRECT, "");
static_assert(scard::kProtocolT1 == SCARD_PROTOCOL_T1 && scard::kProtocolT0 == SCARD_PROTOCOL_T0, "");
static_assert(scard::kLeaveCard == SCARD_LEAVE_CARD, "");
static_assert(scard::kAttrAtrString == SCARD_ATTR_ATR_STRING && scard::kAttrChannelId == SCARD_ATTR_CHANNEL_ID, "");
static_assert(SCARD_CTL_CODE(2051) == 0x42000803, "pcsc-lite's control code numbering");

namespace {

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

Error Result(LONG rc) { return static_cast<Error>(static_cast<std::uint32_t>(rc)); }

// The result of a call about a reader's features (attributes, control codes),
// where pcsc-lite's SCARD_E_UNSUPPORTED_FEATURE is what Windows numbers 0x80100022.
Error FeatureResult(LONG rc) {
  return rc == SCARD_E_UNSUPPORTED_FEATURE ? err::kScardUnsupportedFeature : Result(rc);
}

SCARDCONTEXT ToPcsc(ScardContext context) { return static_cast<SCARDCONTEXT>(static_cast<std::uintptr_t>(context)); }
SCARDHANDLE ToPcsc(ScardHandle card) { return static_cast<SCARDHANDLE>(static_cast<std::uintptr_t>(card)); }

// The reader names as pcsc-lite gives them (UTF-8).
Error PcscReaderNames(SCARDCONTEXT context, std::vector<std::string>& names) {
  names.clear();
  // The list may grow between asking for its size and fetching it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    LONG rc = SCardListReaders(context, nullptr, nullptr, &size);
    if (rc != SCARD_S_SUCCESS) return Result(rc);
    std::string buffer(size, '\0');
    rc = SCardListReaders(context, nullptr, buffer.data(), &size);
    if (rc == SCARD_E_INSUFFICIENT_BUFFER) continue;
    if (rc != SCARD_S_SUCCESS) return Result(rc);
    buffer.resize(size);
    for (std::size_t at = 0; at < buffer.size() && buffer[at] != '\0';) {
      const std::size_t end = buffer.find('\0', at);
      names.push_back(buffer.substr(at, end - at));
      at = end + 1;
    }
    return names.empty() ? err::kScardNoReadersAvailable : err::kSuccess;
  }
  return err::kScardInsufficientBuffer;
}

}  // namespace

std::string WindowsReaderName(const std::string& pcscName) {
  const std::size_t n = pcscName.size();
  // "<name> XX YY": a name, a blank, two hex digits, a blank, two hex digits.
  if (n < 7 || pcscName[n - 6] != ' ' || pcscName[n - 3] != ' ' || !IsHexDigit(pcscName[n - 5]) ||
      !IsHexDigit(pcscName[n - 4]) || !IsHexDigit(pcscName[n - 2]) || !IsHexDigit(pcscName[n - 1])) {
    return pcscName;
  }
  if (pcscName.compare(n - 2, 2, "00") != 0) return pcscName;
  const unsigned long index = std::strtoul(pcscName.substr(n - 5, 2).c_str(), nullptr, 16);
  return pcscName.substr(0, n - 5) + std::to_string(index);
}

std::uint32_t PcscControlCode(std::uint32_t windowsCode) {
  // CTL_CODE(FILE_DEVICE_SMARTCARD, n, METHOD_BUFFERED, FILE_ANY_ACCESS): device
  // 0x31 in the high word, access 0 in bits 14-15, n in bits 2-13, method 0.
  if ((windowsCode & 0xFFFFC003u) != 0x00310000u) return windowsCode;
  return static_cast<std::uint32_t>(SCARD_CTL_CODE((windowsCode >> 2) & 0xFFFu));
}

Error HostSmartCards::EstablishContext(std::uint32_t scope, ScardContext& context) {
  context = ScardContext::None;
  SCARDCONTEXT established = 0;
  const LONG rc = SCardEstablishContext(scope, nullptr, nullptr, &established);
  if (rc != SCARD_S_SUCCESS) return Result(rc);
  context = static_cast<ScardContext>(static_cast<std::uintptr_t>(established));
  return err::kSuccess;
}

Error HostSmartCards::ReleaseContext(ScardContext context) { return Result(SCardReleaseContext(ToPcsc(context))); }

Error HostSmartCards::ListReaders(ScardContext context, const std::u16string& /*groups*/,
                                  std::vector<std::u16string>& readers) {
  // pcsc-lite has no reader groups: every reader is in every group.
  readers.clear();
  std::vector<std::string> names;
  const Error e = PcscReaderNames(ToPcsc(context), names);
  if (e != err::kSuccess) return e;
  for (const std::string& name : names) readers.push_back(text::Utf8ToWide(WindowsReaderName(name)));
  return err::kSuccess;
}

Error HostSmartCards::Connect(ScardContext context, const std::string& reader, std::uint32_t shareMode,
                              std::uint32_t preferredProtocols, ScardHandle& card, std::uint32_t& activeProtocol) {
  card = ScardHandle::None;
  activeProtocol = scard::kProtocolUndefined;
  const std::string wanted = text::AnsiToUtf8(reader);
  // The pcsc-lite name behind the Windows one; a name that matches none is
  // passed on as it is (pcsc-lite's own form, or an unknown reader).
  std::string pcscName = wanted;
  std::vector<std::string> names;
  if (PcscReaderNames(ToPcsc(context), names) == err::kSuccess) {
    for (const std::string& name : names) {
      if (WindowsReaderName(name) == wanted) {
        pcscName = name;
        break;
      }
    }
  }
  SCARDHANDLE connected = 0;
  DWORD protocol = 0;
  const LONG rc = SCardConnect(ToPcsc(context), pcscName.c_str(), shareMode, preferredProtocols, &connected, &protocol);
  // Windows answers a connection to the card of an empty reader with "the card
  // has been removed"; pcsc-lite says there is no card.
  if (rc == SCARD_E_NO_SMARTCARD && shareMode != SCARD_SHARE_DIRECT) return err::kScardRemovedCard;
  if (rc != SCARD_S_SUCCESS) return Result(rc);
  card = static_cast<ScardHandle>(static_cast<std::uintptr_t>(connected));
  activeProtocol = static_cast<std::uint32_t>(protocol);
  return err::kSuccess;
}

Error HostSmartCards::GetAttrib(ScardHandle card, std::uint32_t attrId, std::uint8_t* buffer, std::uint32_t& length) {
  DWORD size = buffer != nullptr ? length : 0;
  const LONG rc = SCardGetAttrib(ToPcsc(card), attrId, buffer, &size);
  if (rc == SCARD_S_SUCCESS || rc == SCARD_E_INSUFFICIENT_BUFFER) length = static_cast<std::uint32_t>(size);
  return FeatureResult(rc);
}

Error HostSmartCards::Control(ScardHandle card, std::uint32_t controlCode, const std::uint8_t* in,
                              std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize,
                              std::uint32_t& returned) {
  DWORD got = 0;
  const LONG rc = SCardControl(ToPcsc(card), PcscControlCode(controlCode), in, inSize, out, outSize, &got);
  returned = rc == SCARD_S_SUCCESS ? static_cast<std::uint32_t>(got) : 0;
  return FeatureResult(rc);
}

Error HostSmartCards::Disconnect(ScardHandle card, std::uint32_t disposition) {
  return Result(SCardDisconnect(ToPcsc(card), disposition));
}

}  // namespace host

template <>
SmartCards& DefaultPort<SmartCards>() {
  static auto* const port = new host::HostSmartCards();
  return *port;
}

}  // namespace platform
