// Files of the simulated machine: Windows paths mapped by the Machine, the host
// file system underneath.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/host/Machine.h"

namespace platform::host {

class HostFileSystem final : public FileSystem {
 public:
  explicit HostFileSystem(const Machine& machine) : machine_(machine) {}

  int Access(const std::string& path) override;
  Error FindFirst(const std::string& pattern, FindHandle& handle, FindData& first) override;
  Error FindNext(FindHandle handle, FindData& next) override;
  Error FindClose(FindHandle handle) override;
  Error ReadFileHead(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& content) override;

 private:
  struct Search {
    std::vector<FindData> entries;  // the matches, taken when the search began
    std::size_t next = 0;
  };

  const Machine& machine_;
  std::mutex mutex_;
  std::map<std::uintptr_t, Search> searches_;
  std::uintptr_t lastHandle_ = 0;
};

}  // namespace platform::host
