#include "platform/host/HostFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/WinRules.h"
#include "platform/host/Names.h"
#include "text/Text.h"

namespace fs = std::filesystem;

namespace platform::host {

namespace {

constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;  // INVALID_FILE_ATTRIBUTES
constexpr std::uint32_t kAttributeReadOnly = 0x01;           // FILE_ATTRIBUTE_READONLY
constexpr std::uint32_t kAttributeArchive = 0x20;            // FILE_ATTRIBUTE_ARCHIVE
constexpr Error kErrorDiskFull = err::kDiskFull;

// Windows keeps the directory of a path apart from its last component at the
// last separator of either kind; "C:name" is a name in drive C's directory.
void SplitPattern(const std::string& pattern, std::string& dir, std::string& name) {
  const std::size_t sep = pattern.find_last_of("\\/");
  if (sep != std::string::npos) {
    dir = pattern.substr(0, sep + 1);
    name = pattern.substr(sep + 1);
  } else if (pattern.size() >= 2 && pattern[1] == ':') {
    dir = pattern.substr(0, 2);
    name = pattern.substr(2);
  } else {
    dir = ".";
    name = pattern;
  }
}

// The GetLastError value of CreateFile for a path that could not be opened.
Error OpenError(int error, const fs::path& hostPath) {
  // Windows tells a missing file from a missing directory on the way to it.
  struct stat st;
  const fs::path parent = hostPath.parent_path();
  const bool parentIsDirectory = parent.empty() || (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  return winrules::ErrorFromErrno(error, parentIsDirectory);
}

// What _access_s(path, 0) answers for the file at `host`.
int AccessErrno(const fs::path& host) {
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) return crt::kOk;
  return winrules::CrtErrnoFromError(OpenError(errno, host));
}

}  // namespace

int HostFileSystem::Access(const std::string& path) {
  if (!machine_.usable() || path.empty()) return crt::kENOENT;
  if (winrules::HasWildcard(path)) return crt::kEINVAL;
  bool plainEntry = false;
  const fs::path host = machine_.ToHostPath(path, plainEntry);
  // An entry that is no link was just seen; stat would answer the same.
  if (plainEntry) return crt::kOk;
  return AccessErrno(host);
}

namespace {

// The entries of the host directory `dir` whose names match `wildcard`, in NTFS
// order; or the error FindFirstFile gives.
template <class Found>
Error Collect(const fs::path& dir, const std::u16string& wildcard, std::vector<Found>& found) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOTDIR) {
      // A file where the directory should be: the name is no directory name.
      struct stat st;
      const fs::path plain = fs::path(dir.string().substr(0, dir.string().find_last_not_of('/') + 1));
      if (::stat(plain.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return err::kInvalidName;
      return err::kPathNotFound;
    }
    if (errno == ENOENT) return err::kPathNotFound;
    return OpenError(errno, dir);
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!wildcard.empty() && winrules::WildcardMatch(wildcard, text::Utf8ToWide(name))) names.push_back(name);
  }
  ::closedir(d);
  if (names.empty()) return err::kFileNotFound;

  // A directory listing on NTFS comes sorted by upper-cased name; callers that
  // print or pick "the first" file see the same order here.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return NameLessUtf8(a, b); });
  found.reserve(names.size());
  for (const std::string& name : names) {
    Found entry;
    entry.utf8Name = name;
    const fs::path full = dir / name;
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 || ::lstat(full.c_str(), &st) == 0) {
      entry.isDirectory = S_ISDIR(st.st_mode);
      entry.size = entry.isDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
    }
    found.push_back(std::move(entry));
  }
  return err::kSuccess;
}

void SplitPattern(const std::u16string& pattern, std::u16string& dir, std::u16string& name) {
  std::string dirPart, namePart;
  // Separators and the drive colon are ASCII: the split of the UTF-8 spelling
  // falls on the same characters.
  SplitPattern(text::WideToUtf8(pattern), dirPart, namePart);
  dir = text::Utf8ToWide(dirPart);
  name = text::Utf8ToWide(namePart);
}

}  // namespace

Error HostFileSystem::FindFirst(const std::string& pattern, FindHandle& handle, FindData& first) {
  handle = FindHandle::None;
  if (!machine_.usable()) return err::kPathNotFound;
  if (pattern.empty()) return err::kPathNotFound;
  std::string dirPart, namePart;
  SplitPattern(pattern, dirPart, namePart);
  Search search;
  if (Error e = Collect(machine_.ToHostPath(dirPart), text::AnsiToWide(namePart), search.entries)) return e;
  const Found& f = search.entries[0];
  first = {text::Utf8ToAnsi(f.utf8Name), f.isDirectory, f.size};
  search.next = 1;
  handle = Register(std::move(search));
  return err::kSuccess;
}

