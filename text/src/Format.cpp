#include "text/Format.h"

#include <climits>
#include <cstdint>

// Our own formatter rather than vsnprintf/swprintf: the Linux C library and the
// Windows runtime disagree on %s/%S, on the size of long and on %p, and both builds
// must write the same traces. Nothing here allocates, since the trace writer calls it
// twice per line.

namespace text {
namespace {

std::uint32_t Unit(char c) { return static_cast<unsigned char>(c); }
std::uint32_t Unit(char16_t c) { return c; }

// Collects output: stores what fits in cap-1 units and counts everything, so a
// count-only call and a short buffer give the same result as a big one.
template <class Ch>
struct Sink {
  Ch* buf;
  std::size_t cap;
  std::uint64_t count = 0;

  void Put(std::uint32_t u) {
    if (count + 1 < cap) buf[count] = static_cast<Ch>(u);
    ++count;
  }
  // Padding may be huge (a width of two billion); only the part that fits is written.
  void Repeat(std::uint32_t u, std::uint64_t n) {
    if (cap > 0 && count + 1 < cap) {
      std::uint64_t room = cap - 1 - count;
      std::uint64_t k = n < room ? n : room;
      for (std::uint64_t i = 0; i < k; ++i) buf[count + i] = static_cast<Ch>(u);
    }
    count += n;
  }
};

enum class Len { None, HH, H, L, LL, I64, I32, I, Z, W };

struct Conversion {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  std::uint64_t width = 0;
  std::int64_t precision = -1;  // -1: none given
  Len len = Len::None;
  std::uint32_t conv = 0;
};

// The arguments in order; running out is an error, unused ones are not.
struct ArgReader {
  const FmtArg* args;
  std::size_t n;
  std::size_t next = 0;

