// A pcsc-lite reader driver (IFD handler, version 3) for a reader that exists only
// in a text file. pcscd loads it from a reader configuration; the DEVICENAME of each
// reader names that reader's settings file:
//
//   # comment
//   identifier   = 79 2A 20 F7 41 05 70 49 A8 F8 04 B5 BE DD AD 64   (attribute 0x7AA04)
//   vendor-text  = VKL 2.1                                           (attribute 0x7AA05)
//   channel-id   = 0x00F0D200                                        (SCARD_ATTR_CHANNEL_ID)
//   vendor-name  = TOVAK eG                                          (SCARD_ATTR_VENDOR_NAME)
//   control-2051 = <text>                                            (SCARD_CTL_CODE(2051))
//   control-2052 = <text>                                            (SCARD_CTL_CODE(2052))
//   atr          = 3B 8F 80 01 ...                                   (the card's ATR)
//   card-file    = /path/to/file
//
// A key left out means the reader does not know that attribute or control code,
// which is how a reader of another make is played. With card-file the card is in
// the reader exactly while that file exists (pcscd asks about every 400 ms), so a
// test takes the card out by deleting the file; without it the card is always in
// when an ATR is set. The card answers every command with 6D 00 (instruction not
// supported). Texts are answered with a terminating zero byte when it fits.
// The header declares the entry points without C linkage for C++.
extern "C" {
#include <ifdhandler.h>
}
#include <reader.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kAttrIdentifier = 0x0007AA04;
constexpr DWORD kAttrVendorText = 0x0007AA05;
constexpr DWORD kControl2051 = SCARD_CTL_CODE(2051);
constexpr DWORD kControl2052 = SCARD_CTL_CODE(2052);

using Bytes = std::vector<UCHAR>;

struct Reader {
  std::optional<Bytes> identifier;
  std::optional<std::string> vendorText;
  std::optional<std::string> vendorName;
  std::optional<DWORD> channelId;
  std::optional<std::string> control2051;
  std::optional<std::string> control2052;
  Bytes atr;
  std::string cardFile;
  bool powered = false;

  bool CardPresent() const {
    if (atr.empty()) return false;
    if (cardFile.empty()) return true;
    std::error_code ec;
    return std::filesystem::exists(cardFile, ec);
  }
};

std::mutex g_lock;
std::map<DWORD, Reader> g_readers;

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Hex digits with optional blanks between the bytes; nullopt on anything else.
std::optional<Bytes> ParseHex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<UCHAR>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

bool LoadReader(const std::string& path, Reader& reader) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "identifier") {
      reader.identifier = ParseHex(value);
      if (!reader.identifier || reader.identifier->size() != 16) return false;
    } else if (key == "vendor-text") {
      reader.vendorText = value;
    } else if (key == "vendor-name") {
      reader.vendorName = value;
    } else if (key == "channel-id") {
      try {
        reader.channelId = static_cast<DWORD>(std::stoul(value, nullptr, 0));
      } catch (const std::exception&) {
        return false;
      }
    } else if (key == "control-2051") {
      reader.control2051 = value;
    } else if (key == "control-2052") {
      reader.control2052 = value;
    } else if (key == "atr") {
      const auto atr = ParseHex(value);
      if (!atr || atr->size() > MAX_ATR_SIZE) return false;
      reader.atr = *atr;
    } else if (key == "card-file") {
      reader.cardFile = value;
    } else {
      return false;  // a misspelt key would otherwise silently change the reader
    }
  }
  return true;
}

RESPONSECODE Answer(const UCHAR* data, size_t size, PDWORD length, PUCHAR value) {
  if (*length < size) return IFD_ERROR_INSUFFICIENT_BUFFER;
  if (size > 0) std::memcpy(value, data, size);
  *length = static_cast<DWORD>(size);
  return IFD_SUCCESS;
}

// The text and its terminating zero; the bare text when only that fits.
RESPONSECODE AnswerText(const std::string& text, PDWORD length, PUCHAR value) {
  const size_t size = *length > text.size() ? text.size() + 1 : text.size();
  return Answer(reinterpret_cast<const UCHAR*>(text.c_str()), size, length, value);
}

RESPONSECODE AnswerByte(UCHAR byte, PDWORD length, PUCHAR value) { return Answer(&byte, 1, length, value); }

Reader* Find(DWORD lun) {
  auto it = g_readers.find(lun);
  return it == g_readers.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
  Reader reader;
  if (DeviceName == nullptr || !LoadReader(DeviceName, reader)) return IFD_COMMUNICATION_ERROR;
  std::lock_guard<std::mutex> guard(g_lock);
  g_readers[Lun] = reader;
  return IFD_SUCCESS;
}

// Without a device name there is no settings file to play.
RESPONSECODE IFDHCreateChannel(DWORD, DWORD) { return IFD_COMMUNICATION_ERROR; }

