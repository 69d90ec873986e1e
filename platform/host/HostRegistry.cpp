/*
 * Keeps a read-only HKEY_LOCAL_MACHINE in a .reg text file under the machine root.
 * LoadLocalMachineHive and ImportRegFile read that file, merge an import into it, and rewrite it
 * through a temporary file and a rename. HostRegistry rereads the file through CurrentHive each
 * time a key is opened, and reuses the parsed hive while the file is unchanged. Each opened key
 * holds a shared_ptr to the hive it was found in, so it stays valid after a reread. All
 * HostRegistry state is guarded by mutex_.
 */
#include "platform/host/HostRegistry.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <vector>

#include "text/Text.h"

namespace fs = std::filesystem;

namespace platform::host {

namespace {

// `missing` when there is no file at all, which is not an error.
bool ReadWholeFile(const fs::path& path, std::string& bytes, bool& missing, std::string& error) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // fs::status reports not_found for an absent path, so a missing file is told apart from one that
  // exists but cannot be examined.
  missing = status.type() == fs::file_type::not_found;
  if (missing) return true;
  if (ec) {
    error = "cannot read " + path.string() + ": " + ec.message();
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A directory or any other non-regular file fails here even if it could be opened.
  if (!in || in.bad() || !fs::is_regular_file(status)) {
    error = "cannot read " + path.string();
    return false;
  }
  return true;
}

bool ParseHive(const fs::path& path, std::string_view bytes, RegHive& hive, std::string& error) {
  RegFileContents contents;
  RegFileError problem;
  // The stored hive is parsed in hive mode and applied with the 32-bit view flag off.
  if (!ParseRegFile(bytes, RegFileText::kHive, contents, problem) || !hive.Apply(contents, false, problem)) {
    error = problem.Describe(path.string());
    return false;
  }
  return true;
}

// Writes a temporary file, flushes it with fsync, then renames it over the target, so readers see
// either the old file or the new one whole.
bool WriteAtomically(const fs::path& path, const std::string& bytes, std::string& error) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    error = "cannot create " + path.parent_path().string() + ": " + ec.message();
    return false;
  }
  // A hidden name beside the target, so that the rename stays on one file system.
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the XXXXXX with a unique suffix and creates the file.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = "cannot write " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-length write or a non-EINTR error stops the loop, leaving done short and failing the
    // write.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // errno is saved here because fsync and close may change it before the message is built.
  const int writeErrno = errno;
  const bool written = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (written) fs::rename(temp, path, ec);
  if (!written || ec) {
    error = "cannot write " + path.string() + ": " + (written ? ec.message() : std::strerror(writeErrno));
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// RegOpenKeyEx's path: names separated by '\\'. Runs of separators and one at the
// end count as one; one at the start is refused.
Error SplitKeyPath(const std::u16string& wide, std::vector<std::u16string>& path) {
  // A leading separator is refused; all other separators only divide names.
  if (!wide.empty() && wide.front() == u'\\') return kBadPathname;
  std::size_t start = 0;
  while (start < wide.size()) {
    const std::size_t sep = std::min(wide.find(u'\\', start), wide.size());
    if (sep > start) path.push_back(wide.substr(start, sep - start));
    start = sep + 1;
  }
  return err::kSuccess;
}

// What RegQueryValueExA hands out: strings converted to ANSI, the rest as stored.
// RegQueryValueExW hands out everything as stored.
std::string ValueBytes(const RegHive::Value& value, bool asStored) {
  if (!asStored &&
      (value.type == reg::kTypeSz || value.type == reg::kTypeExpandSz || value.type == reg::kTypeMultiSz)) {
    // String data is stored as UTF-16LE; an odd trailing byte is dropped by the division.
    std::u16string wide(value.data.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<char16_t>(value.data[2 * i] | value.data[2 * i + 1] << 8);
    }
    return text::WideToAnsi(wide);
  }
  return std::string(value.data.begin(), value.data.end());
}

}  // namespace

fs::path LocalMachineHivePath(const Machine& machine) {
  return machine.root() / "registry" / "HKEY_LOCAL_MACHINE.reg";
}

bool LoadLocalMachineHive(const Machine& machine, RegHive& hive, std::string& error) {
  const fs::path path = LocalMachineHivePath(machine);
  std::string bytes;
  bool missing = false;
  if (!ReadWholeFile(path, bytes, missing, error)) return false;
  // The hive is reset first, so a missing file yields an empty hive and success.
  hive = RegHive();
  return missing || ParseHive(path, bytes, hive, error);
}

bool ImportRegFile(const Machine& machine, const fs::path& regFile, bool view32, std::string& error) {
  std::string bytes;
  bool missing = false;
  if (!ReadWholeFile(regFile, bytes, missing, error)) return false;
  // Unlike the hive itself, the file being imported must exist.
  if (missing) {
    error = "cannot read " + regFile.string() + ": no such file";
    return false;
  }
  RegFileContents contents;
  RegFileError problem;
  if (!ParseRegFile(bytes, RegFileText::kImport, contents, problem)) {
    error = problem.Describe(regFile.string());
    return false;
  }
  RegHive hive;
  if (!LoadLocalMachineHive(machine, hive, error)) return false;
  // The import is merged into the current hive, with view32 choosing the 32-bit view, and the
  // whole hive is written back.
  if (!hive.Apply(contents, view32, problem)) {
    error = problem.Describe(regFile.string());
    return false;
  }
  return WriteAtomically(LocalMachineHivePath(machine), WriteRegFile(hive), error);
}

std::shared_ptr<const RegHive> HostRegistry::CurrentHive() {
  const fs::path path = LocalMachineHivePath(machine_);
  // The hive is shared with other processes. A file that still has the identity
  // it had when it was read, and whose last change lay well before that read, has
  // the same content: a write since would have moved its change time past that
  // point. One changed within the file system's timestamp granularity of the read
  // is read again and compared.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat st;
  std::optional<FileIdentity> seen;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    seen = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    // The fast path is taken only when the last read was settled and the device, inode, size and
    // both timestamps match.
    if (loadedSettled_ && loadedBytes_ && hive_ && loadedIdentity_ && *loadedIdentity_ == *seen) {
      reported_.clear();
      return hive_;
    }
  }
  // Example: a file last changed 3 s before the read is settled and reused after that. One changed
  // 1 s before is read on every call, but reparsed only if its bytes differ from loadedBytes_.
  constexpr std::int64_t kSettledNs = 2000000000;  // coarser than any file system's timestamps
  const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  // The identity is cleared before reading, so a failed read cannot leave a stale fast path
  // behind.
  loadedIdentity_.reset();
  loadedSettled_ = false;

