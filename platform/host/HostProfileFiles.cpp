#include "platform/host/HostProfileFiles.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/host/ProfileParse.h"

namespace platform::host {

std::uint32_t HostProfileFiles::GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                                         const std::string& defaultValue, char* buffer,
                                                         std::uint32_t size, const std::string& file) {
  if (buffer == nullptr || size == 0) return 0;
  // Trailing blanks of the default are dropped, as kernel32 drops them.
  std::string value = defaultValue.substr(0, defaultValue.find_last_not_of(' ') + 1);
  if (machine_.usable()) {
    std::ifstream in(machine_.ToHostPath(file), std::ios::binary);
    if (in) {
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string found;
      if (FindProfileValue(content, section, key, found)) value = found;
    }
  }
  // The value is a C string: whatever follows a zero byte in the file is not part of it.
  value.resize(std::min(value.size(), value.find('\0')));
  const std::size_t n = std::min<std::size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint32_t>(n);
}

}  // namespace platform::host
