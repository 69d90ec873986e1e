// The NamedMutexes contract: CreateMutexA, OpenMutexA, WaitForSingleObject and
// ReleaseMutex within one process, where a mutex belongs to the thread that
// waited for it, whichever handle it used.
#include <string>
#include <thread>

#include "Contracts.h"

namespace contract {
namespace {

namespace err = platform::err;
namespace wait = platform::wait;
using platform::Error;
using platform::MutexHandle;

constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// Runs `body` in a thread of its own and waits until it has ended.
template <class Body>
void InAnotherThread(Body body) {
  std::thread thread(body);
  thread.join();
}

// What a wait from another thread answers (it releases what it got, so that
// the mutex is not left abandoned).
std::uint32_t WaitElsewhere(platform::NamedMutexes& mutexes, MutexHandle mutex, std::uint32_t milliseconds) {
  std::uint32_t answer = 0;
  InAnotherThread([&] {
    Error error = 99;
    answer = mutexes.Wait(mutex, milliseconds, error);
    if (answer == wait::kObject0 || answer == wait::kAbandoned) {
      EXPECT_EQ(mutexes.Release(mutex), err::kSuccess);
    }
    EXPECT_EQ(error, err::kSuccess);
  });
  return answer;
}

TEST_P(NamedMutexesContract, CreateOpensAnExistingMutexAndOpenNeedsOne) {
  platform::NamedMutexes& mutexes = env().mutexes();
  const std::string name = env().UniqueName("exists");
  MutexHandle a = MutexHandle::None, b = MutexHandle::None, c = MutexHandle::None, missing = MutexHandle::None;
  EXPECT_EQ(mutexes.OpenMutex(name, missing), err::kFileNotFound);
  EXPECT_EQ(missing, MutexHandle::None);

  ASSERT_EQ(mutexes.CreateMutex(name, false, a), err::kSuccess);
  ASSERT_NE(a, MutexHandle::None);
  // The second create succeeds (Windows adds ERROR_ALREADY_EXISTS, which the
  // port does not pass on) with a handle of its own to the same mutex.
  ASSERT_EQ(mutexes.CreateMutex(name, true, b), err::kSuccess);
  ASSERT_EQ(mutexes.OpenMutex(name, c), err::kSuccess);
  EXPECT_NE(b, a);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);

