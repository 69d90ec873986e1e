/*
 * Keeps each mutex's state in a map keyed by its kernel object name, and maps each open handle to
 * that key. Handles opened by CreateMutex and OpenMutex on one name therefore share one owner and
 * count. Wait and Release act on that shared state for the calling thread, with Wait consuming
 * scripted answers first. AbandonOwnedBy, run for a thread that ends, frees what that thread still
 * owns and marks it abandoned for the next waiter.
 */
#include "FakeNamedMutexes.h"

namespace testsupport {

namespace err = platform::err;
using Op = FakeNamedMutexes::Op;

const char* OpName(FakeNamedMutexes::Op op) {
  switch (op) {
    case Op::CreateMutex: return "CreateMutex";
    case Op::OpenMutex: return "OpenMutex";
    case Op::Wait: return "Wait";
    case Op::Release: return "Release";
  }
  return "?";
}

namespace {
constexpr Error kNotOwner = platform::err::kNotOwner;
}  // namespace

Error FakeNamedMutexes::CreateMutex(const std::string& name, bool restricted, platform::MutexHandle& mutex) {
  mutex = platform::MutexHandle::None;
  if (Error e = faults.Take(Op::CreateMutex, name)) return e;
  std::string key;
  if (!name.empty()) {
    if (Error e = platform::winrules::KernelObjectName(name, key)) return e;
  }
  if (name.empty()) {
    // The key needs the handle's number, so the handle is opened with an empty name and given its
    // key afterwards; each unnamed create thus makes a distinct mutex.
    mutex = handles_.Open(std::string());
    key = "\\" + std::to_string(static_cast<std::uintptr_t>(mutex));  // no name has a backslash first
    *handles_.Find(mutex) = key;
  } else {
    mutex = handles_.Open(key);
  }
  // Creating an existing name opens another handle to the same mutex; only the first create sets
  // restricted.
  if (!mutexes_.count(key)) mutexes_[key].restricted = restricted;
  return err::kSuccess;
}

Error FakeNamedMutexes::OpenMutex(const std::string& name, platform::MutexHandle& mutex) {
  mutex = platform::MutexHandle::None;
  if (Error e = faults.Take(Op::OpenMutex, name)) return e;
  if (name.empty()) return err::kInvalidHandle;  // the namespace's folder, no mutex
  std::string key;
  if (Error e = platform::winrules::KernelObjectName(name, key)) return e;
  if (!mutexes_.count(key)) return err::kFileNotFound;
  mutex = handles_.Open(key);
  return err::kSuccess;
}

std::uint32_t FakeNamedMutexes::Wait(platform::MutexHandle mutex, std::uint32_t milliseconds, Error& error) {
  error = err::kSuccess;
  platform::winrules::WatchThreadEnd();
  const std::thread::id me = std::this_thread::get_id();
  waitTimeouts.push_back(milliseconds);
  const std::string* name = handles_.Find(mutex);
  if (Error e = faults.Take(Op::Wait, name == nullptr ? std::string() : *name)) {
    error = e;
    return platform::wait::kFailed;
  }
  std::uint32_t answer = platform::wait::kObject0;
  const bool scripted = !waitAnswers.empty();
  if (scripted) {
    answer = waitAnswers.front();
    waitAnswers.pop_front();
    if (answer == platform::wait::kFailed) error = waitError;
    // Scripted kTimeout or kFailed return without touching the mutex; scripted kObject0 and
    // kAbandoned go on to take ownership.
    if (answer != platform::wait::kObject0 && answer != platform::wait::kAbandoned) return answer;
  }
  if (name == nullptr) {
    if (scripted) return answer;  // a scripted success needs no real mutex
    error = err::kInvalidHandle;
    return platform::wait::kFailed;
  }
  Mutex& m = mutexes_[*name];
  // Recursive waits by the owner only raise the count. Another thread's ownership gives kTimeout
  // at once, or under a script is taken over.
  if (m.count > 0 && m.owner != me) {
    if (!scripted) return platform::wait::kTimeout;
    m.count = 0;  // the script hands the mutex over
  }
  // Example: a thread ends owning a mutex twice, so count becomes 0 with abandoned set, and the
  // next unscripted Wait answers kAbandoned with count 1.
  if (!scripted && m.count == 0 && m.abandoned) answer = platform::wait::kAbandoned;
  m.abandoned = false;
  m.owner = me;
  ++m.count;
  return answer;
}

Error FakeNamedMutexes::Release(platform::MutexHandle mutex) {
  const std::string* name = handles_.Find(mutex);
  if (Error e = faults.Take(Op::Release, name == nullptr ? std::string() : *name)) return e;
  if (name == nullptr) return err::kInvalidHandle;
  Mutex& m = mutexes_[*name];
  // Each Release undoes one Wait, so a mutex waited on twice needs two Releases to be free.
  if (m.count == 0 || m.owner != std::this_thread::get_id()) return kNotOwner;
  --m.count;
  return err::kSuccess;
}

void FakeNamedMutexes::AbandonOwnedBy(std::thread::id thread) {
  for (auto& [name, m] : mutexes_) {
    if (m.count > 0 && m.owner == thread) {
      m.count = 0;
      m.abandoned = true;
    }
  }
}

bool FakeNamedMutexes::Restricted(const std::string& name) const {
  auto it = mutexes_.find(name);
  return it != mutexes_.end() && it->second.restricted;
}

int FakeNamedMutexes::HeldCount(const std::string& name) const {
  auto it = mutexes_.find(name);
  return it == mutexes_.end() ? 0 : it->second.count;
}

}  // namespace testsupport
