// Named mutexes of the simulated machine, shared by every process on it.
//
// A mutex "<name>" is the lock file <machine>/mutexes/<name>.lock, held with
// flock(): the kernel gives up a dead process's lock, so a crashed holder never
// blocks the others for good. Every handle opens the file for itself, so two
// handles contend like two processes do, and ownership belongs to the handle
// (on Windows it belongs to the thread): a handle that owns the mutex may wait
// again and must release as often.
//
// What Windows does and the simulation keeps:
// - A mutex exists while some handle to it is open (each handle holds a shared
//   lock on <name>.open); OpenMutex of a name nobody holds open answers
//   ERROR_FILE_NOT_FOUND.
// - A holder that ended without releasing leaves the mutex abandoned: the next
//   wait answers WAIT_ABANDONED (and owns the mutex).
// - Release by a handle that does not own the mutex answers ERROR_NOT_OWNER.
// What it leaves out: the `restricted` flag is accepted and ignored, because the
// simulated machine has one user and no access checks on its objects. Names are
// taken literally (case matters, as for kernel object names); characters that
// cannot stand in a file name are written as %XX. An empty name makes a mutex
// no one else can open.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/Mutexes.h"
#include "platform/host/Machine.h"

namespace platform::host {

class HostNamedMutexes final : public NamedMutexes {
 public:
  explicit HostNamedMutexes(const Machine& machine) : machine_(machine) {}
  ~HostNamedMutexes() override;
  HostNamedMutexes(const HostNamedMutexes&) = delete;
  HostNamedMutexes& operator=(const HostNamedMutexes&) = delete;

  Error CreateMutex(const std::string& name, bool restricted, MutexHandle& mutex) override;
  Error OpenMutex(const std::string& name, MutexHandle& mutex) override;
  std::uint32_t Wait(MutexHandle mutex, std::uint32_t milliseconds, Error& error) override;
  Error Release(MutexHandle mutex) override;

  // The lock file of a name (for tests and the tools that look at a machine).
  std::filesystem::path LockFile(const std::string& name) const;

 private:
  struct Handle {
    int lockFd = -1;  // flock(LOCK_EX) while owned
    int openFd = -1;  // flock(LOCK_SH) while the handle is open
    int owned = 0;    // how often this handle has acquired without releasing
  };

  Error Open(const std::string& name, bool create, MutexHandle& mutex);
  // Takes the lock of `fd` (already flock-ed): marks it held and tells whether
  // the previous holder left it abandoned.
  static bool MarkHeld(int fd);

  const Machine& machine_;
  std::mutex tableMutex_;
  std::map<std::uintptr_t, Handle> handles_;
  std::uintptr_t lastHandle_ = 0;
};

}  // namespace platform::host
