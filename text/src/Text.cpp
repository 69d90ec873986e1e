#include "text/Text.h"

#include <cstdint>

namespace text {
namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined
// (0x81 0x8D 0x8F 0x90 0x9D) map to the C1 control of the same value, as
// MultiByteToWideChar does, so that they survive a round trip.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

char16_t AnsiByteToWide(unsigned char b) {
  return (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

// The Windows-1252 byte of a code point, or -1 when the code page has none.
int CodePointToAnsi(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == c) return 0x80 + i;
  }
  return -1;
}

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Reads one character from UTF-16 at `i` and advances past it. A surrogate that is
// not part of a pair comes back as itself; callers decide what to make of it.
char32_t NextUtf16(std::u16string_view in, std::size_t& i) {
  char32_t u = in[i++];
  if (IsHighSurrogate(u) && i < in.size() && IsLowSurrogate(in[i])) {
    char32_t lo = in[i++];
    return 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
  }
  return u;
}

// Decodes one well-formed UTF-8 sequence at `i` (shortest form, no surrogates, at
// most U+10FFFF). On success advances `i` and returns true; otherwise leaves `i`.
bool NextUtf8(std::string_view in, std::size_t& i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  std::size_t len;
  char32_t c;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (in.size() - i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  out = c;
  i += len;
  return true;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::size_t WideLength(const char16_t* s) noexcept {
  if (!s) return 0;
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool CrtWideToNarrow(std::u16string_view in, std::size_t maxBytes, std::string& out) {
  out.clear();
  for (char16_t u : in) {
    if (u > 0xFF) return false;
  }
  const std::size_t n = in.size() < maxBytes ? in.size() : maxBytes;
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(in[i]);
  return true;
}

std::string CrtToNarrow(std::u16string_view in, std::size_t maxBytes) {
  std::string out;
  CrtWideToNarrow(in, maxBytes, out);
  return out;
}

std::u16string CrtToWide(std::string_view in) {
  std::u16string out(in.size(), u'\0');
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<unsigned char>(in[i]);
  return out;
}

std::u16string AnsiToWide(std::string_view in) {
  std::u16string out(in.size(), u'\0');
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = AnsiByteToWide(static_cast<unsigned char>(in[i]));
  return out;
}

std::string WideToAnsi(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  // A surrogate pair is one character and becomes one '?'.
  for (std::size_t i = 0; i < in.size();) {
    int b = CodePointToAnsi(NextUtf16(in, i));
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

std::string AnsiToUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char b : in) AppendUtf8(out, AnsiByteToWide(static_cast<unsigned char>(b)));
  return out;
}

std::string Utf8ToAnsi(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    char32_t c;
    if (NextUtf8(in, i, c)) {
      int b = CodePointToAnsi(c);
      out += b < 0 ? '?' : static_cast<char>(b);
    } else {
      out += in[i++];
    }
  }
  return out;
}

std::string WideToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    char32_t c = NextUtf16(in, i);
    // UTF-8 cannot carry a lone surrogate.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    char32_t c;
    if (NextUtf8(in, i, c)) {
      AppendUtf16(out, c);
    } else {
      // Same fallback as Utf8ToAnsi: a byte that is not UTF-8 is a Windows-1252 byte.
      out += AnsiByteToWide(static_cast<unsigned char>(in[i++]));
    }
  }
  return out;
}

}  // namespace text
