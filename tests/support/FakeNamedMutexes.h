// Named mutexes in memory, owned by the thread that waited, through any handle,
// as on Windows; names as kernel32 takes them (winrules::KernelObjectName). The
// fake does not block: Wait on a mutex another thread owns answers kTimeout at
// once, and a thread that ends owning a mutex leaves it abandoned. Scripted
// answers come first: each Wait takes the front of `waitAnswers`, owning the
// mutex for kObject0 and kAbandoned and answering `waitError` with kFailed.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Faults.h"
#include "HandleTable.h"
#include "platform/Mutexes.h"
#include "platform/WinRules.h"

namespace testsupport {

using platform::Error;

class FakeNamedMutexes : public platform::NamedMutexes {
 public:
  // The detail is the mutex's name (empty for Wait and Release on a handle
  // that is not open).
  enum class Op { CreateMutex, OpenMutex, Wait, Release };
  friend const char* OpName(Op op);

  std::deque<std::uint32_t> waitAnswers;
  Error waitError = platform::err::kInvalidHandle;

  Error CreateMutex(const std::string& name, bool restricted, platform::MutexHandle& mutex) override;
  Error OpenMutex(const std::string& name, platform::MutexHandle& mutex) override;
  std::uint32_t Wait(platform::MutexHandle mutex, std::uint32_t milliseconds, Error& error) override;
  Error Release(platform::MutexHandle mutex) override;

  bool Exists(const std::string& name) const { return mutexes_.count(name) != 0; }
  // Whether the first CreateMutex of the name asked for the restricted DACL.
  bool Restricted(const std::string& name) const;
  // How often the mutex is owned at the moment (0: free).
  int HeldCount(const std::string& name) const;
  std::vector<std::uint32_t> waitTimeouts;  // the milliseconds of every Wait, in order
  Faults<Op> faults;

 private:
  struct Mutex {
    bool restricted = false;
    std::thread::id owner;  // while count > 0
    int count = 0;
    bool abandoned = false;
  };
  void AbandonOwnedBy(std::thread::id thread);
  std::map<std::string, Mutex> mutexes_;  // by KernelObjectName; "\\<handle>" for an unnamed one
  HandleTable<platform::MutexHandle, std::string> handles_{0x200};  // the mutex of each open handle
  platform::winrules::ThreadEndWatch threadEnds_{[this](std::thread::id thread) { AbandonOwnedBy(thread); }};
};

}  // namespace testsupport