  std::string bytes, problem;
  bool missing = false;
  if (ReadWholeFile(path, bytes, missing, problem)) {
    if (missing) {
      loadedBytes_.reset();
      hive_ = std::make_shared<RegHive>();
    } else if (!loadedBytes_ || *loadedBytes_ != bytes || !hive_) {
      auto hive = std::make_shared<RegHive>();
      // If parsing fails, problem is set and the old cache is dropped further down.
      if (ParseHive(path, bytes, *hive, problem)) {
        loadedBytes_ = std::move(bytes);
        hive_ = std::move(hive);
      }
    }
    // The identity is recorded only after a clean read of an existing file that stat also saw.
    if (problem.empty() && !missing && seen) {
      loadedIdentity_ = seen;
      loadedSettled_ = seen->changedNs < nowNs - kSettledNs && seen->modifiedNs < nowNs - kSettledNs;
    }
  }
  if (problem.empty()) {
    reported_.clear();
    return hive_;
  }
  // Each distinct problem is printed once, until a successful read clears reported_.
  if (problem != reported_) {
    std::cerr << "simwin: registry: " << problem << std::endl;
    reported_ = problem;
  }
  loadedBytes_.reset();
  // The cache is dropped so the next call reads the file again; a null result makes Open return
  // kBadDb.
  hive_.reset();
  return nullptr;
}

const HostRegistry::OpenKey* HostRegistry::Find(RegKey key) const {
  auto it = open_.find(static_cast<std::uintptr_t>(key));
  return it == open_.end() ? nullptr : &it->second;
}

Error HostRegistry::OpenLocalMachineKey(const std::string& subKey, std::uint32_t access, RegKey& key) {
  key = RegKey::None;
  std::vector<std::u16string> path;
  const Error split = SplitKeyPath(text::AnsiToWide(subKey), path);
  if (split != err::kSuccess) return split;
  return Open(std::move(path), access, key);
}

Error HostRegistry::OpenLocalMachineKeyW(const std::u16string& subKey, std::uint32_t access, RegKey& key) {
  key = RegKey::None;
  std::vector<std::u16string> path;
  const Error split = SplitKeyPath(subKey, path);
  if (split != err::kSuccess) return split;
  return Open(std::move(path), access, key);
}