  const FmtArg* Take() { return next < n ? &args[next++] : nullptr; }
  // '*' takes an int, as va_arg(ap, int) would: the low 32 bits.
  bool TakeInt(std::int32_t& v) {
    const FmtArg* a = Take();
    if (!a || (a->kind() != FmtArg::Kind::Signed && a->kind() != FmtArg::Kind::Unsigned)) return false;
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(a->AsUnsigned()));
    return true;
  }
};

bool IsInteger(const FmtArg& a) {
  return a.kind() == FmtArg::Kind::Signed || a.kind() == FmtArg::Kind::Unsigned;
}

// Reads decimal digits; false when the number does not fit an int.
template <class Ch>
bool ParseNumber(const Ch*& p, std::uint64_t& v) {
  v = 0;
  while (Unit(*p) >= '0' && Unit(*p) <= '9') {
    v = v * 10 + (Unit(*p) - '0');
    if (v > INT_MAX) return false;
    ++p;
  }
  return true;
}

template <class Ch>
bool ParseConversion(const Ch*& p, ArgReader& args, Conversion& s) {
  for (;; ++p) {
    switch (Unit(*p)) {
      case '-': s.left = true; continue;
      case '+': s.plus = true; continue;
      case ' ': s.space = true; continue;
      case '#': s.alt = true; continue;
      case '0': s.zero = true; continue;
    }
    break;
  }
  if (Unit(*p) == '*') {
    ++p;
    std::int32_t w;
    if (!args.TakeInt(w)) return false;
    // A negative width from an argument means left alignment.
    if (w < 0) {
      s.left = true;
      s.width = static_cast<std::uint64_t>(-static_cast<std::int64_t>(w));
    } else {
      s.width = static_cast<std::uint64_t>(w);
    }
  } else if (!ParseNumber(p, s.width)) {
    return false;
  }
  if (Unit(*p) == '.') {
    ++p;
    if (Unit(*p) == '*') {
      ++p;
      std::int32_t v;
      if (!args.TakeInt(v)) return false;
      s.precision = v < 0 ? -1 : v;  // a negative precision counts as none
    } else {
      std::uint64_t v;
      if (!ParseNumber(p, v)) return false;
      s.precision = static_cast<std::int64_t>(v);
    }
  }
  const auto next = [&p](char c) {
    if (Unit(*p) != static_cast<unsigned char>(c)) return false;
    ++p;
    return true;
  };
  if (next('h')) {
    s.len = next('h') ? Len::HH : Len::H;
  } else if (next('l')) {
    s.len = next('l') ? Len::LL : Len::L;
  } else if (next('I')) {
    if (Unit(p[0]) == '6' && Unit(p[1]) == '4') {
      p += 2;
      s.len = Len::I64;
    } else if (Unit(p[0]) == '3' && Unit(p[1]) == '2') {
      p += 2;
      s.len = Len::I32;
    } else {
      s.len = Len::I;  // pointer sized
    }
  } else if (next('z')) {
    s.len = Len::Z;
  } else if (next('w')) {
    s.len = Len::W;
  }
  s.conv = Unit(*p);
  if (s.conv == 0) return false;  // the format ends inside the conversion
  ++p;
  return true;
}

// Argument size in bits of an integer conversion, 0 when the modifier does not apply.
int IntBits(Len len) {
  switch (len) {
    case Len::HH: return 8;
    case Len::H: return 16;
    case Len::None:
    case Len::L:  // long is 32 bits on Windows
    case Len::I32: return 32;
    case Len::LL:
    case Len::I64:
    case Len::I:
    case Len::Z: return 64;
    case Len::W: return 0;
  }
  return 0;
}

template <class Ch>
bool FormatInteger(Sink<Ch>& out, const Conversion& s, const FmtArg& arg) {
  const int bits = IntBits(s.len);
  if (bits == 0 || !IsInteger(arg)) return false;
  // Only the bits va_arg would read of an argument of that size.
  std::uint64_t raw = arg.AsUnsigned();
  if (bits < 64) raw &= (std::uint64_t{1} << bits) - 1;

  const bool isSigned = s.conv == 'd' || s.conv == 'i';
  bool negative = false;
  std::uint64_t magnitude = raw;
  if (isSigned && bits < 64 && (raw >> (bits - 1)) != 0) {
    negative = true;
    magnitude = (std::uint64_t{1} << bits) - raw;
  } else if (isSigned && bits == 64 && static_cast<std::int64_t>(raw) < 0) {
    negative = true;
    magnitude = ~raw + 1;
  }

  const unsigned base = s.conv == 'o' ? 8 : (s.conv == 'x' || s.conv == 'X') ? 16 : 10;
  const char* digitSet = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];  // reversed; 22 octal digits are enough for 64 bits
  int nd = 0;
  for (std::uint64_t m = magnitude; m != 0; m /= base) digits[nd++] = digitSet[m % base];
  // A zero value has one digit, or none when the precision is explicitly 0.
  if (magnitude == 0 && s.precision != 0) digits[nd++] = '0';

