// The card readers: whether the maker's virtual card reader is present, and what a
// reader tells about itself and the card in it, through the smart-card service.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ConfigDb.h"
#include "ZAMO_HelperLib.h"
#include "platform/Ports.h"
#include "platform/SmartCards.h"
#include "ExceptionTranslator.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace ZAMO_Helper {

namespace {

namespace err = platform::err;
namespace scard = platform::scard;
using platform::Error;
using platform::ScardContext;
using platform::ScardHandle;

constexpr char16_t kSourceFile[] = u"Treiber\\ZAMO\\ZAMO_HelperLib\\ZAMO_HelperLib";

constexpr std::uint32_t kAttrReaderIdentifier = 0x0007AA04;
constexpr std::uint32_t kAttrVendorText = 0x0007AA05;
constexpr std::uint32_t kControl2051 = scard::CtlCode(2051);
constexpr std::uint32_t kControl2052 = scard::CtlCode(2052);
constexpr std::uint32_t kVendorBufferBytes = 16;
constexpr std::uint32_t kControlBufferBytes = 600;
// The channel id of the maker's reader carries these marker bits.
constexpr std::uint32_t kChannelMarker = 0x00F0D000;

// {F7202A79-0541-4970-A8F8-04B5BEDDAD64} in memory order.
constexpr std::uint8_t kZamoReaderIdentifier[kVendorBufferBytes] = {
    0x79, 0x2A, 0x20, 0xF7, 0x41, 0x05, 0x70, 0x49, 0xA8, 0xF8, 0x04, 0xB5, 0xBE, 0xDD, 0xAD, 0x64};

// The port is fetched anew on each call rather than cached in this file.
platform::SmartCards& Cards() { return platform::Port<platform::SmartCards>(); }

// The bytes up to the first zero, but never more than the service returned.
std::string TextOf(const std::uint8_t* bytes, std::uint32_t returned, std::uint32_t capacity) {
  // Example: returned 20 with capacity 16 scans 16 bytes. The bytes "AB", 0, ... give "AB"; with
  // no zero, all n bytes are kept.
  const std::uint32_t n = std::min(returned, capacity);
  const auto* end = std::find(bytes, bytes + n, std::uint8_t{0});
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(end - bytes));
}

// A vendor control call with the 600-byte buffers the maker's driver expects; the
// text only when it answered with something.
void ReadControlText(ScardHandle card, std::uint32_t code, std::string& text) {
  // The input is 600 zero bytes. The output is zeroed too, so unwritten bytes end a text early.
  std::vector<std::uint8_t> in(kControlBufferBytes, 0);
  std::vector<std::uint8_t> out(kControlBufferBytes, 0);
  std::uint32_t returned = kControlBufferBytes;
  // On a failed call or zero bytes returned, text keeps what it held, which is empty after the
  // record's Clear.
  if (Cards().Control(card, code, in.data(), kControlBufferBytes, out.data(), kControlBufferBytes, returned) ==
          err::kSuccess &&
      returned > 0)
    text = TextOf(out.data(), returned, kControlBufferBytes);
}

void ReadZamoReaderFacts(ScardHandle card, DeviceTypeDetailsA& details) {
  auto& cards = Cards();
  std::uint8_t channel[4] = {};
  std::uint32_t length = sizeof channel;
  // The four channel bytes are read least significant first. Example: bytes 00 D3 F0 00 give
  // 0x00F0D300, which carries every marker bit, has bit 8 set (ChannelFlag8Clear 0) and bit 9 set
  // (ChannelFlag9Set 1).
  if (cards.GetAttrib(card, scard::kAttrChannelId, channel, length) == err::kSuccess) {
    const std::uint32_t value = std::uint32_t{channel[0]} | std::uint32_t{channel[1]} << 8 |
                                std::uint32_t{channel[2]} << 16 | std::uint32_t{channel[3]} << 24;
    // A failed read, a zero value, or one lacking any marker bit leaves both flags at 0 from
    // Clear.
    if (value != 0 && (value & kChannelMarker) == kChannelMarker) {
      details.ChannelFlag8Clear = (value & 0x100u) == 0 ? 1 : 0;
      details.ChannelFlag9Set = (value >> 9) & 1u;
    }
  }
  // A fixed text for every reader identified as the maker's.
  details.DeviceTypeText = "not yet implemented";

  std::uint8_t vendor[kVendorBufferBytes] = {};
  // Reset to the buffer size before the next read, because the channel read used the same
  // variable.
  length = kVendorBufferBytes;
  if (cards.GetAttrib(card, kAttrVendorText, vendor, length) == err::kSuccess)
    details.VendorAttributeText = TextOf(vendor, length, kVendorBufferBytes);

  // Each control text is read on its own, so a failing call empties only its own field.
  ReadControlText(card, kControl2051, details.Control2051Text);
  ReadControlText(card, kControl2052, details.Control2052Text);
}

}  // namespace

bool IsZamoReaderName(const char16_t* name) {
  // Null is treated as no reader name.
  if (name == nullptr) return false;
  const std::u16string base(kZamoReaderBaseName);
  // std::u16string compares code unit by code unit, a prefix being the smaller.
  const std::u16string candidate(name);
  // Accepts names ordered strictly between base+" " and base+"X". Example: base+" 0" sorts above
  // base+" " (same start, longer) and below base+"X" (a blank sorts before X), so it is true; the
  // bare base and base+" " alone give false.
  return candidate > base + u" " && candidate < base + u"X";
}

