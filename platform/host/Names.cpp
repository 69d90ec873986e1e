#include "platform/host/Names.h"

#include "text/Text.h"

namespace platform::host {

char16_t UpcaseUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) return static_cast<char16_t>(c - 0x20);
  switch (c) {
    case 0x00FF: return 0x0178;  // y diaeresis
    case 0x0153: return 0x0152;  // oe
    case 0x0161: return 0x0160;  // s caron
    case 0x017E: return 0x017D;  // z caron
    default: return c;
  }
}

std::u16string Upcase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = UpcaseUnit(c);
  return out;
}

bool SameNameUtf8(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return Upcase(text::Utf8ToWide(a)) == Upcase(text::Utf8ToWide(b));
}

bool NameLessUtf8(std::string_view a, std::string_view b) {
  const std::u16string ua = Upcase(text::Utf8ToWide(a));
  const std::u16string ub = Upcase(text::Utf8ToWide(b));
  if (ua != ub) return ua < ub;
  return a < b;
}

namespace {

bool Glob(std::u16string_view p, std::u16string_view n) {
  // Iterative match with one backtrack point: the last '*' seen.
  std::size_t pi = 0, ni = 0;
  std::size_t starP = std::u16string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == u'*') {
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == u'?' || UpcaseUnit(p[pi]) == UpcaseUnit(n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::u16string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

}  // namespace

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  if (Glob(pattern, name)) return true;
  constexpr std::u16string_view kAnyExtension = u".*";
  if (pattern.size() >= kAnyExtension.size() &&
      pattern.substr(pattern.size() - kAnyExtension.size()) == kAnyExtension &&
      name.find(u'.') == std::u16string_view::npos) {
    return Glob(pattern.substr(0, pattern.size() - kAnyExtension.size()), name);
  }
  return false;
}

}  // namespace platform::host
