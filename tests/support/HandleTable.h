// The open handles of one kind in a fake: what each stands for, handed out in
// turn from a first value, and closed as Windows closes them (an unknown or
// already closed handle answers ERROR_INVALID_HANDLE).
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "platform/Error.h"

namespace testsupport {

// Handle: an enum over std::uintptr_t with None = 0 (platform::FindHandle, ...).
template <typename Handle, typename T>
class HandleTable {
 public:
  // Tables of one fake start far apart, so that a handle of one kind is not
  // taken for one of another.
  explicit HandleTable(std::uintptr_t first) : next_(first) {}

  Handle Open(T value) {
    const std::uintptr_t id = next_++;
    open_.emplace(id, std::move(value));
    return static_cast<Handle>(id);
  }
  // What the handle stands for; nullptr when it is not open.
  T* Find(Handle handle) {
    auto it = open_.find(static_cast<std::uintptr_t>(handle));
    return it == open_.end() ? nullptr : &it->second;
  }
  const T* Find(Handle handle) const { return const_cast<HandleTable*>(this)->Find(handle); }
  platform::Error Close(Handle handle) {
    return open_.erase(static_cast<std::uintptr_t>(handle)) != 0 ? platform::err::kSuccess
                                                                  : platform::err::kInvalidHandle;
  }
  int open() const { return static_cast<int>(open_.size()); }

 private:
  std::map<std::uintptr_t, T> open_;
  std::uintptr_t next_;
};

}  // namespace testsupport