bool VH_IsAZamoReaderAvailable() {
  static constexpr char16_t kName[] = u"ZAMO_Helper::VH_IsAZamoReaderAvailable";
  MethodTrace trace(16, HelperTraceCategory, kName, kSourceFile, 1595, u"");
  InstallHandlersForThread();
  auto& cards = Cards();
  ScardContext context = ScardContext::None;
  // Any service failure answers false, the same as when no reader of the maker is listed.
  if (cards.EstablishContext(scard::kScopeUser, context) != err::kSuccess) return false;
  std::vector<std::u16string> readers;
  if (cards.ListReaders(context, scard::kAllReaders, readers) != err::kSuccess) {
    // The context is released on each path once it has been established.
    cards.ReleaseContext(context);
    return false;
  }
  bool found = false;
  for (const auto& reader : readers) {
    if (reader.empty()) break;  // the end of the service's multi-string
    if (IsZamoReaderName(reader.c_str())) {
      TraceWrite(8, HelperTraceCategory, u"%s::ZamoReader ist vorhanden", kName);
      found = true;
      break;
    }
  }
  cards.ReleaseContext(context);
  return found;
}

bool VH_GetDeviceTypeDetailsForOneReaderA(const char* ReaderName, DeviceTypeDetailsA* DeviceTypeStruct) {
  static constexpr char16_t kName[] = u"ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderA";
  InstallHandlersForThread();
  if (ReaderName == nullptr) {
    TraceWrite(2, HelperTraceCategory, u"%s::ReaderName == NULL", kName);
    return false;
  }
  if (DeviceTypeStruct == nullptr) {
    TraceWrite(2, HelperTraceCategory, u"%s::DeviceTypeStruct == NULL", kName);
    return false;
  }
  DeviceTypeDetailsA& details = *DeviceTypeStruct;
  // Cleared before connecting: if the connect fails, the caller's record stays cleared, with only
  // ReaderName set.
  details.Clear();
  details.ReaderName = ReaderName;

  auto& cards = Cards();
  ScardContext context = ScardContext::None;
  if (cards.EstablishContext(scard::kScopeUser, context) != err::kSuccess) return false;
  ScardHandle card = ScardHandle::None;
  std::uint32_t protocol = 0;
  // Shared access with protocol T1 is tried first; the protocol handed back is not used
  // afterwards.
  Error e = cards.Connect(context, details.ReaderName, scard::kShareShared, scard::kProtocolT1, card, protocol);
  // A card taken out since the service last looked: the reader itself still answers.
  if (e == err::kScardRemovedCard)
    e = cards.Connect(context, details.ReaderName, scard::kShareDirect, scard::kProtocolUndefined, card, protocol);
  // If the direct connect fails as well, false is returned after the context is released.
  if (e != err::kSuccess) {
    cards.ReleaseContext(context);
    return false;
  }

  std::uint8_t identifier[kVendorBufferBytes] = {};
  std::uint32_t length = kVendorBufferBytes;
  // Only a successful read whose 16 bytes all equal the identifier marks the maker's reader, and
  // only then are its facts read.
  if (cards.GetAttrib(card, kAttrReaderIdentifier, identifier, length) == err::kSuccess &&
      std::memcmp(identifier, kZamoReaderIdentifier, kVendorBufferBytes) == 0)
    details.IsZamoReader = 1;
  if (details.IsZamoReader == 1) ReadZamoReaderFacts(card, details);

  length = kDeviceAtrBytes;
  // The ATR is read for any reader. A failed read sets AtrLength 0, and a longer answer is capped
  // at 36.
  if (cards.GetAttrib(card, scard::kAttrAtrString, details.Atr, length) == err::kSuccess)
    details.AtrLength = std::min(length, kDeviceAtrBytes);
  else
    details.AtrLength = 0;

  // The card is left as it is on disconnect.
  cards.Disconnect(card, scard::kLeaveCard);
  cards.ReleaseContext(context);
  return true;
}

bool VH_GetDeviceTypeDetailsForOneReaderW(const char16_t* ReaderName, DeviceTypeDetails* DeviceTypeStruct) {
  MethodTrace trace(16, HelperTraceCategory, u"ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW", kSourceFile, 1681,
                    u"");
  InstallHandlersForThread();
  // Unlike the A form, this writes no trace line naming which argument was null.
  if (ReaderName == nullptr || DeviceTypeStruct == nullptr) return false;
  // A name the locale cannot express comes back empty, and no reader has that name.
  const std::string narrow = _ConvertToUnicode(std::u16string(ReaderName));
  // Works on a local record and copies into the caller's only after the A form succeeds.
  DeviceTypeDetailsA details;
  if (!VH_GetDeviceTypeDetailsForOneReaderA(narrow.c_str(), &details)) return false;

  DeviceTypeDetails& out = *DeviceTypeStruct;
  // Fields are copied one by one and the texts converted. All 36 ATR bytes are copied, not only
  // AtrLength of them.
  out.AtrLength = details.AtrLength;
  std::memcpy(out.Atr, details.Atr, kDeviceAtrBytes);
  out.IsZamoReader = details.IsZamoReader;
  out.ChannelFlag8Clear = details.ChannelFlag8Clear;
  out.ChannelFlag9Set = details.ChannelFlag9Set;
  // Back the way the name came: each byte the character of the same value.
  out.ReaderName = _ConvertToUnicode(details.ReaderName);
  out.Control2052Text = _ConvertToUnicode(details.Control2052Text);
  out.Control2051Text = _ConvertToUnicode(details.Control2051Text);
  out.DeviceTypeText = _ConvertToUnicode(details.DeviceTypeText);
  out.VendorAttributeText = _ConvertToUnicode(details.VendorAttributeText);
  return true;
}

}  // namespace ZAMO_Helper
