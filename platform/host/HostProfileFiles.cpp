/*
 * Reads Windows-style INI values by mapping the file to a host path, loading it whole, and leaving
 * the section and key lookup and the default value to the shared profile rules.
 */
#include "platform/host/HostProfileFiles.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "platform/WinRules.h"

namespace platform::host {

std::uint32_t HostProfileFiles::GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                                         const std::string& defaultValue, char* buffer,
                                                         std::uint32_t size, const std::string& file) {
  std::optional<std::string> content;
  if (machine_.usable()) {
    std::ifstream in(machine_.ToHostPath(file), std::ios::binary);
    // An unopenable file leaves content empty, and null is passed so that the shared rules fall
    // back to the default.
    if (in) content.emplace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return winrules::GetProfileString(content ? &*content : nullptr, section, key, defaultValue, buffer, size);
}

}  // namespace platform::host