Error HostFileSystem::FindFirstW(const std::u16string& pattern, FindHandle& handle, FindDataW& first) {
  handle = FindHandle::None;
  if (!machine_.usable()) return err::kPathNotFound;
  if (pattern.empty()) return err::kPathNotFound;
  std::u16string dirPart, namePart;
  SplitPattern(pattern, dirPart, namePart);
  Search search;
  if (Error e = Collect(machine_.ToHostPath(dirPart), namePart, search.entries)) return e;
  const Found& f = search.entries[0];
  first = {text::Utf8ToWide(f.utf8Name), f.isDirectory, f.size};
  search.next = 1;
  handle = Register(std::move(search));
  return err::kSuccess;
}

FindHandle HostFileSystem::Register(Search search) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uintptr_t id = ++lastHandle_;
  searches_.emplace(id, std::move(search));
  return static_cast<FindHandle>(id);
}

Error HostFileSystem::Next(FindHandle handle, Found& next) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = searches_.find(static_cast<std::uintptr_t>(handle));
  if (it == searches_.end()) return err::kInvalidHandle;
  Search& search = it->second;
  if (search.next >= search.entries.size()) return err::kNoMoreFiles;
  next = search.entries[search.next++];
  return err::kSuccess;
}

Error HostFileSystem::FindNext(FindHandle handle, FindData& next) {
  Found f;
  if (Error e = Next(handle, f)) return e;
  next = {text::Utf8ToAnsi(f.utf8Name), f.isDirectory, f.size};
  return err::kSuccess;
}

Error HostFileSystem::FindNextW(FindHandle handle, FindDataW& next) {
  Found f;
  if (Error e = Next(handle, f)) return e;
  next = {text::Utf8ToWide(f.utf8Name), f.isDirectory, f.size};
  return err::kSuccess;
}

Error HostFileSystem::FindClose(FindHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  return searches_.erase(static_cast<std::uintptr_t>(handle)) == 1 ? err::kSuccess : err::kInvalidHandle;
}

Error HostFileSystem::ReadFileHead(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& content) {
  content.clear();
  if (!machine_.usable()) return err::kPathNotFound;
  if (path.empty()) return err::kPathNotFound;
  const fs::path host = machine_.ToHostPath(path);
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OpenError(errno, host);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return err::kAccessDenied;  // what opening a directory as a file gives on Windows
  }

  // fread loops until it has maxBytes or the file ends; so does this. The buffer
  // grows with what arrives, so a huge maxBytes costs nothing up front.
  constexpr std::size_t kChunk = 64 * 1024;
  while (content.size() < maxBytes) {
    const std::size_t have = content.size();
    const std::size_t want = std::min(kChunk, maxBytes - have);
    content.resize(have + want);
    const ssize_t got = ::read(fd, content.data() + have, want);
    if (got < 0 && errno == EINTR) {
      content.resize(have);
      continue;
    }
    if (got <= 0) {
      // A read error ends the data like the end of the file: fread gives the
      // bytes it has, and the caller only sees the count.
      content.resize(have);
      break;
    }
    content.resize(have + static_cast<std::size_t>(got));
  }
  ::close(fd);
  return err::kSuccess;
}

int HostFileSystem::AccessW(const std::u16string& path) {
  if (!machine_.usable() || path.empty()) return crt::kENOENT;
  if (winrules::HasWildcard(path)) return crt::kEINVAL;
  bool plainEntry = false;
  const fs::path host = machine_.ToHostPath(path, plainEntry);
  // An entry that is no link was just seen; stat would answer the same.
  if (plainEntry) return crt::kOk;
  return AccessErrno(host);
}

Error HostFileSystem::GetFileAttributes(const std::u16string& path, std::uint32_t& attributes) {
  attributes = kInvalidFileAttributes;
  if (!machine_.usable() || path.empty()) return err::kPathNotFound;
  const fs::path host = machine_.ToHostPath(path);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return OpenError(errno, host);
  if (S_ISDIR(st.st_mode)) {
    attributes = attr::kDirectory;
  } else {
    // A file Windows has written carries the archive bit; one its owner may not
    // write shows as read-only, as Wine maps it.
    attributes = kAttributeArchive | ((st.st_mode & S_IWUSR) ? 0 : kAttributeReadOnly);
  }
  return err::kSuccess;
}

Error HostFileSystem::CreateDirectory(const std::u16string& path) {
  if (!machine_.usable() || path.empty()) return err::kPathNotFound;
  const fs::path host = machine_.ToHostPath(path);
  if (::mkdir(host.c_str(), 0777) == 0) return err::kSuccess;
  switch (errno) {
    case EEXIST:
      return err::kAlreadyExists;  // a file of that name counts as well
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return err::kPathNotFound;  // CreateDirectory makes one level only
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    default:
      return err::kAccessDenied;
  }
}

