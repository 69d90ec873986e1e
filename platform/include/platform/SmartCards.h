// The smart-card service (PC/SC, WinSCard): contexts, the reader list, card
// connections, reader attributes and vendor control codes.
//
// Every call answers the LONG result WinSCard would give, as a 32-bit number
// (SCARD_S_SUCCESS is 0). Numbers (scopes, share modes, protocols, attribute ids,
// control codes) are Windows' own; an adapter on another PC/SC implementation
// translates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Ports.h"

namespace platform {

enum class ScardContext : std::uintptr_t { None = 0 };
enum class ScardHandle : std::uintptr_t { None = 0 };

namespace err {
constexpr Error kScardInternalError = 0x80100001;       // SCARD_F_INTERNAL_ERROR
constexpr Error kScardInvalidHandle = 0x80100003;       // SCARD_E_INVALID_HANDLE
constexpr Error kScardInvalidParameter = 0x80100004;    // SCARD_E_INVALID_PARAMETER
constexpr Error kScardNoMemory = 0x80100006;            // SCARD_E_NO_MEMORY
constexpr Error kScardInsufficientBuffer = 0x80100008;  // SCARD_E_INSUFFICIENT_BUFFER
constexpr Error kScardUnknownReader = 0x80100009;       // SCARD_E_UNKNOWN_READER
constexpr Error kScardSharingViolation = 0x8010000B;    // SCARD_E_SHARING_VIOLATION
constexpr Error kScardNoSmartcard = 0x8010000C;         // SCARD_E_NO_SMARTCARD
constexpr Error kScardProtoMismatch = 0x8010000F;       // SCARD_E_PROTO_MISMATCH
constexpr Error kScardInvalidValue = 0x80100011;        // SCARD_E_INVALID_VALUE
constexpr Error kScardReaderUnavailable = 0x80100017;   // SCARD_E_READER_UNAVAILABLE
constexpr Error kScardNoService = 0x8010001D;           // SCARD_E_NO_SERVICE
constexpr Error kScardServiceStopped = 0x8010001E;      // SCARD_E_SERVICE_STOPPED
constexpr Error kScardUnexpected = 0x8010001F;          // SCARD_E_UNEXPECTED
constexpr Error kScardUnsupportedFeature = 0x80100022;  // SCARD_E_UNSUPPORTED_FEATURE
constexpr Error kScardNoReadersAvailable = 0x8010002E;  // SCARD_E_NO_READERS_AVAILABLE
constexpr Error kScardRemovedCard = 0x80100069;         // SCARD_W_REMOVED_CARD
}  // namespace err

namespace scard {
constexpr std::uint32_t kScopeUser = 0;    // SCARD_SCOPE_USER
constexpr std::uint32_t kScopeSystem = 2;  // SCARD_SCOPE_SYSTEM

constexpr std::uint32_t kShareExclusive = 1;  // SCARD_SHARE_EXCLUSIVE
constexpr std::uint32_t kShareShared = 2;     // SCARD_SHARE_SHARED
constexpr std::uint32_t kShareDirect = 3;     // SCARD_SHARE_DIRECT: the reader, with or without a card

constexpr std::uint32_t kProtocolUndefined = 0;  // SCARD_PROTOCOL_UNDEFINED
constexpr std::uint32_t kProtocolT0 = 1;         // SCARD_PROTOCOL_T0
constexpr std::uint32_t kProtocolT1 = 2;         // SCARD_PROTOCOL_T1

constexpr std::uint32_t kLeaveCard = 0;    // SCARD_LEAVE_CARD
constexpr std::uint32_t kResetCard = 1;    // SCARD_RESET_CARD
constexpr std::uint32_t kUnpowerCard = 2;  // SCARD_UNPOWER_CARD
constexpr std::uint32_t kEjectCard = 3;    // SCARD_EJECT_CARD

constexpr std::uint32_t kAttrChannelId = 0x00020110;  // SCARD_ATTR_CHANNEL_ID
constexpr std::uint32_t kAttrAtrString = 0x00090303;  // SCARD_ATTR_ATR_STRING
constexpr std::uint32_t kMaxAtrSize = 36;             // MAX_ATR_SIZE

// The reader group of every reader (SCARD_ALL_READERS).
constexpr char16_t kAllReaders[] = u"SCard$AllReaders";

// SCARD_CTL_CODE(function) as Windows numbers it: CTL_CODE(FILE_DEVICE_SMARTCARD,
// function, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr std::uint32_t CtlCode(std::uint32_t function) { return 0x00310000u | (function << 2); }
}  // namespace scard

class SmartCards {
 public:
  virtual ~SmartCards() = default;
  // SCardEstablishContext(scope, NULL, NULL, &context).
  virtual Error EstablishContext(std::uint32_t scope, ScardContext& context) = 0;
  // SCardReleaseContext.
  virtual Error ReleaseContext(ScardContext context) = 0;
  // SCardListReadersW(context, groups, SCARD_AUTOALLOCATE) and SCardFreeMemory of
  // the list the service allocated: the names in the service's order. `groups`
  // is one group name (kAllReaders); empty passes NULL, all readers.
  virtual Error ListReaders(ScardContext context, const std::u16string& groups,
                            std::vector<std::u16string>& readers) = 0;
  // SCardConnectA(context, reader, shareMode, preferredProtocols, &card, &activeProtocol).
  virtual Error Connect(ScardContext context, const std::string& reader, std::uint32_t shareMode,
                        std::uint32_t preferredProtocols, ScardHandle& card, std::uint32_t& activeProtocol) = 0;
  // SCardGetAttrib(card, attrId, buffer, &length): `length` is the buffer's size
  // on the way in and the attribute's size on the way out (also when the buffer
  // is too small: SCARD_E_INSUFFICIENT_BUFFER). A null buffer asks for the size.
  virtual Error GetAttrib(ScardHandle card, std::uint32_t attrId, std::uint8_t* buffer, std::uint32_t& length) = 0;
  // SCardControl(card, controlCode, in, inSize, out, outSize, &returned).
  virtual Error Control(ScardHandle card, std::uint32_t controlCode, const std::uint8_t* in, std::uint32_t inSize,
                        std::uint8_t* out, std::uint32_t outSize, std::uint32_t& returned) = 0;
  // SCardDisconnect(card, disposition).
  virtual Error Disconnect(ScardHandle card, std::uint32_t disposition) = 0;
};

template <>
SmartCards& DefaultPort<SmartCards>();

}  // namespace platform
