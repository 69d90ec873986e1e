// The Win32 NamedMutexes adapter against kernel32's mutexes: the restricted
// DACL, ownership across threads and the wait answers.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutexes.h"

namespace {

namespace err = platform::err;
namespace wait = platform::wait;
using platform::Error;
using platform::MutexHandle;

// Turns the integer value carried by a MutexHandle back into a HANDLE, so the tests can ask
// kernel32 directly about the object the adapter made.
HANDLE H(MutexHandle m) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(m)); }

// A name no other run uses; every handle made through it is closed at the end.
class MutexScope {
 public:
  // The name joins the label, the process id and a counter that counts up within the process, so
  // no two scopes in one run and no two runs side by side share a mutex. For example, the second
  // scope made in process 1234 with "plain" gets "certinst-test-plain-1234-2".
  explicit MutexScope(const char* what) {
    static int counter = 0;
    name_ = std::string("certinst-test-") + what + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
  }
  // Closes every kept handle. A named kernel mutex goes away with its last handle, so none of this
  // test's mutexes outlive it.
  ~MutexScope() {
    for (MutexHandle m : handles_) ::CloseHandle(H(m));
  }
  const std::string& name() const { return name_; }
  // A None handle, left by a failed create or open, is not recorded, so the destructor never
  // closes it. The handle is handed back unchanged so the call can wrap a create.
  MutexHandle Keep(MutexHandle m) {
    if (m != MutexHandle::None) handles_.push_back(m);
    return m;
  }

 private:
  std::string name_;
  std::vector<MutexHandle> handles_;
};

// Owns a SID converted from its string form and frees it with LocalFree, the allocator
// ConvertStringSidToSidW uses for its result.
struct Sid {
  explicit Sid(const wchar_t* text) { ::ConvertStringSidToSidW(text, &sid); }
  ~Sid() { ::LocalFree(sid); }
  PSID sid = nullptr;
};

// Each test reaches kernel32 through the default NamedMutexes port and then checks the outcome
// with direct Win32 calls on the same handle.
class Win32MutexesTest : public ::testing::Test {
 protected:
  platform::NamedMutexes& mutexes_ = platform::DefaultPort<platform::NamedMutexes>();
};

TEST_F(Win32MutexesTest, RestrictedMutexesGrantSystemThenEveryoneFullAccess) {
  MutexScope scope("dacl");
  MutexHandle m = MutexHandle::None;
  // true asks for the restricted variant, whose DACL and inheritable handle are checked here. As
  // the other tests show, creating takes no ownership.
  ASSERT_EQ(mutexes_.CreateMutex(scope.name(), true, m), err::kSuccess);
  scope.Keep(m);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // GetSecurityInfo hands back the DACL as a pointer into sd, so sd is freed only after both
  // entries have been read.
  ASSERT_EQ(::GetSecurityInfo(H(m), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(sd, &control, &revision));
  // A present DACL that is not marked defaulted means the adapter gave one itself instead of
  // taking the default from the process token.
  EXPECT_TRUE(control & SE_DACL_PRESENT);
  EXPECT_FALSE(control & SE_DACL_DEFAULTED);
  std::printf("[ info ] DACL: revision %u, size %u, %u entries\n", dacl->AclRevision, dacl->AclSize, dacl->AceCount);
  EXPECT_EQ(dacl->AclRevision, ACL_REVISION);
  // An ASSERT, because the loop below reads exactly two entries by index.
  ASSERT_EQ(dacl->AceCount, 2);

  // S-1-5-18 is LocalSystem and S-1-1-0 is Everyone. The order of expected is the order the
  // entries must have in the DACL.
  const Sid system(L"S-1-5-18"), everyone(L"S-1-1-0");
  const PSID expected[] = {system.sid, everyone.sid};
  for (DWORD i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    void* raw = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &raw));
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // SidStart is the first DWORD of the SID stored inline after the mask, so its address is the
    // SID itself. The cast only drops const for EqualSid's signature.
    EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&ace->SidStart), expected[i]));
    std::printf("[ info ] entry %lu: type %u, flags 0x%02X, mask 0x%08lX\n", static_cast<unsigned long>(i),
                ace->Header.AceType, ace->Header.AceFlags, static_cast<unsigned long>(ace->Mask));
    // GENERIC_ALL | STANDARD_RIGHTS_ALL as given; Windows maps the generic right
    // to the mutex's own rights (MUTANT_ALL_ACCESS) when it stores the DACL.
    EXPECT_TRUE(ace->Mask == 0x101F0000 || ace->Mask == 0x001F0001) << std::hex << ace->Mask;
  }
  ::LocalFree(sd);

  // Made inheritable, as the attributes ask.
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(H(m), &flags));
  EXPECT_TRUE(flags & HANDLE_FLAG_INHERIT);
}

