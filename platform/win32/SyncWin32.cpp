// CriticalSection as a Win32 CRITICAL_SECTION kept inside the object itself, so
// the header needs no <windows.h> and no allocation happens.
#include <windows.h>

#include <new>

#include "platform/Sync.h"

namespace platform {
namespace {

constexpr std::size_t kStorageSize = 64;  // CriticalSection::storage_
constexpr std::size_t kStorageAlignment = 16;
static_assert(sizeof(CRITICAL_SECTION) <= kStorageSize, "CRITICAL_SECTION does not fit CriticalSection::storage_");
static_assert(alignof(CRITICAL_SECTION) <= kStorageAlignment,
              "CRITICAL_SECTION needs a stricter alignment than CriticalSection::storage_");

}  // namespace

CriticalSection::CriticalSection() {
  static_assert(sizeof(storage_) == kStorageSize, "storage_ size changed: update kStorageSize");
  static_assert(alignof(CriticalSection) >= kStorageAlignment, "storage_ alignment changed");
  // Cannot fail on Vista and later (it no longer raises on low memory).
  ::InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

CriticalSection::~CriticalSection() {
  CRITICAL_SECTION* section = std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage_));
  ::DeleteCriticalSection(section);
  section->~CRITICAL_SECTION();
}

void CriticalSection::Enter() { ::EnterCriticalSection(std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage_))); }

void CriticalSection::Leave() { ::LeaveCriticalSection(std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage_))); }

}  // namespace platform
