#include <mutex>
#include <new>

#include "platform/Sync.h"

namespace platform {

namespace {
using Mutex = std::recursive_mutex;
// The mutex lives in the object's own buffer so that the header stays free of
// host types; the buffer must fit it.
constexpr std::size_t kStorageSize = 64;
static_assert(sizeof(Mutex) <= kStorageSize, "CriticalSection storage too small for std::recursive_mutex");
static_assert(alignof(Mutex) <= 16, "CriticalSection storage not aligned enough for std::recursive_mutex");

Mutex& Get(unsigned char* storage) { return *std::launder(reinterpret_cast<Mutex*>(storage)); }
}  // namespace

CriticalSection::CriticalSection() {
  static_assert(sizeof(storage_) == kStorageSize, "CriticalSection storage changed size");
  new (storage_) Mutex();
}

CriticalSection::~CriticalSection() { Get(storage_).~Mutex(); }

void CriticalSection::Enter() { Get(storage_).lock(); }

void CriticalSection::Leave() { Get(storage_).unlock(); }

}  // namespace platform
