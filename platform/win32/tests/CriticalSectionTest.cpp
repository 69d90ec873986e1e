// platform::CriticalSection on Win32: recursive, and exclusive across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Sync.h"

namespace {

using platform::CriticalSection;
using namespace std::chrono_literals;

// Starts a thread that enters `section` and leaves it again, and tells whether it
// got in within `wait`. The thread keeps running after a timeout, so the section
// must outlive the process in that case: tests pass a leaked one.
class Contender {
 public:
  explicit Contender(CriticalSection& section) : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    std::thread([state, &section] {
      section.Enter();
      section.Leave();
      std::lock_guard<std::mutex> lock(state->mutex);
      state->entered = true;
      state->changed.notify_all();
    }).detach();
  }
  bool EnteredWithin(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, wait, [this] { return state_->entered; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
  };
  std::shared_ptr<State> state_;
};

// Leaked on purpose: a contender that never got in may still be waiting on it.
CriticalSection& NewSection() { return *new CriticalSection; }

TEST(Win32CriticalSectionTest, IsRecursiveForTheOwningThread) {
  CriticalSection& section = NewSection();
  section.Enter();
  section.Enter();  // would hang here if not recursive
  section.Leave();
  Contender stillOwned(section);
  EXPECT_FALSE(stillOwned.EnteredWithin(100ms)) << "one Leave released both Enters";
  section.Leave();
  EXPECT_TRUE(stillOwned.EnteredWithin(10s));
}

TEST(Win32CriticalSectionTest, KeepsOtherThreadsOutUntilLeft) {
  CriticalSection& section = NewSection();
  section.Enter();
  Contender contender(section);
  EXPECT_FALSE(contender.EnteredWithin(200ms));
  section.Leave();
  EXPECT_TRUE(contender.EnteredWithin(10s));
}

TEST(Win32CriticalSectionTest, SerialisesReadModifyWriteAcrossThreads) {
  CriticalSection section;
  long counter = 0;
  constexpr int kThreads = 4;
  constexpr int kIncrements = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        section.Enter();
        const long seen = counter;
        std::this_thread::yield();  // invites another thread in, were the section not exclusive
        counter = seen + 1;
        section.Leave();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kIncrements);
}

}  // namespace
