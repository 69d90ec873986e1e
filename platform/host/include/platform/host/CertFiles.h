// How a system store of the simulated machine keeps a certificate: in the
// store's directory, <THUMBPRINT>.der holds the encoded certificate and
// <THUMBPRINT>.props its properties as UTF-8 lines of key=value:
//
//   friendly_name=Example Root CA
//   key_container=...            key_provider=...
//   key_provider_type=1          key_flags=0          key_pair=2
//                                (key_pair: which pair of the container, 1 exchange, 2 signature)
//   usage=1.3.6.1.5.5.7.3.3      (one line per enhanced key usage, in order)
//   property.<id>=<hex bytes>    (any other blob property)
//
// In values, backslash, line feed and carriage return are written as \\, \n, \r.
// Lines starting with '#' are comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CertStores.h"

namespace platform::host {

constexpr const char* kCertFileExtension = ".der";
constexpr const char* kPropsFileExtension = ".props";
constexpr std::size_t kThumbprintBytes = 20;  // SHA-1

struct CertProperties {
  std::optional<std::string> friendlyName;  // UTF-8
  std::optional<KeyProvInfo> keyProvInfo;
  std::vector<std::string> usages;                       // OIDs, no duplicates
  std::map<std::uint32_t, std::vector<std::uint8_t>> otherBlobs;  // by property id
};

std::string FormatProperties(const CertProperties& props);
// False with `error` naming the line when the text is not a properties file.
bool ParseProperties(std::string_view text, CertProperties& props, std::string& error);

// SHA-1 of the encoded certificate, upper-case hex, as Windows shows thumbprints.
std::string Thumbprint(const std::uint8_t* der, std::size_t size);
bool IsThumbprint(std::string_view s);

// Writes the file under a temporary name beside it and renames it into place, so
// that readers see the old or the new content, never a part. With
// replace=false the file must not exist yet (EEXIST otherwise, decided
// atomically). Answers 0 or the errno value of the failing step.
int WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes, bool replace);

}  // namespace platform::host
