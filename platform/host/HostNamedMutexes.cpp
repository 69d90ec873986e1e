#include "platform/host/HostNamedMutexes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace platform::host {

namespace {

using err::kNotOwner;
constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
// How often a timed wait looks again: short against the waits the system uses
// (100 ms and more), long enough not to spin.
constexpr auto kPollInterval = std::chrono::milliseconds(2);

// A name as one file name: bytes that are unsafe or special in a path become %XX.
std::string FileNameOf(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == '/' || c == '\\' || c == '%' || c == 0x7F || (c == '.' && out.empty())) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  // Room for the suffixes within a file name's 255 bytes: a long name is cut and
  // told apart from others with the same beginning by a hash (FNV-1a) of it all.
  constexpr std::size_t kLongest = 200;
  if (out.size() > kLongest) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char c : name) hash = (hash ^ c) * 0x100000001B3ull;
    out.resize(kLongest - 17);
    out += '~';
    for (int shift = 60; shift >= 0; shift -= 4) out += hex[(hash >> shift) & 0xF];
  }
  return out;
}

int OpenFile(const fs::path& path, bool create) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int Flock(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

Error ErrorOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return err::kFileNotFound;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return err::kNotEnoughMemory;
    default:
      return err::kAccessDenied;
  }
}

// The first byte of a lock file: '1' while a holder owns it. A holder that ends
// without releasing leaves the '1' behind, which is how the next one learns the
// mutex was abandoned.
void SetHeldMark(int fd, bool held) {
  const char mark = held ? '1' : '0';
  // Nothing to do when it fails: the mutex still works, only an abandonment
  // might go unnoticed.
  (void)!::pwrite(fd, &mark, 1, 0);
}

}  // namespace

HostNamedMutexes::~HostNamedMutexes() {
  std::lock_guard<std::mutex> lock(tableMutex_);
  for (auto& [id, handle] : handles_) {
    if (handle.lockFd >= 0) ::close(handle.lockFd);
    if (handle.openFd >= 0) ::close(handle.openFd);
  }
}

fs::path HostNamedMutexes::LockFile(const std::string& name) const {
  std::string key;
  if (winrules::KernelObjectName(name, key) != err::kSuccess) key = name;
  return machine_.root() / "mutexes" / (FileNameOf(key) + ".lock");
}

bool HostNamedMutexes::MarkHeld(int fd) {
  char mark = '0';
  const bool abandoned = ::pread(fd, &mark, 1, 0) == 1 && mark == '1';
  SetHeldMark(fd, true);
  return abandoned;
}

Error HostNamedMutexes::CreateMutex(const std::string& name, bool /*restricted: see the header*/,
                                    MutexHandle& mutex) {
  return Open(name, true, mutex);
}

Error HostNamedMutexes::OpenMutex(const std::string& name, MutexHandle& mutex) {
  // OpenMutexA("") names the namespace's folder, which is no mutex.
  if (name.empty()) {
    mutex = MutexHandle::None;
    return err::kInvalidHandle;
  }
  return Open(name, false, mutex);
}

