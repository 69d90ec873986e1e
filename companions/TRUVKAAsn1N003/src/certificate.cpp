#include "certificate.h"

#include <algorithm>

namespace truvka {

std::size_t FramedLength(const std::uint8_t* der, std::size_t available) {
  if (available < 2 || der[0] != 0x30) return 0;
  std::size_t header = 2;
  std::size_t content = der[1];
  if (content & 0x80) {
    // Long form. 0x80 alone is the indefinite length of BER, not DER; more than four
    // length octets would describe more than 4 GB.
    const std::size_t octets = content & 0x7F;
    if (octets == 0 || octets > 4 || available < 2 + octets) return 0;
    content = 0;
    for (std::size_t i = 0; i < octets; ++i) content = (content << 8) | der[2 + i];
    header += octets;
  }
  if (content > available - header) return 0;
  return header + content;
}

void StripLeadingZeroBytes(std::vector<std::uint8_t>& bytes) {
  const auto firstNonZero = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  bytes.erase(bytes.begin(), firstNonZero);
}

std::string SerialNumberText(std::vector<std::uint8_t> magnitude, bool negative) {
  StripLeadingZeroBytes(magnitude);
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  if (magnitude.empty()) return "00";
  if (negative) text += '-';
  for (std::uint8_t b : magnitude) {
    text += digits[b >> 4];
    text += digits[b & 0x0F];
  }
  return text;
}

}  // namespace truvka
