// printf-style formatting with Windows conventions, identical in both builds.
//
// In a wide format "%s" takes a wide text and "%S" a narrow one; in a narrow format
// the other way round. "%hs" is always narrow, "%ls"/"%ws" always wide. Supported:
// %d %i %u %x %X %o %c %C %s %S %p %%, flags "-+ #0", width and precision (also
// "*"), length modifiers h, l (32 bits, as on Windows), ll, I64, I32, I, z.
// Narrow text inside a wide format widens byte by byte and wide text inside a
// narrow format narrows as the C runtime does in the "C" locale: a character above
// U+00FF makes the whole call fail, as the Windows runtime does.
//
// Arguments are typed (FmtArg), not C varargs: a conversion that does not match its
// argument's kind, a missing argument or an unknown conversion makes the call fail
// with -1 instead of reading garbage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace text {

class FmtArg {
 public:
  enum class Kind : std::uint8_t { Signed, Unsigned, Narrow, Wide, Pointer };

  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  FmtArg(T v) : kind_(Kind::Signed) { u_.i = v; }
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_signed_v<T>, int> = 0>
  FmtArg(T v) : kind_(Kind::Unsigned) { u_.u = v; }
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  FmtArg(T v) : FmtArg(static_cast<std::underlying_type_t<T>>(v)) {}
  FmtArg(const char* s) : kind_(Kind::Narrow) { u_.n = s; }
  FmtArg(const char16_t* s) : kind_(Kind::Wide) { u_.w = s; }
  FmtArg(const std::string& s) : FmtArg(s.c_str()) {}
  FmtArg(const std::u16string& s) : FmtArg(s.c_str()) {}
  FmtArg(const void* p) : kind_(Kind::Pointer) { u_.p = p; }
  FmtArg(std::nullptr_t) : kind_(Kind::Pointer) { u_.p = nullptr; }

  Kind kind() const { return kind_; }
  std::int64_t AsSigned() const { return u_.i; }
  std::uint64_t AsUnsigned() const { return u_.u; }
  const char* AsNarrow() const { return u_.n; }
  const char16_t* AsWide() const { return u_.w; }
  const void* AsPointer() const { return u_.p; }

 private:
  Kind kind_;
  union {
    std::int64_t i;
    std::uint64_t u;
    const char* n;
    const char16_t* w;
    const void* p;
  } u_;
};

// Formats into buf (capacity `cap` units including the terminating zero; buf may be
// null when cap is 0, which only counts). Writes at most cap-1 units and always
// terminates when cap > 0. Returns the number of units the whole text needs without
// the terminating zero, or -1 when the format or its arguments are invalid.
int FormatWideV(char16_t* buf, std::size_t cap, const char16_t* fmt, const FmtArg* args, std::size_t nargs);
int FormatNarrowV(char* buf, std::size_t cap, const char* fmt, const FmtArg* args, std::size_t nargs);

// Whole-text forms; the empty text when formatting fails.
std::u16string FormatWideS(const char16_t* fmt, const FmtArg* args, std::size_t nargs);
std::string FormatNarrowS(const char* fmt, const FmtArg* args, std::size_t nargs);

template <class... A>
int FormatWide(char16_t* buf, std::size_t cap, const char16_t* fmt, const A&... a) {
  const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
  return FormatWideV(buf, cap, fmt, args, sizeof...(A));
}
template <class... A>
int FormatNarrow(char* buf, std::size_t cap, const char* fmt, const A&... a) {
  const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
  return FormatNarrowV(buf, cap, fmt, args, sizeof...(A));
}
template <class... A>
std::u16string WFormat(const char16_t* fmt, const A&... a) {
  const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
  return FormatWideS(fmt, args, sizeof...(A));
}
template <class... A>
std::string NFormat(const char* fmt, const A&... a) {
  const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
  return FormatNarrowS(fmt, args, sizeof...(A));
}

}  // namespace text