Error HostNamedMutexes::Open(const std::string& name, bool create, MutexHandle& mutex) {
  mutex = MutexHandle::None;
  Handle handle;
  if (!name.empty()) {
    if (Error e = winrules::KernelObjectName(name, handle.key)) return e;
  }
  if (!machine_.usable()) return err::kPathNotFound;
  const fs::path dir = machine_.root() / "mutexes";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err::kAccessDenied;

  if (name.empty()) {
    // An unnamed mutex: a lock file nobody else can find.
    std::string pattern = (dir / "unnamed-XXXXXX").string();
    handle.lockFd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (handle.lockFd < 0) return ErrorOf(errno);
    ::unlink(pattern.c_str());
  } else {
    const fs::path openFile = dir / (FileNameOf(handle.key) + ".open");
    handle.openFd = OpenFile(openFile, create);
    if (handle.openFd < 0) return ErrorOf(errno);
    // An exclusive lock on the open-marker is only free when no handle to the
    // mutex is open anywhere: then the mutex does not exist (yet, or any more).
    const bool nobodyHasIt = Flock(handle.openFd, LOCK_EX | LOCK_NB) == 0;
    if (nobodyHasIt && !create) {
      ::close(handle.openFd);
      return err::kFileNotFound;
    }
    handle.lockFd = OpenFile(dir / (FileNameOf(handle.key) + ".lock"), true);
    if (handle.lockFd < 0) {
      const Error e = ErrorOf(errno);
      ::close(handle.openFd);
      return e;
    }
    // A mutex made anew starts unowned, whatever an earlier one of that name left.
    if (nobodyHasIt) SetHeldMark(handle.lockFd, false);
    if (Flock(handle.openFd, LOCK_SH) != 0) {
      const Error e = ErrorOf(errno);
      ::close(handle.openFd);
      ::close(handle.lockFd);
      return e;
    }
  }

  std::lock_guard<std::mutex> lock(tableMutex_);
  const std::uintptr_t id = ++lastHandle_;
  if (name.empty()) handle.key = "\\" + std::to_string(id);  // no name has a backslash first
  handles_.emplace(id, handle);
  mutex = static_cast<MutexHandle>(id);
  return err::kSuccess;
}

std::uint32_t HostNamedMutexes::Wait(MutexHandle mutex, std::uint32_t milliseconds, Error& error) {
  error = err::kSuccess;
  winrules::WatchThreadEnd();
  const std::thread::id me = std::this_thread::get_id();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(tableMutex_);
      auto it = handles_.find(static_cast<std::uintptr_t>(mutex));
      if (it == handles_.end()) {
        error = err::kInvalidHandle;
        return wait::kFailed;
      }
      const Handle& handle = it->second;
      Owner& owner = owners_[handle.key];
      if (owner.count > 0) {
        if (owner.thread == me) {  // the owner may wait again, as on Windows
          ++owner.count;
          return wait::kObject0;
        }
      } else if (Flock(handle.lockFd, LOCK_EX | LOCK_NB) == 0) {
        owner = Owner{me, 1, handle.lockFd};
        return MarkHeld(handle.lockFd) ? wait::kAbandoned : wait::kObject0;
      } else if (errno != EWOULDBLOCK) {
        error = ErrorOf(errno);
        return wait::kFailed;
      }
    }
    // Held by another thread or process: look again until the time is up.
    const auto now = std::chrono::steady_clock::now();
    if (milliseconds != kInfinite && now >= deadline) return wait::kTimeout;
    auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kPollInterval);
    if (milliseconds != kInfinite) pause = std::min<std::chrono::steady_clock::duration>(pause, deadline - now);
    std::this_thread::sleep_for(pause);
  }
}

Error HostNamedMutexes::Release(MutexHandle mutex) {
  std::lock_guard<std::mutex> lock(tableMutex_);
  auto it = handles_.find(static_cast<std::uintptr_t>(mutex));
  if (it == handles_.end()) return err::kInvalidHandle;
  auto owned = owners_.find(it->second.key);
  if (owned == owners_.end() || owned->second.count == 0 || owned->second.thread != std::this_thread::get_id()) {
    return kNotOwner;
  }
  Owner& owner = owned->second;
  if (--owner.count == 0) {
    SetHeldMark(owner.heldFd, false);
    Flock(owner.heldFd, LOCK_UN);
    owners_.erase(owned);
  }
  return err::kSuccess;
}

void HostNamedMutexes::AbandonOwnedBy(std::thread::id thread) {
  std::lock_guard<std::mutex> lock(tableMutex_);
  for (auto it = owners_.begin(); it != owners_.end();) {
    if (it->second.count > 0 && it->second.thread == thread) {
      Flock(it->second.heldFd, LOCK_UN);  // the held mark stays: the next wait finds it abandoned
      it = owners_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace platform::host
