// The build's own crash hooks with real faults: on Windows structured
// exceptions through the unhandled-exception filter, on the host POSIX signals.
// A fault on a thread with a translator reaches the translator with its code, and
// the translator's C++ exception reaches the catch of the code that called the
// faulting function; destructors on the way run, and the thread goes on (and can
// fault again). Compiled into host_tests and win32_tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Crash.h"

namespace {

using platform::CrashHooks;
using platform::ExceptionPointers;
using platform::Port;
namespace seh = platform::seh;

thread_local std::vector<std::uint32_t> t_seen;

void RecordingTranslator(std::uint32_t code, ExceptionPointers* pointers) {
  t_seen.push_back(code);
  if (pointers == nullptr) throw std::logic_error("no exception pointers");
  throw std::runtime_error("translated");
}

// The faults, each in a function of its own that the compiler may not inline or
// see through, as faults in the system come from deep inside callees.
volatile int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile int g_sink = 0;  // results go here, so that no faulting instruction is optimised away
int g_destroyed = 0;

// The faults are the point: the sanitizers of the host-asan build must not catch
// them first.
#define CRASH_PROBE __attribute__((noinline, no_sanitize("address", "undefined")))

struct CountsDestruction {
  ~CountsDestruction() { ++g_destroyed; }
};

CRASH_PROBE void WriteThroughNull() { *g_null = 1; }
CRASH_PROBE void ReadThroughNull() { g_sink = *g_null; }
CRASH_PROBE void DivideByZero() { g_sink = 10 / g_zero; }
CRASH_PROBE void IllegalInstruction() { __builtin_trap(); }
// A fault with a local object to destroy, one call deeper.
CRASH_PROBE void FaultWithLocal() {
  CountsDestruction local;
  WriteThroughNull();
}
// A fault in the frame that also holds the catch.
CRASH_PROBE bool FaultInsideTry() {
  try {
    *g_null = 2;
  } catch (...) {
    return true;
  }
  return false;
}

struct FaultCase {
  const char* name;
  void (*fault)();
  std::uint32_t code;
};

class CrashAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    t_seen.clear();
    g_destroyed = 0;
    previous_ = Port<CrashHooks>().SetSeTranslator(&RecordingTranslator);
  }
  void TearDown() override { Port<CrashHooks>().SetSeTranslator(previous_); }
  platform::SeTranslatorFunction previous_ = nullptr;
};

TEST_F(CrashAdapter, FaultsReachTheTranslatorAndEndInTheCallersCatch) {
  const FaultCase cases[] = {
      {"null write", [] { WriteThroughNull(); }, seh::kAccessViolation},
      {"null read", [] { ReadThroughNull(); }, seh::kAccessViolation},
      {"integer division by zero", [] { DivideByZero(); }, seh::kIntDivideByZero},
      {"illegal instruction", [] { IllegalInstruction(); }, seh::kIllegalInstruction},
      {"with a local to destroy", [] { FaultWithLocal(); }, seh::kAccessViolation},
  };
  for (int round = 0; round < 2; ++round) {
    for (const FaultCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (round == 0 ? "" : ", again"));
      t_seen.clear();
      std::string caught;
      try {
        c.fault();
        caught = "nothing";
      } catch (const std::runtime_error& e) {
        caught = e.what();
      } catch (...) {
        caught = "something else";
      }
      EXPECT_EQ(caught, "translated");
      EXPECT_EQ(t_seen, std::vector<std::uint32_t>{c.code});
    }
  }
  EXPECT_EQ(g_destroyed, 2) << "the local of the faulting function's caller was destroyed each round";
}

TEST_F(CrashAdapter, AFaultInsideATryBlockOfTheSameFunctionIsCaughtThere) {
  EXPECT_TRUE(FaultInsideTry());
  EXPECT_EQ(t_seen, std::vector<std::uint32_t>{seh::kAccessViolation});
}

TEST_F(CrashAdapter, CppExceptionsAreNotTranslated) {
  std::string caught;
  try {
    throw std::logic_error("plain");
  } catch (const std::exception& e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "plain");
  EXPECT_TRUE(t_seen.empty());
}

TEST_F(CrashAdapter, TheTranslatorIsPerThread) {
  // Another thread with its own translator; this thread's stays as it was.
  std::vector<std::uint32_t> seenThere;
  std::string caughtThere;
  platform::SeTranslatorFunction previousThere = &RecordingTranslator;
  std::thread other([&] {
    previousThere = Port<CrashHooks>().SetSeTranslator(&RecordingTranslator);
    try {
      DivideByZero();
    } catch (const std::runtime_error& e) {
      caughtThere = e.what();
    }
    seenThere = t_seen;
  });
  other.join();
  EXPECT_EQ(previousThere, nullptr) << "a new thread starts without a translator";
  EXPECT_EQ(caughtThere, "translated");
  EXPECT_EQ(seenThere, std::vector<std::uint32_t>{seh::kIntDivideByZero});
  EXPECT_TRUE(t_seen.empty());
  EXPECT_EQ(Port<CrashHooks>().SetSeTranslator(&RecordingTranslator), &RecordingTranslator);
}

TEST_F(CrashAdapter, InvalidParameterHandlersAreKeptPerThreadAndForTheProcess) {
  auto& hooks = Port<CrashHooks>();
  platform::InvalidParameterFunction a = [](const char16_t*, const char16_t*, const char16_t*, unsigned,
                                            std::uintptr_t) {};
  platform::InvalidParameterFunction b = [](const char16_t*, const char16_t*, const char16_t*, unsigned,
                                            std::uintptr_t) {};
  const auto threadBefore = hooks.SetThreadLocalInvalidParameterHandler(a);
  EXPECT_EQ(hooks.SetThreadLocalInvalidParameterHandler(threadBefore), a);
  const auto processBefore = hooks.SetInvalidParameterHandler(b);
  platform::InvalidParameterFunction seenThere = a;
  std::thread([&] { seenThere = hooks.SetThreadLocalInvalidParameterHandler(nullptr); }).join();
  EXPECT_EQ(seenThere, nullptr) << "the thread-local handler does not carry over";
  EXPECT_EQ(hooks.SetInvalidParameterHandler(processBefore), b);
}

TEST(CrashCodes, OnlyFaultsOfTheRunningCodeAreTranslated) {
  for (std::uint32_t code : {seh::kAccessViolation, seh::kIntDivideByZero, seh::kIllegalInstruction,
                             seh::kPrivilegedInstruction, seh::kInPageError}) {
    EXPECT_TRUE(platform::IsTranslatableFault(code)) << std::hex << code;
  }
  // C++ (MSVC, GCC), debugger output (narrow, wide), breakpoint, single step,
  // stack overflow, RPC server unavailable.
  for (std::uint32_t code : {0xE06D7363u, 0x20474343u, 0x40010006u, 0x4001000Au, 0x80000003u, 0x80000004u,
                             0xC00000FDu, 0x000006BAu}) {
    EXPECT_FALSE(platform::IsTranslatableFault(code)) << std::hex << code;
  }
}

}  // namespace