RESPONSECODE IFDHCloseChannel(DWORD Lun) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_readers.erase(Lun);
  return IFD_SUCCESS;
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
  if (Length == nullptr || Value == nullptr) return IFD_COMMUNICATION_ERROR;
  std::lock_guard<std::mutex> guard(g_lock);
  Reader* reader = Find(Lun);
  if (reader == nullptr) return IFD_NO_SUCH_DEVICE;
  switch (Tag) {
    case TAG_IFD_ATR:
    case SCARD_ATTR_ATR_STRING:
      if (!reader->powered || !reader->CardPresent()) return IFD_ERROR_TAG;
      return Answer(reader->atr.data(), reader->atr.size(), Length, Value);
    case TAG_IFD_SIMULTANEOUS_ACCESS: return AnswerByte(16, Length, Value);
    case TAG_IFD_THREAD_SAFE: return AnswerByte(1, Length, Value);
    case TAG_IFD_SLOTS_NUMBER: return AnswerByte(1, Length, Value);
    case TAG_IFD_SLOT_THREAD_SAFE: return AnswerByte(0, Length, Value);
    case kAttrIdentifier:
      if (!reader->identifier) break;
      return Answer(reader->identifier->data(), reader->identifier->size(), Length, Value);
    case kAttrVendorText:
      if (!reader->vendorText) break;
      return AnswerText(*reader->vendorText, Length, Value);
    case SCARD_ATTR_VENDOR_NAME:
      if (!reader->vendorName) break;
      return AnswerText(*reader->vendorName, Length, Value);
    case SCARD_ATTR_CHANNEL_ID: {
      if (!reader->channelId) break;
      const DWORD id = *reader->channelId;
      // Little-endian, as SCardGetAttrib hands a DWORD to the caller.
      const UCHAR bytes[4] = {static_cast<UCHAR>(id), static_cast<UCHAR>(id >> 8), static_cast<UCHAR>(id >> 16),
                              static_cast<UCHAR>(id >> 24)};
      return Answer(bytes, sizeof bytes, Length, Value);
    }
    default: break;
  }
  return IFD_ERROR_TAG;
}

RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) { return IFD_NOT_SUPPORTED; }

RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR, UCHAR) {
  std::lock_guard<std::mutex> guard(g_lock);
  Reader* reader = Find(Lun);
  if (reader == nullptr) return IFD_NO_SUCH_DEVICE;
  if (!reader->CardPresent()) return IFD_ICC_NOT_PRESENT;
  return Protocol == SCARD_PROTOCOL_T0 || Protocol == SCARD_PROTOCOL_T1 ? IFD_SUCCESS : IFD_PROTOCOL_NOT_SUPPORTED;
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
  if (AtrLength != nullptr) *AtrLength = 0;
  std::lock_guard<std::mutex> guard(g_lock);
  Reader* reader = Find(Lun);
  if (reader == nullptr) return IFD_NO_SUCH_DEVICE;
  switch (Action) {
    case IFD_POWER_DOWN:
      reader->powered = false;
      return IFD_SUCCESS;
    case IFD_POWER_UP:
    case IFD_RESET:
      if (!reader->CardPresent()) {
        reader->powered = false;
        return IFD_ERROR_POWER_ACTION;
      }
      reader->powered = true;
      if (Atr != nullptr && AtrLength != nullptr) {
        std::memcpy(Atr, reader->atr.data(), reader->atr.size());
        *AtrLength = static_cast<DWORD>(reader->atr.size());
      }
      return IFD_SUCCESS;
    default: return IFD_NOT_SUPPORTED;
  }
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER, PUCHAR, DWORD, PUCHAR RxBuffer, PDWORD RxLength,
                               PSCARD_IO_HEADER) {
  if (RxLength == nullptr) return IFD_COMMUNICATION_ERROR;
  const DWORD room = *RxLength;
  *RxLength = 0;
  std::lock_guard<std::mutex> guard(g_lock);
  Reader* reader = Find(Lun);
  if (reader == nullptr) return IFD_NO_SUCH_DEVICE;
  if (!reader->CardPresent()) return IFD_ICC_NOT_PRESENT;
  if (!reader->powered || RxBuffer == nullptr || room < 2) return IFD_COMMUNICATION_ERROR;
  RxBuffer[0] = 0x6D;
  RxBuffer[1] = 0x00;
  *RxLength = 2;
  return IFD_SUCCESS;
}

RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR, DWORD, PUCHAR RxBuffer, DWORD RxLength,
                         LPDWORD pdwBytesReturned) {
  if (pdwBytesReturned != nullptr) *pdwBytesReturned = 0;
  std::lock_guard<std::mutex> guard(g_lock);
  Reader* reader = Find(Lun);
  if (reader == nullptr) return IFD_NO_SUCH_DEVICE;
  const std::optional<std::string>* text = nullptr;
  if (dwControlCode == kControl2051) text = &reader->control2051;
  if (dwControlCode == kControl2052) text = &reader->control2052;
  if (text == nullptr || !*text || RxBuffer == nullptr || pdwBytesReturned == nullptr) return IFD_ERROR_NOT_SUPPORTED;
  DWORD length = RxLength;
  const RESPONSECODE rc = AnswerText(**text, &length, RxBuffer);
  if (rc == IFD_SUCCESS) *pdwBytesReturned = length;
  return rc;
}

RESPONSECODE IFDHICCPresence(DWORD Lun) {
  std::lock_guard<std::mutex> guard(g_lock);
  Reader* reader = Find(Lun);
  if (reader == nullptr) return IFD_NO_SUCH_DEVICE;
  if (reader->CardPresent()) return IFD_ICC_PRESENT;
  reader->powered = false;  // a card put back starts unpowered
  return IFD_ICC_NOT_PRESENT;
}

}  // extern "C"
