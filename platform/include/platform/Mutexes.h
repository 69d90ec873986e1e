// Named mutexes, shared by every process that opens the same name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"
#include "platform/Ports.h"

namespace platform {

enum class MutexHandle : std::uintptr_t { None = 0 };

namespace wait {
constexpr std::uint32_t kObject0 = 0;          // WAIT_OBJECT_0
constexpr std::uint32_t kAbandoned = 0x80;     // WAIT_ABANDONED
constexpr std::uint32_t kTimeout = 0x102;      // WAIT_TIMEOUT
constexpr std::uint32_t kFailed = 0xFFFFFFFF;  // WAIT_FAILED
}  // namespace wait

class NamedMutexes {
 public:
  virtual ~NamedMutexes() = default;
  // CreateMutexA(security, FALSE, name). With `restricted`, the mutex carries the
  // configuration service's DACL (SYSTEM and Everyone, GENERIC_ALL |
  // STANDARD_RIGHTS_ALL) when it could be built at start-up, default security
  // otherwise. An existing mutex of that name is opened (success).
  virtual Error CreateMutex(const std::string& name, bool restricted, MutexHandle& mutex) = 0;
  // OpenMutexA(SYNCHRONIZE, FALSE, name).
  virtual Error OpenMutex(const std::string& name, MutexHandle& mutex) = 0;
  // WaitForSingleObject: wait::kObject0, kAbandoned, kTimeout, or kFailed with
  // the error in `error`.
  virtual std::uint32_t Wait(MutexHandle mutex, std::uint32_t milliseconds, Error& error) = 0;
  virtual Error Release(MutexHandle mutex) = 0;
};

template <>
NamedMutexes& DefaultPort<NamedMutexes>();

}  // namespace platform
