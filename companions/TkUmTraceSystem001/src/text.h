// Windows-1252 helpers: case folding of category names and conversion to and from
// UTF-8 (for paths and for configuration files saved as UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace tkum {

// Lower-case partner of a Windows-1252 byte; other bytes stay as they are.
inline unsigned char FoldByte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x8A: return 0x9A;  // S caron
    case 0x8C: return 0x9C;  // OE
    case 0x8E: return 0x9E;  // Z caron
    case 0x9F: return 0xFF;  // Y diaeresis
    default: return c;
  }
}

std::string FoldCase(std::string_view text);
bool EqualsFolded(std::string_view a, std::string_view b);

std::string Cp1252ToUtf8(std::string_view text);
// Characters without a Windows-1252 byte become '?'.
std::string Utf8ToCp1252(std::string_view text);
// True for well-formed UTF-8 with at least one multi-byte sequence.
bool LooksLikeUtf8(std::string_view text);

}  // namespace tkum
