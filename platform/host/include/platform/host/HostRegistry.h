// The registry of the simulated machine.
//
// HKEY_LOCAL_MACHINE lives in <machine>/registry/HKEY_LOCAL_MACHINE.reg, a registry
// export file (see RegFile.h) holding the keys at their 64-bit paths: what 32-bit
// programs see below SOFTWARE is kept under SOFTWARE\Wow6432Node, as on 64-bit
// Windows. A missing file is an empty hive. People and tests edit the file, or
// merge fixture files into it with ImportRegFile / simwin-reg import, the same
// fixtures `reg import` takes on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Registry.h"
#include "platform/host/Machine.h"
#include "platform/host/RegFile.h"

namespace platform::host {

constexpr Error kBadDb = err::kBadDb;              // the hive file is not a registry file
constexpr Error kBadPathname = err::kBadPathname;  // a key path beginning with '\'

std::filesystem::path LocalMachineHivePath(const Machine& machine);

// Reads the hive file; a missing file gives an empty hive. On failure `error`
// names the file (and the line when it is malformed).
bool LoadLocalMachineHive(const Machine& machine, RegHive& hive, std::string& error);

// Merges a .reg file into the hive as `reg import FILE` does (`reg import FILE
// /reg:32` with view32) and writes the hive back. The hive file is replaced in one
// step, so a reader sees the old or the new hive, never a part. On failure nothing
// changes and `error` names the file and line at fault.
bool ImportRegFile(const Machine& machine, const std::filesystem::path& regFile, bool view32, std::string& error);

// Opening a key reads the hive file and parses it again when its content changed,
// so a test or tool may change the machine between calls. An open key is a snapshot: it keeps
// answering from the hive as it was when the key was opened. Subkeys enumerate in
// the order Windows gives, sorted without regard to case.
//
// A malformed hive file fails every open with kBadDb; what is wrong is printed to
// stderr once.
class HostRegistry final : public Registry {
 public:
  explicit HostRegistry(const Machine& machine) : machine_(machine) {}

  Error OpenLocalMachineKey(const std::string& subKey, std::uint32_t access, RegKey& key) override;
  Error QueryValue(RegKey key, const std::string& valueName, std::uint32_t& type, void* data,
                   std::uint32_t& size) override;
  Error QuerySubKeyCount(RegKey key, std::uint32_t& count) override;
  Error EnumKey(RegKey key, std::uint32_t index, std::uint32_t capacity, std::string& name) override;
  Error CloseKey(RegKey key) override;
  Error OpenLocalMachineKeyW(const std::u16string& subKey, std::uint32_t access, RegKey& key) override;
  Error QueryValueW(RegKey key, const std::u16string& valueName, std::uint32_t& type, void* data,
                    std::uint32_t& size) override;
  Error EnumKeyW(RegKey key, std::uint32_t index, std::uint32_t capacity, std::u16string& name) override;

 private:
  struct OpenKey {
    std::shared_ptr<const RegHive> hive;
    const RegHive::Key* key = nullptr;
  };

  // The hive as the file holds it now; null when the file is malformed.
  std::shared_ptr<const RegHive> CurrentHive();
  const OpenKey* Find(RegKey key) const;
  // The key at a path split into names, in the view `access` asks for.
  Error Open(std::vector<std::u16string> path, std::uint32_t access, RegKey& key);
  // RegQueryValueEx's answer for value bytes as the A or W call hands them out.
  Error Query(RegKey key, const std::u16string& valueName, bool wide, std::uint32_t& type, void* data,
              std::uint32_t& size);
  // The name of subkey `index`, or the error.
  Error SubkeyName(RegKey key, std::uint32_t index, std::u16string& name);

  const Machine machine_;
  std::mutex mutex_;
  std::optional<std::string> loadedBytes_;  // the file content `hive_` was read from
  // The file as it was seen just before `loadedBytes_` were read, and whether it
  // had been left alone long enough that any later write must change this.
  struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const FileIdentity& o) const {
      return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs &&
             changedNs == o.changedNs;
    }
  };
  std::optional<FileIdentity> loadedIdentity_;
  bool loadedSettled_ = false;
  std::shared_ptr<const RegHive> hive_;
  std::string reported_;  // the last problem printed
  std::map<std::uintptr_t, OpenKey> open_;
  std::uintptr_t nextHandle_ = 0x1000;
};

}  // namespace platform::host
