// Files of the simulated machine: Windows paths mapped by the Machine, the host
// file system underneath. The temporary directory is the simulated user's, as in
// Wine: C:\users\<user>\AppData\Local\Temp, made when first asked for.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/host/Machine.h"

namespace platform::host {

class HostFileSystem final : public FileSystem {
 public:
  // `userName`: the simulated user (see UserNameFromEnvironment), UTF-8.
  explicit HostFileSystem(const Machine& machine, std::string userName = "user")
      : machine_(machine), userName_(std::move(userName)) {}

  int Access(const std::string& path) override;
  Error FindFirst(const std::string& pattern, FindHandle& handle, FindData& first) override;
  Error FindNext(FindHandle handle, FindData& next) override;
  Error FindFirstW(const std::u16string& pattern, FindHandle& handle, FindDataW& first) override;
  Error FindNextW(FindHandle handle, FindDataW& next) override;
  Error FindClose(FindHandle handle) override;
  Error ReadFileHead(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& content) override;
  int AccessW(const std::u16string& path) override;
  Error GetFileAttributes(const std::u16string& path, std::uint32_t& attributes) override;
  Error CreateDirectory(const std::u16string& path) override;
  Error GetTempPath(std::string& path) override;
  // O_APPEND and the whole text in one write(): appends of several processes
  // land whole, one after the other. (Windows itself would refuse a second
  // writer while the first holds the file: it shares reads only.)
  Error AppendToFile(const std::string& path, const std::string& bytes) override;
  // The bytes go to a new file beside the target, which then takes the target's
  // name in one rename (replace) or link (failIfExists): a reader never sees half
  // a copy, and of two copies with failIfExists only one wins.
  Error CopyFileA(const std::string& from, const std::string& to, bool failIfExists) override;
  Error DeleteFileW(const std::u16string& path) override;

 private:
  // A match as the host spells it; the narrow and the wide calls spell it theirs.
  struct Found {
    std::string utf8Name;
    bool isDirectory = false;
    std::uint64_t size = 0;
  };
  struct Search {
    std::vector<Found> entries;  // the matches, taken when the search began
    std::size_t next = 0;
  };
  FindHandle Register(Search search);
  // The next entry of a search, or the error FindNextFile gives.
  Error Next(FindHandle handle, Found& next);

  const Machine& machine_;
  const std::string userName_;
  std::mutex mutex_;
  std::map<std::uintptr_t, Search> searches_;
  std::uintptr_t lastHandle_ = 0;
};

}  // namespace platform::host
