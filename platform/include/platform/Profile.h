// Profile (INI) files as kernel32 reads them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Ports.h"

namespace platform {

class ProfileFiles {
 public:
  virtual ~ProfileFiles() = default;
  // GetPrivateProfileStringA(section, key, default, buffer, size, file) with a
  // section and a key: section and key match without regard to case, the value
  // loses surrounding blanks and one pair of enclosing quotes; a missing file,
  // section or key gives the default. Copies at most size-1 bytes plus a zero and
  // answers the number of bytes copied without the zero. size must be > 0.
  virtual std::uint32_t GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                                 const std::string& defaultValue, char* buffer, std::uint32_t size,
                                                 const std::string& file) = 0;
};

template <>
ProfileFiles& DefaultPort<ProfileFiles>();

}  // namespace platform