Error HostRegistry::Open(std::vector<std::u16string> path, std::uint32_t access, RegKey& key) {
  key = RegKey::None;
  if (!machine_.usable()) return err::kPathNotFound;
  // The process is 64-bit: without a flag, or with KEY_WOW64_64KEY, it sees the
  // keys at their real paths.
  if (access & reg::kWow64_32Key) RedirectToView32(path);

  std::lock_guard<std::mutex> lock(mutex_);
  // The hive is checked while the lock is held, so concurrent opens share one cache update.
  std::shared_ptr<const RegHive> hive = CurrentHive();
  if (!hive) return kBadDb;
  const RegHive::Key* found = hive->Find(path);
  if (found == nullptr) return err::kFileNotFound;
  const std::uintptr_t handle = nextHandle_;
  // Handle values advance by 4 from nextHandle_, so each open key gets a distinct value.
  nextHandle_ += 4;
  // The OpenKey holds the hive's shared_ptr, which keeps the found key alive after later rereads
  // replace hive_.
  open_[handle] = OpenKey{std::move(hive), found};
  key = static_cast<RegKey>(handle);
  return err::kSuccess;
}

Error HostRegistry::QueryValue(RegKey key, const std::string& valueName, std::uint32_t& type, void* data,
                               std::uint32_t& size) {
  return Query(key, text::AnsiToWide(valueName), false, type, data, size);
}

Error HostRegistry::QueryValueW(RegKey key, const std::u16string& valueName, std::uint32_t& type, void* data,
                                std::uint32_t& size) {
  return Query(key, valueName, true, type, data, size);
}

// wide=true hands out the stored bytes; false converts string types to ANSI first.
Error HostRegistry::Query(RegKey key, const std::u16string& valueName, bool wide, std::uint32_t& type, void* data,
                          std::uint32_t& size) {
  std::lock_guard<std::mutex> lock(mutex_);
  const OpenKey* open = Find(key);
  if (open == nullptr) return err::kInvalidHandle;
  const RegHive::Value* value = open->key->FindValue(valueName);
  if (value == nullptr) return err::kFileNotFound;
  const std::string bytes = ValueBytes(*value, wide);
  type = value->type;
  const std::uint32_t needed = static_cast<std::uint32_t>(bytes.size());
  if (data == nullptr) {
    // With no buffer, only the needed size is reported, and the call succeeds.
    size = needed;  // a query of the size alone
    return err::kSuccess;
  }
  if (size < needed) {
    // Example: 6 stored bytes with size 4 set size to 6 and return kMoreData, copying nothing.
    size = needed;
    return reg::kMoreData;
  }
  if (needed != 0) std::memcpy(data, bytes.data(), needed);
  size = needed;
  return err::kSuccess;
}

Error HostRegistry::QuerySubKeyCount(RegKey key, std::uint32_t& count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const OpenKey* open = Find(key);
  if (open == nullptr) return err::kInvalidHandle;
  count = static_cast<std::uint32_t>(open->key->subkeys.size());
  return err::kSuccess;
}

Error HostRegistry::SubkeyName(RegKey key, std::uint32_t index, std::u16string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const OpenKey* open = Find(key);
  if (open == nullptr) return err::kInvalidHandle;
  const auto& subkeys = open->key->subkeys;
  if (index >= subkeys.size()) return err::kNoMoreItems;
  // The index walks the subkeys in their container's order, one step at a time.
  name = std::next(subkeys.begin(), index)->second->name;
  return err::kSuccess;
}

Error HostRegistry::EnumKey(RegKey key, std::uint32_t index, std::uint32_t capacity, std::string& name) {
  name.clear();
  std::u16string wide;
  if (Error e = SubkeyName(key, index, wide)) return e;
  const std::string found = text::WideToAnsi(wide);
  // Capacity counts the terminating null: the name "Run" needs a capacity of at least 4.
  if (found.size() + 1 > capacity) return reg::kMoreData;
  name = found;
  return err::kSuccess;
}

Error HostRegistry::EnumKeyW(RegKey key, std::uint32_t index, std::uint32_t capacity, std::u16string& name) {
  name.clear();
  std::u16string found;
  if (Error e = SubkeyName(key, index, found)) return e;
  if (found.size() + 1 > capacity) return reg::kMoreData;
  name = std::move(found);
  return err::kSuccess;
}

Error HostRegistry::CloseKey(RegKey key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.erase(static_cast<std::uintptr_t>(key)) == 1 ? err::kSuccess : err::kInvalidHandle;
}

}  // namespace platform::host
