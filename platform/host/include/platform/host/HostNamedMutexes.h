// Named mutexes of the simulated machine, shared by every process on it.
//
// A mutex "<name>" is the lock file <machine>/mutexes/<name>.lock, held with
// flock(): the kernel gives up a dead process's lock, so a crashed holder never
// blocks the others for good. Every handle opens the file for itself; an
// instance of this class is one process.
//
// What Windows does and the simulation keeps:
// - A mutex belongs to the thread that waited for it, through whichever handle:
//   the owning thread may wait again (through any handle to it) and must release
//   as often; another thread of the process waits like another process does.
// - A mutex exists while some handle to it is open (each handle holds a shared
//   lock on <name>.open); OpenMutex of a name nobody holds open answers
//   ERROR_FILE_NOT_FOUND.
// - A holder that ended without releasing, thread or process, leaves the mutex
//   abandoned: the next wait answers WAIT_ABANDONED (and owns the mutex).
// - Release by a thread that does not own the mutex answers ERROR_NOT_OWNER.
// - Names as kernel32 takes them (winrules::KernelObjectName): case matters,
//   "Local\" is the unprefixed namespace.
// What it leaves out: the `restricted` flag is accepted and ignored, because the
// simulated machine has one user and no access checks on its objects.
// Characters that cannot stand in a file name are written as %XX, and a name too
// long for one file name is cut and followed by a hash of all of it. An empty
// name makes a mutex no one else can open.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/Mutexes.h"
#include "platform/WinRules.h"
#include "platform/host/Machine.h"

namespace platform::host {

class HostNamedMutexes final : public NamedMutexes {
 public:
  explicit HostNamedMutexes(const Machine& machine)
      : machine_(machine), threadEnds_([this](std::thread::id thread) { AbandonOwnedBy(thread); }) {}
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
    std::string key;  // the mutex: its name, or "\\<handle>" for an unnamed one
    int lockFd = -1;  // flock(LOCK_EX) while the mutex is owned through it
    int openFd = -1;  // flock(LOCK_SH) while the handle is open
  };
  // A mutex while a thread of this process owns it.
  struct Owner {
    std::thread::id thread;
    int count = 0;     // waits not yet released
    int heldFd = -1;  // the handle's lock file that holds the flock
  };

  Error Open(const std::string& name, bool create, MutexHandle& mutex);
  // Takes the lock of `fd` (already flock-ed): marks it held and tells whether
  // the previous holder left it abandoned.
  static bool MarkHeld(int fd);
  // Leaves what the thread owns abandoned: unlocked, marked held.
  void AbandonOwnedBy(std::thread::id thread);

  const Machine& machine_;
  std::mutex tableMutex_;
  std::map<std::uintptr_t, Handle> handles_;
  std::map<std::string, Owner> owners_;
  std::uintptr_t lastHandle_ = 0;
  winrules::ThreadEndWatch threadEnds_;  // last: stops calling before the rest goes
};

}  // namespace platform::host