TEST_F(Win32MutexesTest, UnrestrictedMutexesAreNotInheritableAndOpeningFindsTheSameMutex) {
  MutexScope scope("plain");
  MutexHandle a = MutexHandle::None, b = MutexHandle::None, missing = MutexHandle::None;
  // Before anything is created, opening must fail with kFileNotFound and leave the output at None.
  EXPECT_EQ(mutexes_.OpenMutex(scope.name(), missing), err::kFileNotFound);
  EXPECT_EQ(missing, MutexHandle::None);
  ASSERT_EQ(mutexes_.CreateMutex(scope.name(), false, a), err::kSuccess);
  scope.Keep(a);
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(H(a), &flags));
  EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT);

  // Asking for the restricted variant under a name that already exists still succeeds, and b is a
  // second handle to the mutex behind a.
  ASSERT_EQ(mutexes_.CreateMutex(scope.name(), true, b), err::kSuccess) << "an existing mutex is opened";
  scope.Keep(b);
  // error starts at 99 so the check shows that a successful Wait writes kSuccess rather than
  // leaving the value as it was.
  Error error = 99;
  ASSERT_EQ(mutexes_.Wait(a, 0, error), wait::kObject0);
  EXPECT_EQ(error, err::kSuccess);
  // Kernel mutexes count recursive acquisitions, so a second wait by the owner returns at once,
  // and each acquisition needs its own release.
  EXPECT_EQ(mutexes_.Wait(b, 0, error), wait::kObject0) << "the owning thread may wait again, through any handle";
  EXPECT_EQ(mutexes_.Release(b), err::kSuccess);
  EXPECT_EQ(mutexes_.Release(a), err::kSuccess);
  EXPECT_EQ(mutexes_.Release(a), 288u) << "ERROR_NOT_OWNER once released as often as acquired";
}

TEST_F(Win32MutexesTest, AnotherThreadTimesOutWhileTheMutexIsHeldAndFindsItAbandonedAfterward) {
  MutexScope scope("threads");
  MutexHandle held = MutexHandle::None;
  ASSERT_EQ(mutexes_.CreateMutex(scope.name(), true, held), err::kSuccess);
  scope.Keep(held);
  Error error = 0;
  // Creation took no ownership, so this zero-timeout wait is what makes the main thread the owner,
  // with a count of one.
  ASSERT_EQ(mutexes_.Wait(held, 0, error), wait::kObject0);

  MutexHandle opened = MutexHandle::None;
  std::uint32_t timedOut = 0, afterRelease = 0;
  DWORD waitedMs = 0;
  Error notOwner = 0, openError = 0;
  // The other thread opens its own handle by name and, not being the owner, must wait out the full
  // 100 ms. Releasing then fails because it never owned the mutex.
  std::thread other([&] {
    openError = mutexes_.OpenMutex(scope.name(), opened);
    Error e = 0;
    const DWORD start = ::GetTickCount();
    timedOut = mutexes_.Wait(opened, 100, e);
    waitedMs = ::GetTickCount() - start;
    notOwner = mutexes_.Release(opened);
  });
  other.join();
  // Kept only after join, because the thread writes opened and the main thread must not read it
  // earlier.
  scope.Keep(opened);
  ASSERT_EQ(openError, err::kSuccess);
  EXPECT_EQ(timedOut, wait::kTimeout);
  // GetTickCount advances in coarse steps, so the lower bound leaves slack below 100 ms. The upper
  // bound catches a wait that ignored its timeout.
  EXPECT_GE(waitedMs, 80u);
  EXPECT_LT(waitedMs, 2000u);
  EXPECT_EQ(notOwner, 288u);  // ERROR_NOT_OWNER: the thread never owned it

  // Drops the only acquisition the main thread made, leaving the mutex free for taker.
  ASSERT_EQ(mutexes_.Release(held), err::kSuccess);
  std::thread taker([&] {
    Error e = 0;
    afterRelease = mutexes_.Wait(opened, 1000, e);
    // Ends owning it: the mutex is abandoned.
  });
  taker.join();
  EXPECT_EQ(afterRelease, wait::kObject0);
  // taker exited still owning the mutex, so the next waiter is told kAbandoned yet becomes the
  // owner. Abandonment is no failure, so error stays kSuccess.
  EXPECT_EQ(mutexes_.Wait(held, 1000, error), wait::kAbandoned);
  EXPECT_EQ(error, err::kSuccess);
  EXPECT_EQ(mutexes_.Release(held), err::kSuccess) << "an abandoned wait owns the mutex";
}

TEST_F(Win32MutexesTest, AHandleOpenedForSynchronizeWaitsAndReleases) {
  MutexScope scope("sync");
  MutexHandle made = MutexHandle::None, opened = MutexHandle::None;
  ASSERT_EQ(mutexes_.CreateMutex(scope.name(), false, made), err::kSuccess);
  scope.Keep(made);
  ASSERT_EQ(mutexes_.OpenMutex(scope.name(), opened), err::kSuccess);
  scope.Keep(opened);
  Error error = 0;
  EXPECT_EQ(mutexes_.Wait(opened, 0, error), wait::kObject0);
  // The handle from OpenMutex is the one released, and it succeeds. The printed code records what
  // the platform answered.
  const Error released = mutexes_.Release(opened);
  std::printf("[ info ] ReleaseMutex through a SYNCHRONIZE handle: %lu\n", static_cast<unsigned long>(released));
  EXPECT_EQ(released, err::kSuccess);
}

TEST_F(Win32MutexesTest, WaitingOnNoHandleFailsWithItsError) {
  Error error = 0;
  // On None, Wait reports kFailed and puts the cause in error, while Release returns the same
  // cause directly.
  EXPECT_EQ(mutexes_.Wait(MutexHandle::None, 10, error), wait::kFailed);
  EXPECT_EQ(error, err::kInvalidHandle);
  EXPECT_EQ(mutexes_.Release(MutexHandle::None), err::kInvalidHandle);
}

}  // namespace
