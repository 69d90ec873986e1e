// Profile files through kernel32, which Windows always takes from System32.
#include <windows.h>

#include "platform/Profile.h"

namespace platform {
namespace {

class Win32ProfileFiles final : public ProfileFiles {
 public:
  std::uint32_t GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                         const std::string& defaultValue, char* buffer, std::uint32_t size,
                                         const std::string& file) override {
    // Returns the copied length without the terminator. c_str() never yields null, so an empty
    // section or key goes in as an empty name, and the call's list-all-names forms cannot be
    // reached through this port.
    return ::GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer, size, file.c_str());
  }
};

}  // namespace

template <>
ProfileFiles& DefaultPort<ProfileFiles>() {
  static Win32ProfileFiles instance;
  return instance;
}

}  // namespace platform
