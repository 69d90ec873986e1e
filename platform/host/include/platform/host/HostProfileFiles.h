// Profile files of the simulated machine.
#pragma once

#include "platform/Profile.h"
#include "platform/host/Machine.h"

namespace platform::host {

class HostProfileFiles final : public ProfileFiles {
 public:
  explicit HostProfileFiles(const Machine& machine) : machine_(machine) {}
  std::uint32_t GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                         const std::string& defaultValue, char* buffer, std::uint32_t size,
                                         const std::string& file) override;

 private:
  // A reference, not a copy: the Machine given to the constructor must outlive this object, or
  // later profile reads would use a dangling reference.
  const Machine& machine_;
};

}  // namespace platform::host
