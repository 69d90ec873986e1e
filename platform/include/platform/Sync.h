// A process-local critical section (recursive, as on Windows).
#pragma once

namespace platform {

class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  void Leave();

 private:
  // Room for a CRITICAL_SECTION (40 bytes on x64) or a recursive mutex; the
  // adapter checks the size at compile time.
  alignas(16) unsigned char storage_[64];
};

}  // namespace platform