  std::uint64_t zeros = s.precision > nd ? static_cast<std::uint64_t>(s.precision - nd) : 0;
  // '#' with octal makes sure the text starts with a 0.
  if (s.conv == 'o' && s.alt && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;

  char prefix[2];
  int np = 0;
  if (isSigned) {
    if (negative) prefix[np++] = '-';
    else if (s.plus) prefix[np++] = '+';
    else if (s.space) prefix[np++] = ' ';
  } else if (base == 16 && s.alt && magnitude != 0) {
    prefix[np++] = '0';
    prefix[np++] = static_cast<char>(s.conv);
  }

  const std::uint64_t body = static_cast<std::uint64_t>(np) + zeros + static_cast<std::uint64_t>(nd);
  const std::uint64_t pad = s.width > body ? s.width - body : 0;
  // The 0 flag pads between sign and digits, unless a precision or '-' overrides it.
  const bool zeroPad = s.zero && !s.left && s.precision < 0;
  if (!s.left && !zeroPad) out.Repeat(' ', pad);
  for (int i = 0; i < np; ++i) out.Put(static_cast<unsigned char>(prefix[i]));
  if (zeroPad) out.Repeat('0', pad);
  out.Repeat('0', zeros);
  while (nd > 0) out.Put(static_cast<unsigned char>(digits[--nd]));
  if (s.left) out.Repeat(' ', pad);
  return true;
}

template <class Ch>
bool FormatPointer(Sink<Ch>& out, const Conversion& s, const FmtArg& arg) {
  if (s.len != Len::None) return false;
  std::uint64_t v;
  switch (arg.kind()) {
    case FmtArg::Kind::Pointer: v = reinterpret_cast<std::uintptr_t>(arg.AsPointer()); break;
    // A string's address is a pointer too.
    case FmtArg::Kind::Narrow: v = reinterpret_cast<std::uintptr_t>(arg.AsNarrow()); break;
    case FmtArg::Kind::Wide: v = reinterpret_cast<std::uintptr_t>(arg.AsWide()); break;
    default: return false;
  }
  // Always all 16 digits, as the 64-bit Windows runtime writes them; only width and
  // '-' apply.
  const std::uint64_t pad = s.width > 16 ? s.width - 16 : 0;
  if (!s.left) out.Repeat(' ', pad);
  for (int shift = 60; shift >= 0; shift -= 4) out.Put(static_cast<unsigned char>("0123456789ABCDEF"[(v >> shift) & 0xF]));
  if (s.left) out.Repeat(' ', pad);
  return true;
}

// Padding of text and characters. The Windows runtime honours the 0 flag here too.
template <class Ch>
void PadBefore(Sink<Ch>& out, const Conversion& s, std::uint64_t n) {
  if (!s.left && s.width > n) out.Repeat(s.zero ? '0' : ' ', s.width - n);
}
template <class Ch>
void PadAfter(Sink<Ch>& out, const Conversion& s, std::uint64_t n) {
  if (s.left && s.width > n) out.Repeat(' ', s.width - n);
}

// Whether %s / %c of this conversion takes narrow text; false when it takes wide text.
// Returns false in `ok` for modifiers that do not apply to text.
template <class Ch>
bool TakesNarrow(const Conversion& s, bool& ok) {
  ok = true;
  switch (s.len) {
    case Len::H: return true;
    case Len::L:
    case Len::W: return false;
    case Len::None: {
      const bool lower = s.conv == 's' || s.conv == 'c';
      const bool narrowFormat = sizeof(Ch) == 1;
      return lower == narrowFormat;
    }
    default: ok = false; return false;
  }
}

template <class Ch>
bool FormatString(Sink<Ch>& out, const Conversion& s, const FmtArg& arg) {
  bool ok;
  const bool narrow = TakesNarrow<Ch>(s, ok);
  if (!ok) return false;
  const void* p;
  switch (arg.kind()) {
    case FmtArg::Kind::Narrow:
      if (!narrow) return false;
      p = arg.AsNarrow();
      break;
    case FmtArg::Kind::Wide:
      if (narrow) return false;
      p = arg.AsWide();
      break;
    case FmtArg::Kind::Pointer:  // a bare nullptr argument
      if (arg.AsPointer()) return false;
      p = nullptr;
      break;
    default: return false;
  }
  // "(null)" is cut by the precision like any text, as the Windows runtime does.
  if (!p) p = narrow ? static_cast<const void*>("(null)") : static_cast<const void*>(u"(null)");

  // With a precision the text need not be terminated: never read past it.
  const std::uint64_t limit = s.precision < 0 ? UINT64_MAX : static_cast<std::uint64_t>(s.precision);
  std::uint64_t n = 0;
  if (narrow) {
    const char* t = static_cast<const char*>(p);
    while (n < limit && t[n]) ++n;
  } else {
    const char16_t* t = static_cast<const char16_t*>(p);
    while (n < limit && t[n]) {
      // Wide text in narrow output goes through the "C" locale, which has no byte
      // for anything above U+00FF.
      if (sizeof(Ch) == 1 && t[n] > 0xFF) return false;
      ++n;
    }
  }
  PadBefore(out, s, n);
  // One unit in, one unit out in both directions ("C" locale).
  if (narrow) {
    const char* t = static_cast<const char*>(p);
    for (std::uint64_t i = 0; i < n; ++i) out.Put(Unit(t[i]));
  } else {
    const char16_t* t = static_cast<const char16_t*>(p);
    for (std::uint64_t i = 0; i < n; ++i) out.Put(t[i]);
  }
  PadAfter(out, s, n);
  return true;
}

template <class Ch>
bool FormatChar(Sink<Ch>& out, const Conversion& s, const FmtArg& arg) {
  bool ok;
  const bool narrow = TakesNarrow<Ch>(s, ok);
  if (!ok || !IsInteger(arg)) return false;
  // The character is passed as an int and read back as char or wchar_t.
  const std::uint32_t u = static_cast<std::uint32_t>(arg.AsUnsigned() & (narrow ? 0xFFu : 0xFFFFu));
  if (sizeof(Ch) == 1 && u > 0xFF) return false;
  PadBefore(out, s, 1);
  out.Put(u);
  PadAfter(out, s, 1);
  return true;
}

template <class Ch>
int FormatImpl(Ch* buf, std::size_t cap, const Ch* fmt, const FmtArg* args, std::size_t nargs) {
  Sink<Ch> out{buf, buf ? cap : 0};
  ArgReader reader{args, args ? nargs : 0};
  bool ok = fmt != nullptr;
  for (const Ch* p = fmt; ok && *p;) {
    if (Unit(*p) != '%') {
      out.Put(Unit(*p++));
      continue;
    }
    ++p;
    Conversion s;
    if (!ParseConversion(p, reader, s)) {
      ok = false;
      break;
    }
    if (s.conv == '%') {
      out.Put('%');
      continue;
    }
    const FmtArg* arg = nullptr;
    switch (s.conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
      case 'c': case 'C': case 's': case 'S': case 'p':
        arg = reader.Take();
        break;
    }
    if (!arg) {  // unknown conversion or no argument left
      ok = false;
      break;
    }
    switch (s.conv) {
      case 'p': ok = FormatPointer(out, s, *arg); break;
      case 's': case 'S': ok = FormatString(out, s, *arg); break;
      case 'c': case 'C': ok = FormatChar(out, s, *arg); break;
      default: ok = FormatInteger(out, s, *arg); break;
    }
  }
  if (out.count > INT_MAX) ok = false;
  if (out.cap > 0) {
    // A failed call leaves the empty text rather than a fragment.
    std::uint64_t end = !ok ? 0 : out.count < out.cap - 1 ? out.count : out.cap - 1;
    buf[end] = 0;
  }
  return ok ? static_cast<int>(out.count) : -1;
}

}  // namespace

int FormatWideV(char16_t* buf, std::size_t cap, const char16_t* fmt, const FmtArg* args, std::size_t nargs) {
  return FormatImpl(buf, cap, fmt, args, nargs);
}

int FormatNarrowV(char* buf, std::size_t cap, const char* fmt, const FmtArg* args, std::size_t nargs) {
  return FormatImpl(buf, cap, fmt, args, nargs);
}

std::u16string FormatWideS(const char16_t* fmt, const FmtArg* args, std::size_t nargs) {
  const int n = FormatWideV(nullptr, 0, fmt, args, nargs);
  if (n <= 0) return {};
  std::u16string s(static_cast<std::size_t>(n), u'\0');
  FormatWideV(s.data(), s.size() + 1, fmt, args, nargs);
  return s;
}

std::string FormatNarrowS(const char* fmt, const FmtArg* args, std::size_t nargs) {
  const int n = FormatNarrowV(nullptr, 0, fmt, args, nargs);
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  FormatNarrowV(s.data(), s.size() + 1, fmt, args, nargs);
  return s;
}

}  // namespace text
