// The trace writer formats every line twice on the stack; the formatter must not
// touch the heap. This file replaces the global operator new of the test program to
// count allocations while a check is armed.
#include "text/Format.h"

// The replaced operators pair malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(FormatAllocation, CountingAndWritingNeverAllocate) {
  const char16_t wide[] = u"wide text";
  const text::FmtArg args[] = {"narrow text", wide, 42, std::int64_t{-1}, 'c', u'w', nullptr, "padded"};
  const char16_t* wfmt = u"%S|%s|%5d|%lld|%C|%c|%p|%-40S";
  const char* nfmt = "%s|%S|%5d|%lld|%c|%C|%p|%-40s";
  const std::size_t n = sizeof args / sizeof args[0];
  char16_t wbuf[4096];
  char nbuf[4096];

  // The counter must see an allocation, or a zero below would prove nothing.
  // (A direct operator call: the optimiser may drop a new-expression whose result is
  // not used.)
  g_counting = true;
  void* volatile probe = ::operator new(16);
  ::operator delete(probe);
  g_counting = false;
  ASSERT_EQ(g_allocations.exchange(0), 1);

  g_counting = true;
  const int counted = text::FormatWideV(nullptr, 0, wfmt, args, n);
  const int written = text::FormatWideV(wbuf, 4096, wfmt, args, n);
  const int narrowCounted = text::FormatNarrowV(nullptr, 0, nfmt, args, n);
  const int narrowWritten = text::FormatNarrowV(nbuf, 4096, nfmt, args, n);
  const int failed = text::FormatWideV(wbuf, 4096, u"%S %q", args, n);
  g_counting = false;

  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_GT(counted, 40);
  EXPECT_EQ(written, counted);
  EXPECT_EQ(narrowCounted, counted);
  EXPECT_EQ(narrowWritten, counted);
  EXPECT_EQ(failed, -1);
}

}  // namespace
