// How kernel32 reads a profile file (GetPrivateProfileStringA): the part of
// WinRules.h shared by the simulated machine and the fake.
#include <algorithm>
#include <cstring>

#include "platform/WinRules.h"

namespace platform::winrules {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameAsciiName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace

bool FindProfileValue(std::string_view content, std::string_view section, std::string_view key, std::string& value) {
  const std::string_view wantedSection = Trim(section);
  const std::string_view wantedKey = Trim(key);
  // Lines before the first section header belong to a section without a name.
  enum class State { BeforeSection, InSection, AfterSection };
  State state = wantedSection.empty() ? State::InSection : State::BeforeSection;
  while (!content.empty()) {
    // A line ends at a line feed, a carriage return or both.
    const std::size_t end = content.find_first_of("\r\n");
    std::string_view line = Trim(content.substr(0, end));
    if (end == std::string_view::npos) {
      content = {};
    } else {
      const bool crlf = content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n';
      content.remove_prefix(end + (crlf ? 2 : 1));
    }
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (state == State::InSection) return false;  // the first matching section ends here
      const std::size_t close = line.find(']');
      const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      if (state == State::BeforeSection && SameAsciiName(name, wantedSection)) state = State::InSection;
      continue;
    }
    if (state != State::InSection) continue;
    // No comment syntax: a line beginning with ';' is a key like any other.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;  // no key
    if (!SameAsciiName(Trim(line.substr(0, eq)), wantedKey)) continue;
    std::string_view v = Trim(line.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    value.assign(v.data(), v.size());
    return true;
  }
  return false;
}

std::uint32_t GetProfileString(const std::string* content, std::string_view section, std::string_view key,
                               std::string_view defaultValue, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  // Trailing blanks of the default are dropped, as kernel32 drops them.
  std::string value(defaultValue.substr(0, defaultValue.find_last_not_of(' ') + 1));
  std::string found;
  if (content != nullptr && FindProfileValue(*content, section, key, found)) value = found;
  // The value is a C string: whatever follows a zero byte in the file is not part of it.
  value.resize(std::min(value.size(), value.find('\0')));
  const std::size_t n = std::min<std::size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint32_t>(n);
}

}  // namespace platform::winrules