  Error error = 99;
  ASSERT_EQ(mutexes.Wait(a, 0, error), wait::kObject0);
  EXPECT_EQ(error, err::kSuccess);
  EXPECT_EQ(WaitElsewhere(mutexes, b, 0), wait::kTimeout) << "one mutex behind all three handles";
  EXPECT_EQ(WaitElsewhere(mutexes, c, 20), wait::kTimeout);
  EXPECT_EQ(mutexes.Release(a), err::kSuccess);
  EXPECT_EQ(WaitElsewhere(mutexes, c, 0), wait::kObject0);
}

// Which names name the same mutex. Kernel object names keep their case, and
// "Local\" is the namespace an unprefixed name lives in.
TEST_P(NamedMutexesContract, NamesAreComparedWithCase) {
  platform::NamedMutexes& mutexes = env().mutexes();
  const std::string name = env().UniqueName("Case");
  std::string upper = name;
  for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  MutexHandle lower = MutexHandle::None, other = MutexHandle::None;
  ASSERT_EQ(mutexes.CreateMutex(name, false, lower), err::kSuccess);
  EXPECT_EQ(mutexes.OpenMutex(upper, other), err::kFileNotFound);
  ASSERT_EQ(mutexes.CreateMutex(upper, false, other), err::kSuccess);

  Error error = 99;
  ASSERT_EQ(mutexes.Wait(lower, 0, error), wait::kObject0);
  EXPECT_EQ(WaitElsewhere(mutexes, other, 0), wait::kObject0) << "another mutex";
  EXPECT_EQ(mutexes.Release(lower), err::kSuccess);
}

TEST_P(NamedMutexesContract, TheLocalNamespaceIsWhereUnprefixedNamesLive) {
  platform::NamedMutexes& mutexes = env().mutexes();
  const std::string name = env().UniqueName("local");
  MutexHandle made = MutexHandle::None, opened = MutexHandle::None, prefixed = MutexHandle::None;
  ASSERT_EQ(mutexes.CreateMutex("Local\\" + name, false, made), err::kSuccess);
  ASSERT_EQ(mutexes.OpenMutex(name, opened), err::kSuccess);
  EXPECT_EQ(mutexes.OpenMutex("Local\\" + name, prefixed), err::kSuccess);
  Error error = 99;
  ASSERT_EQ(mutexes.Wait(made, 0, error), wait::kObject0);
  EXPECT_EQ(WaitElsewhere(mutexes, opened, 0), wait::kTimeout) << "the same mutex";
  EXPECT_EQ(mutexes.Release(opened), err::kSuccess) << "the owning thread releases through any handle";
}

TEST_P(NamedMutexesContract, NamesThatNameNoMutex) {
  platform::NamedMutexes& mutexes = env().mutexes();
  struct Case {
    const char* what;
    std::string name;
    Error create;  // also what an open answers when the create failed
    Error open;    // an open before any create
  };
  const std::string unique = env().UniqueName("bad");
  const Case cases[] = {
      {"a folder that is no namespace", "NoSuchFolder\\" + unique, err::kPathNotFound, err::kPathNotFound},
      {"longer than MAX_PATH", unique + std::string(300, 'x'), err::kFilenameExcedRange, err::kFilenameExcedRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MutexHandle mutex = MutexHandle::None;
    EXPECT_EQ(mutexes.OpenMutex(c.name, mutex), c.open);
    EXPECT_EQ(mutex, MutexHandle::None);
    EXPECT_EQ(mutexes.CreateMutex(c.name, false, mutex), c.create);
    EXPECT_EQ(mutex, MutexHandle::None);
  }
  // An empty name is the namespace's folder itself, which is no mutex.
  MutexHandle mutex = MutexHandle::None;
  EXPECT_EQ(mutexes.OpenMutex("", mutex), err::kInvalidHandle) << "an empty name";
  EXPECT_EQ(mutex, MutexHandle::None);
}

// Unnamed mutexes are each their own.
TEST_P(NamedMutexesContract, AnEmptyNameMakesAMutexNobodyElseFinds) {
  platform::NamedMutexes& mutexes = env().mutexes();
  MutexHandle first = MutexHandle::None, second = MutexHandle::None;
  ASSERT_EQ(mutexes.CreateMutex("", false, first), err::kSuccess);
  ASSERT_EQ(mutexes.CreateMutex("", false, second), err::kSuccess);
  ASSERT_NE(first, second);
  Error error = 99;
  ASSERT_EQ(mutexes.Wait(first, 0, error), wait::kObject0);
  EXPECT_EQ(WaitElsewhere(mutexes, second, 0), wait::kObject0);
  EXPECT_EQ(WaitElsewhere(mutexes, first, 0), wait::kTimeout);
  EXPECT_EQ(mutexes.Release(first), err::kSuccess);
}

// The owning thread counts its waits, through any handle to the mutex, and must
// release as often; no other thread can release for it.
TEST_P(NamedMutexesContract, TheOwningThreadCountsItsWaitsThroughEveryHandle) {
  platform::NamedMutexes& mutexes = env().mutexes();
  const std::string name = env().UniqueName("count");
  MutexHandle a = MutexHandle::None, b = MutexHandle::None;
  ASSERT_EQ(mutexes.CreateMutex(name, false, a), err::kSuccess);
  ASSERT_EQ(mutexes.OpenMutex(name, b), err::kSuccess);
  EXPECT_EQ(mutexes.Release(a), err::kNotOwner) << "never acquired";

  Error error = 99;
  EXPECT_EQ(mutexes.Wait(a, 0, error), wait::kObject0);
  EXPECT_EQ(mutexes.Wait(b, 0, error), wait::kObject0);
  EXPECT_EQ(mutexes.Wait(a, kInfinite, error), wait::kObject0);
  EXPECT_EQ(error, err::kSuccess);

  Error released = 99;
  InAnotherThread([&] { released = mutexes.Release(a); });
  EXPECT_EQ(released, err::kNotOwner) << "another thread";
  EXPECT_EQ(mutexes.Release(b), err::kSuccess);
  EXPECT_EQ(mutexes.Release(a), err::kSuccess);
  EXPECT_EQ(WaitElsewhere(mutexes, b, 0), wait::kTimeout) << "still owned once";
  EXPECT_EQ(mutexes.Release(b), err::kSuccess);
  EXPECT_EQ(mutexes.Release(a), err::kNotOwner) << "released as often as acquired";
  EXPECT_EQ(mutexes.Release(b), err::kNotOwner);
  EXPECT_EQ(WaitElsewhere(mutexes, b, 0), wait::kObject0);
}

TEST_P(NamedMutexesContract, AThreadThatEndsOwningTheMutexAbandonsIt) {
  platform::NamedMutexes& mutexes = env().mutexes();
  const std::string name = env().UniqueName("abandoned");
  MutexHandle mine = MutexHandle::None, theirs = MutexHandle::None;
  ASSERT_EQ(mutexes.CreateMutex(name, false, mine), err::kSuccess);
  ASSERT_EQ(mutexes.OpenMutex(name, theirs), err::kSuccess);
  std::uint32_t taken = 0;
  InAnotherThread([&] {
    Error error = 99;
    taken = mutexes.Wait(theirs, 0, error);
    taken = mutexes.Wait(theirs, 0, error);  // twice: the whole count goes with the thread
  });
  ASSERT_EQ(taken, wait::kObject0);

  Error error = 99;
  EXPECT_EQ(mutexes.Wait(mine, 0, error), wait::kAbandoned);
  EXPECT_EQ(error, err::kSuccess);
  EXPECT_EQ(WaitElsewhere(mutexes, theirs, 0), wait::kTimeout) << "an abandoned wait owns the mutex";
  EXPECT_EQ(mutexes.Release(mine), err::kSuccess);
  EXPECT_EQ(mutexes.Release(mine), err::kNotOwner) << "owned once, not with the ended thread's count";
  EXPECT_EQ(mutexes.Wait(mine, 0, error), wait::kObject0) << "abandoned only once";
  EXPECT_EQ(mutexes.Release(mine), err::kSuccess);
}

TEST_P(NamedMutexesContract, NoHandleFailsEveryCall) {
  platform::NamedMutexes& mutexes = env().mutexes();
  Error error = 0;
  EXPECT_EQ(mutexes.Wait(MutexHandle::None, 10, error), wait::kFailed);
  EXPECT_EQ(error, err::kInvalidHandle);
  EXPECT_EQ(mutexes.Release(MutexHandle::None), err::kInvalidHandle);
}

}  // namespace
}  // namespace contract
