// Profile (INI) file text from outside: any bytes must parse without fault, and a
// value found must come from the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/WinRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose section and key lengths taken from the input's end.
  const std::size_t sectionLength = data[0] % 16, keyLength = data[1] % 16;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  if (rest.size() < sectionLength + keyLength) return 0;
  const std::string_view section = rest.substr(rest.size() - sectionLength);
  const std::string_view key = rest.substr(rest.size() - sectionLength - keyLength, keyLength);
  const std::string_view content = rest.substr(0, rest.size() - sectionLength - keyLength);
  std::string value;
  if (platform::winrules::FindProfileValue(content, section, key, value)) {
    if (value.size() > content.size() || value.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  }
  return 0;
}
