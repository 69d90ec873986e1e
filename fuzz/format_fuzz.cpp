// Fuzzes the formatter with arbitrary narrow and wide formats.
//
// Input: three bytes pick the kinds of eight arguments, one how many of them are
// passed, the rest is the format, read
// once as narrow text and once as little-endian UTF-16. Checked for both widths:
//  - counting (no buffer), an exact buffer and the whole-text form agree;
//  - a failed call gives -1 everywhere and leaves an empty buffer;
//  - a short buffer gets the same result, a prefix of the whole text and a
//    terminator, and nothing is written past its end (buffers are sized exactly so
//    that the address sanitizer sees any overrun).
#include "text/Format.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Texts larger than this are only checked through short buffers.
constexpr int kMaxFull = 1 << 16;

void Check(bool ok) {
  if (!ok) std::abort();
}

const char16_t kWide[] = u"wide \u00E4";
const char16_t kWideHigh[] = u"euro \u20AC";
const char kNarrow[] = "narrow \xF6";

text::FmtArg PickArg(unsigned choice) {
  switch (choice & 7) {
    case 0: return text::FmtArg(42);
    case 1: return text::FmtArg(INT64_MIN);
    case 2: return text::FmtArg(UINT64_MAX);
    case 3: return text::FmtArg(kNarrow);
    case 4: return text::FmtArg(kWide);
    case 5: return text::FmtArg(kWideHigh);
    case 6: return text::FmtArg(static_cast<const void*>(kNarrow));
    default: return text::FmtArg(static_cast<const char*>(nullptr));
  }
}

template <class Ch, class FormatV, class FormatS>
void CheckFormat(const std::basic_string<Ch>& fmt, const text::FmtArg* args, std::size_t nargs, FormatV formatV,
                 FormatS formatS) {
  const int n = formatV(nullptr, 0, fmt.c_str(), args, nargs);
  Check(n >= -1);

  if (n == -1) {
    std::vector<Ch> buf(8, Ch('x'));
    Check(formatV(buf.data(), buf.size(), fmt.c_str(), args, nargs) == -1);
    Check(buf[0] == 0);
    Check(formatS(fmt.c_str(), args, nargs).empty());
    return;
  }

  std::basic_string<Ch> full;
  if (n <= kMaxFull) {
    std::vector<Ch> buf(static_cast<std::size_t>(n) + 1, Ch('x'));
    Check(formatV(buf.data(), buf.size(), fmt.c_str(), args, nargs) == n);
    Check(buf[n] == 0);
    full.assign(buf.data(), static_cast<std::size_t>(n));
    Check(formatS(fmt.c_str(), args, nargs) == full);
  }

  const std::size_t fullCap = static_cast<std::size_t>(n) + 1;
  const std::size_t caps[] = {1, 2, 7, fullCap / 2, fullCap - 1};
  for (std::size_t cap : caps) {
    if (cap == 0 || cap >= fullCap || cap > kMaxFull) continue;
    std::vector<Ch> buf(cap, Ch('x'));
    Check(formatV(buf.data(), cap, fmt.c_str(), args, nargs) == n);
    Check(buf[cap - 1] == 0);
    if (n <= kMaxFull) Check(std::basic_string<Ch>(buf.data(), cap - 1) == full.substr(0, cap - 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const unsigned kinds = data[0] | (data[1] << 8) | (data[2] << 16);
  // Fewer arguments than slots now and then, so running out is exercised too.
  const std::size_t nargs = data[3] % 9;
  data += 4;
  size -= 4;

  text::FmtArg args[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (unsigned i = 0; i < 8; ++i) args[i] = PickArg(kinds >> (3 * i));

  // The terminator ends the format early, as it would in C.
  std::string narrow(reinterpret_cast<const char*>(data), size);
  narrow = narrow.c_str();
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (u == 0) break;
    wide += u;
  }

  CheckFormat<char>(narrow, args, nargs, text::FormatNarrowV, text::FormatNarrowS);
  CheckFormat<char16_t>(wide, args, nargs, text::FormatWideV, text::FormatWideS);
  return 0;
}
