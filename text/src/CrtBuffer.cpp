#include "text/Text.h"

namespace text {

std::size_t CrtWideToNarrowBuffer(std::u16string_view in, char* out, std::size_t cap) noexcept {
  if (cap == 0) return 0;
  for (char16_t c : in) {
    if (c > 0xFF) {  // the "C" locale has no byte for it: the whole text fails
      out[0] = '\0';
      return 0;
    }
  }
  const std::size_t n = in.size() < cap - 1 ? in.size() : cap - 1;
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(static_cast<unsigned char>(in[i]));
  out[n] = '\0';
  return n;
}

}  // namespace text