Error HostFileSystem::GetTempPath(std::string& path) {
  path.clear();
  if (!machine_.usable()) return err::kPathNotFound;
  // Made wide, so that a user name outside the ANSI code page still finds its
  // folder; the answer is the ANSI spelling, as GetTempPathA converts.
  const std::u16string windowsPath = u"C:\\users\\" + text::Utf8ToWide(userName_) + u"\\AppData\\Local\\Temp";
  std::error_code ec;
  fs::create_directories(machine_.ToHostPath(windowsPath), ec);
  if (ec) return err::kAccessDenied;
  path = text::WideToAnsi(windowsPath) + "\\";
  return err::kSuccess;
}

Error HostFileSystem::AppendToFile(const std::string& path, const std::string& bytes) {
  if (!machine_.usable() || path.empty()) return err::kPathNotFound;
  const fs::path host = machine_.ToHostPath(path);
  int fd;
  do {
    fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenError(errno, host);
  Error result = err::kSuccess;
  if (!bytes.empty()) {
    ssize_t written;
    do {
      written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    // A second write for a short rest could land after another process's text;
    // a short write only happens on a full disk, so it is answered as one.
    if (written < 0) {
      result = (errno == ENOSPC || errno == EDQUOT) ? kErrorDiskFull : err::kAccessDenied;
    } else if (static_cast<std::size_t>(written) != bytes.size()) {
      result = kErrorDiskFull;
    }
  }
  ::close(fd);
  return result;
}

namespace {

// Writes all bytes of `in` to `out`; answers the Windows error of a failed write.
Error CopyBytes(int in, int out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return err::kAccessDenied;
    if (got == 0) return err::kSuccess;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return (errno == ENOSPC || errno == EDQUOT) ? kErrorDiskFull : err::kAccessDenied;
      done += put;
    }
  }
}

}  // namespace

Error HostFileSystem::CopyFileA(const std::string& from, const std::string& to, bool failIfExists) {
  if (!machine_.usable() || from.empty() || to.empty()) return err::kPathNotFound;
  const fs::path source = machine_.ToHostPath(from);
  const fs::path target = machine_.ToHostPath(to);

  // Windows opens the source first: a missing source is reported before anything
  // about the target.
  int in;
  do {
    in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  } while (in < 0 && errno == EINTR);
  if (in < 0) return OpenError(errno, source);
  struct stat sourceStat;
  if (::fstat(in, &sourceStat) != 0 || S_ISDIR(sourceStat.st_mode)) {
    ::close(in);
    return err::kAccessDenied;  // a directory cannot be opened as a file
  }

  struct stat targetStat;
  if (::stat(target.c_str(), &targetStat) == 0) {
    // A read-only file (as GetFileAttributes shows it) is not replaced either.
    if (failIfExists || S_ISDIR(targetStat.st_mode) || (targetStat.st_mode & S_IWUSR) == 0) {
      ::close(in);
      return failIfExists ? err::kFileExists : err::kAccessDenied;
    }
  } else if (const Error e = OpenError(errno, target); e != err::kFileNotFound) {
    ::close(in);
    return e;  // the target's directory is missing or not a directory
  }

  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".copy-XXXXXX")).string();
  const int out = ::mkstemp(&temp[0]);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return winrules::ErrorFromErrno(error, true);
  }
  // The copy keeps the source's permissions, as Windows keeps its attributes.
  Error result = ::fchmod(out, sourceStat.st_mode & 0777) == 0 ? err::kSuccess : err::kAccessDenied;
  if (result == err::kSuccess) result = CopyBytes(in, out);
  ::close(in);
  if (::close(out) != 0 && result == err::kSuccess) result = err::kAccessDenied;
  if (result == err::kSuccess) {
    if (failIfExists) {
      // link() refuses an existing name: of two copies only one can win.
      if (::link(temp.c_str(), target.c_str()) != 0) result = errno == EEXIST ? err::kFileExists : err::kAccessDenied;
    } else if (::rename(temp.c_str(), target.c_str()) != 0) {
      result = errno == EISDIR ? err::kAccessDenied : winrules::ErrorFromErrno(errno, true);
    }
  }
  ::unlink(temp.c_str());  // after a rename, the name is already gone
  return result;
}

Error HostFileSystem::DeleteFileW(const std::u16string& path) {
  if (!machine_.usable() || path.empty()) return err::kPathNotFound;
  const fs::path host = machine_.ToHostPath(path);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return OpenError(errno, host);
  // Windows refuses a directory and a read-only file; unlink would take both.
  if (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return err::kAccessDenied;
  if (::unlink(host.c_str()) != 0) return OpenError(errno, host);
  return err::kSuccess;
}

}  // namespace platform::host
