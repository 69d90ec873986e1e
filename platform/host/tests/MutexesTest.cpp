// The host NamedMutexes adapter: lock files of the machine, across handles and
// across processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "HostTestSupport.h"
#include "platform/host/HostNamedMutexes.h"

namespace {

namespace fs = std::filesystem;
namespace err = platform::err;
namespace wait = platform::wait;
using platform::Error;
using platform::MutexHandle;
using platform::host::HostNamedMutexes;
using Clock = std::chrono::steady_clock;

// The error a Release gets from a caller that does not own the mutex.
constexpr Error kNotOwner = platform::err::kNotOwner;

// Whole milliseconds since `start`, truncated, for the lower and upper bounds on wait times.
long MillisecondsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A child process with mutexes of its own on the same machine. It runs `body`,
// reports on the pipe that it got so far, and ends with `body`'s exit code.
class Child {
 public:
  template <class Body>
  Child(const platform::host::Machine& machine, Body body) {
    // The pipe is made before fork, so the child inherits the write end and the parent keeps the
    // read end.
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(fds[0]);
      // The child builds its own HostNamedMutexes, so its handles are a separate process's handles
      // on the same machine directory.
      HostNamedMutexes mutexes(machine);
      const int code = body(mutexes, fds[1]);
      ::_exit(code);  // no static destructors, no release: what a crash leaves
    }
    ::close(fds[1]);
    readFd_ = fds[0];
  }
  // A child not yet joined is waited for here, so no test leaves a process running past its
  // machine's removal.
  ~Child() {
    if (pid_ > 0) Join();
    if (readFd_ >= 0) ::close(readFd_);
  }
  // Waits until the child signals (one byte on the pipe).
  bool AwaitSignal() {
    char c;
    // The parent closed its own write end, so this read returns 0 if the child ends without
    // signalling, and the call answers false.
    return ::read(readFd_, &c, 1) == 1;
  }
  int Join() {
    int status = 0;
    // waitpid is repeated when a signal interrupts it. A child killed by a signal reports 128.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  // The (void)! discards write's result.
  static void Signal(int fd) { (void)!::write(fd, "x", 1); }

 private:
  pid_t pid_ = -1;
  int readFd_ = -1;
};

// Another thread waits as another process would, through a lock file of its own
// handle, and takes as long as its timeout.
TEST(HostNamedMutexesTest, AnotherThreadWaitsOutItsTimeoutAndTheOwnerMayWaitAgain) {
  hosttest::TempMachine m;
  HostNamedMutexes mutexes(m.machine());
  MutexHandle a = MutexHandle::None, b = MutexHandle::None;
  // `a` owns the mutex from the start. The second CreateMutex with the same name opens the
  // existing mutex and gets a handle of its own.
  ASSERT_EQ(mutexes.CreateMutex("CDB_Trace", true, a), err::kSuccess);
  ASSERT_EQ(mutexes.CreateMutex("CDB_Trace", false, b), err::kSuccess) << "the existing mutex is opened";
  ASSERT_NE(a, b);
  // A named mutex is a lock file under root/mutexes named after the mutex.
  EXPECT_TRUE(fs::exists(m.root() / "mutexes/CDB_Trace.lock"));

  Error error = 99;
  // Timeout 0 on a mutex this thread already owns returns kObject0 at once and leaves `error` at
  // kSuccess.
  EXPECT_EQ(mutexes.Wait(a, 0, error), wait::kObject0);
  EXPECT_EQ(error, err::kSuccess);
  EXPECT_EQ(mutexes.Wait(b, 0, error), wait::kObject0) << "owned twice now, through either handle";

  std::uint32_t answer = 0;
  long waited = 0;
  // The other thread uses handle b, which this thread owns through. It still cannot get the mutex,
  // and returns only after its 150 ms timeout. The bound of 1500 catches a wait that ignores its
  // timeout.
  std::thread other([&] {
    Error e = 99;
    const auto start = Clock::now();
    answer = mutexes.Wait(b, 150, e);
    waited = MillisecondsSince(start);
  });
  other.join();
  EXPECT_EQ(answer, wait::kTimeout);
  EXPECT_GE(waited, 150);
  EXPECT_LT(waited, 1500);

  EXPECT_EQ(mutexes.Release(b), err::kSuccess);
  EXPECT_EQ(mutexes.Release(a), err::kSuccess);
  // After two successful releases the third finds no ownership left and answers kNotOwner.
  EXPECT_EQ(mutexes.Release(a), kNotOwner);
}

TEST(HostNamedMutexesTest, AWaiterGetsTheMutexWhenAnotherThreadReleasesIt) {
  hosttest::TempMachine m;
  HostNamedMutexes mutexes(m.machine());
  MutexHandle holder = MutexHandle::None, waiter = MutexHandle::None;
  ASSERT_EQ(mutexes.CreateMutex("handover", false, holder), err::kSuccess);
  ASSERT_EQ(mutexes.OpenMutex("handover", waiter), err::kSuccess);
  // A thread takes the mutex, lets this one know and gives it up after `hold`.
  auto holdFor = [&](std::chrono::milliseconds hold, std::promise<void>& taken) {
    return std::thread([&mutexes, holder, hold, &taken] {
      Error e = 0;
      const bool owned = mutexes.Wait(holder, 0, e) == wait::kObject0;
      // The promise is set before the sleep, so the main thread starts timing only once the mutex
      // is held.
      taken.set_value();
      std::this_thread::sleep_for(hold);
      if (owned) mutexes.Release(holder);
    });
  };
  Error error = 0;
  std::promise<void> taken;
  std::thread releaser = holdFor(std::chrono::milliseconds(200), taken);
  taken.get_future().wait();
  const auto start = Clock::now();
  EXPECT_EQ(mutexes.Wait(waiter, 5000, error), wait::kObject0);
  // The holder releases about 200 ms after `taken`. The bound of 150 leaves room for the time
  // between set_value and `start`.
  EXPECT_GE(MillisecondsSince(start), 150);
  releaser.join();
  EXPECT_EQ(mutexes.Release(waiter), err::kSuccess);

  // An infinite wait blocks the same way.
  std::promise<void> takenAgain;
  std::thread releaser2 = holdFor(std::chrono::milliseconds(100), takenAgain);
  takenAgain.get_future().wait();
  const auto again = Clock::now();
  // 0xFFFFFFFF is the timeout that waits without end, and it must still return when the holder
  // releases.
  EXPECT_EQ(mutexes.Wait(waiter, 0xFFFFFFFF, error), wait::kObject0);
  EXPECT_GE(MillisecondsSince(again), 50);
  releaser2.join();
  EXPECT_EQ(mutexes.Release(waiter), err::kSuccess);
}

TEST(HostNamedMutexesTest, AnotherProcessHoldingTheMutexMakesWaitsTimeOut) {
  hosttest::TempMachine m;
  HostNamedMutexes mutexes(m.machine());
  // The child creates the mutex owned, signals and holds it for 600 ms before releasing. Exit
  // codes 1 and 2 tell which step failed.
  Child child(m.machine(), [](HostNamedMutexes& own, int signal) {
    MutexHandle h = MutexHandle::None;
    Error error = 0;
    if (own.CreateMutex("Global\\CDB_Trace", true, h) != err::kSuccess || own.Wait(h, 0, error) != wait::kObject0)
      return 1;
    Child::Signal(signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return own.Release(h) == err::kSuccess ? 0 : 2;
  });
  ASSERT_TRUE(child.AwaitSignal());
  const auto start = Clock::now();

  MutexHandle h = MutexHandle::None;
  ASSERT_EQ(mutexes.OpenMutex("Global\\CDB_Trace", h), err::kSuccess);
  // The backslash in the name is percent-encoded as %5C in the lock file's name, so the name stays
  // one file in the mutexes folder.
  EXPECT_TRUE(fs::exists(m.root() / "mutexes/Global%5CCDB_Trace.lock"));
  Error error = 99;
  // A timeout is a normal answer: the wait returns kTimeout and `error` stays kSuccess.
  EXPECT_EQ(mutexes.Wait(h, 100, error), wait::kTimeout);
  EXPECT_EQ(error, err::kSuccess);
  const long timedOut = MillisecondsSince(start);
  EXPECT_GE(timedOut, 100);
  EXPECT_LT(timedOut, 500) << "the child holds it for 600 ms; the timeout must not wait for it";

  EXPECT_EQ(mutexes.Wait(h, 10000, error), wait::kObject0) << "released in time";
  // The second wait returns once the child releases, about 600 ms after its signal, so at least
  // 450 ms after `start`.
  EXPECT_GE(MillisecondsSince(start), 450);
  EXPECT_EQ(mutexes.Release(h), err::kSuccess);
  EXPECT_EQ(child.Join(), 0);
}

TEST(HostNamedMutexesTest, AProcessThatEndsHoldingTheMutexLeavesItAbandoned) {
  hosttest::TempMachine m;
  HostNamedMutexes mutexes(m.machine());
  MutexHandle h = MutexHandle::None;
  // This handle keeps the mutex existing after the child ends.
  ASSERT_EQ(mutexes.CreateMutex("crashy", false, h), err::kSuccess);  // keeps the mutex in existence
  {
    Child child(m.machine(), [](HostNamedMutexes& own, int) {
      MutexHandle mine = MutexHandle::None;
      Error error = 0;
      own.CreateMutex("crashy", false, mine);
      // The child returns through _exit while it still owns the mutex.
      return own.Wait(mine, 0, error) == wait::kObject0 ? 0 : 1;  // ends without Release
    });
    ASSERT_EQ(child.Join(), 0);
  }
  Error error = 99;
  // The next waiter gets kAbandoned, with `error` at kSuccess, and owns the mutex.
  EXPECT_EQ(mutexes.Wait(h, 1000, error), wait::kAbandoned);
  EXPECT_EQ(error, err::kSuccess);
  EXPECT_EQ(mutexes.Release(h), err::kSuccess) << "an abandoned wait owns the mutex";
  // Once released by a living owner, the mutex answers kObject0 again.
  EXPECT_EQ(mutexes.Wait(h, 0, error), wait::kObject0) << "released properly, it is no longer abandoned";
  EXPECT_EQ(mutexes.Release(h), err::kSuccess);
}

TEST(HostNamedMutexesTest, AMutexExistsWhileAHandleToItIsOpen) {
  hosttest::TempMachine m;
  HostNamedMutexes mutexes(m.machine());
  MutexHandle h = MutexHandle::None;
  // With no handle open anywhere the name does not exist: kFileNotFound, and the handle stays
  // None.
  EXPECT_EQ(mutexes.OpenMutex("transient", h), err::kFileNotFound);
  EXPECT_EQ(h, MutexHandle::None);
  {
    // Made, owned and left by a process that has ended since.
    Child child(m.machine(), [](HostNamedMutexes& own, int) {
      MutexHandle mine = MutexHandle::None;
      Error error = 0;
      own.CreateMutex("transient", false, mine);
      return own.Wait(mine, 0, error) == wait::kObject0 ? 0 : 1;
    });
    ASSERT_EQ(child.Join(), 0);
  }
  // The child's handle was the only one, so the mutex ended with the child.
  EXPECT_EQ(mutexes.OpenMutex("transient", h), err::kFileNotFound) << "its last handle went with the process";
  ASSERT_EQ(mutexes.CreateMutex("transient", false, h), err::kSuccess);
  Error error = 99;
  EXPECT_EQ(mutexes.Wait(h, 0, error), wait::kObject0) << "a mutex made anew is not abandoned";
  MutexHandle opened = MutexHandle::None;
  EXPECT_EQ(mutexes.OpenMutex("transient", opened), err::kSuccess);
  // An empty name on open answers kInvalidHandle.
  EXPECT_EQ(mutexes.OpenMutex("", opened), err::kInvalidHandle) << "the namespace's folder, no mutex";
}

TEST(HostNamedMutexesTest, NamesAreCaseSensitiveAndUnnamedMutexesArePrivate) {
  hosttest::TempMachine m;
  HostNamedMutexes mutexes(m.machine());
  MutexHandle upper = MutexHandle::None, lower = MutexHandle::None, unnamed1 = MutexHandle::None,
              unnamed2 = MutexHandle::None;
  // "Trace" and "trace" are both created without error, and so are two mutexes with empty names.
  // Each handle is then waited on with timeout 0.
  ASSERT_EQ(mutexes.CreateMutex("Trace", false, upper), err::kSuccess);
  ASSERT_EQ(mutexes.CreateMutex("trace", false, lower), err::kSuccess);
  ASSERT_EQ(mutexes.CreateMutex("", false, unnamed1), err::kSuccess);
  ASSERT_EQ(mutexes.CreateMutex("", false, unnamed2), err::kSuccess);
  Error error = 0;
  EXPECT_EQ(mutexes.Wait(upper, 0, error), wait::kObject0);
  EXPECT_EQ(mutexes.Wait(lower, 0, error), wait::kObject0);
  EXPECT_EQ(mutexes.Wait(unnamed1, 0, error), wait::kObject0);
  EXPECT_EQ(mutexes.Wait(unnamed2, 0, error), wait::kObject0) << "two unnamed mutexes are two mutexes";
}

TEST(HostNamedMutexesTest, UnknownHandlesFail) {
  hosttest::TempMachine m;
  HostNamedMutexes mutexes(m.machine());
  // Both None and a number no call handed out are refused alike.
  for (MutexHandle h : {MutexHandle::None, static_cast<MutexHandle>(777)}) {
    SCOPED_TRACE(static_cast<unsigned long>(h));
    Error error = 0;
    // An unknown handle gives kFailed from Wait with kInvalidHandle in `error`, and kInvalidHandle
    // from Release.
    EXPECT_EQ(mutexes.Wait(h, 10, error), wait::kFailed);
    EXPECT_EQ(error, err::kInvalidHandle);
    EXPECT_EQ(mutexes.Release(h), err::kInvalidHandle);
  }
}

}  // namespace
