// What the fakes offer beyond their port: settable answers, recorded calls.
// Where the fakes and the adapters must agree is the port contracts
// (tests/contract), which run against the fakes in ports_tests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Fakes.h"
#include "HostTestSupport.h"
#include "platform/host/HostFileSystem.h"
#include "text/Text.h"

namespace {

namespace err = platform::err;
namespace crt = platform::crt;
namespace reg = platform::reg;
namespace wait = platform::wait;
using platform::Error;

// How the fake answers the Registry port is the port contract's (ports_tests);
// here its own setters, which store what RegSetValueExA would, and what it records.
TEST(FakeRegistryTest, SettersStoreWhatRegSetValueExAWouldAndCallsAreRecorded) {
  testsupport::FakeRegistry registry;
  registry.SetString("SOFTWARE\\Vendor\\Product", "Path", "C:\\Program Files\\Product");
  registry.SetDword("SOFTWARE\\Vendor\\Product", "Trace", 0x01020304);

  platform::RegKey key = platform::RegKey::None;
  EXPECT_EQ(registry.OpenLocalMachineKey("SOFTWARE\\Vendor\\Missing", reg::kKeyRead, key), err::kFileNotFound);
  // Lookup ignores case, and the 32-bit flag still reaches the same key.
  ASSERT_EQ(registry.OpenLocalMachineKey("software\\VENDOR\\product", reg::kKeyRead | reg::kWow64_32Key, key),
            err::kSuccess);

  struct Case {
    const char* name;
    Error error;
    std::uint32_t type, size;
  };
  const Case cases[] = {
      {"Path", err::kSuccess, reg::kTypeSz, 25},  // 24 characters and the zero
      {"Trace", err::kSuccess, reg::kTypeDword, 4},
      {"Missing", err::kFileNotFound, 0, 64},  // type and size untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[64] = {};
    // size starts at the buffer's 64, so a miss shows it untouched.
    std::uint32_t type = 0, size = sizeof buffer;
    EXPECT_EQ(registry.QueryValue(key, c.name, type, buffer, size), c.error);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    if (c.error == err::kSuccess && c.type == reg::kTypeSz) {
      EXPECT_STREQ(buffer, "C:\\Program Files\\Product");
    }
    if (c.error == err::kSuccess && c.type == reg::kTypeDword) {
      std::uint32_t value = 0;
      // Read back in host byte order, the same order it was stored in.
      std::memcpy(&value, buffer, 4);
      EXPECT_EQ(value, 0x01020304u);
    }
  }

  // Only successful opens count; the failed open of Missing does not.
  EXPECT_EQ(registry.openKeys(), 1);
  EXPECT_EQ(registry.CloseKey(key), err::kSuccess);
  EXPECT_EQ(registry.openKeys(), 0);
  // The access mask of every open is recorded in call order, the failed open included.
  EXPECT_EQ(registry.accessSeen, (std::vector<std::uint32_t>{reg::kKeyRead, reg::kKeyRead | reg::kWow64_32Key}));
}

TEST(FakeNamedMutexesTest, OwnsPerThreadAndPlaysScriptedAnswers) {
  testsupport::FakeNamedMutexes mutexes;
  platform::MutexHandle a = platform::MutexHandle::None, b = platform::MutexHandle::None;
  // Opening before the mutex exists fails with kFileNotFound.
  EXPECT_EQ(mutexes.OpenMutex("m", b), err::kFileNotFound);
  // Created with initial ownership, so this thread owns "m".
  ASSERT_EQ(mutexes.CreateMutex("m", true, a), err::kSuccess);
  ASSERT_EQ(mutexes.OpenMutex("m", b), err::kSuccess);
  EXPECT_TRUE(mutexes.Restricted("m"));
  Error error = 0;
  // A wait by the owner is granted at once.
  EXPECT_EQ(mutexes.Wait(a, 100, error), wait::kObject0);
  std::uint32_t elsewhere = 0;
  Error notOwner = 0;
  std::thread other([&] {
    Error e = 0;
    // From another thread, a wait on the held mutex times out after 100 and its release is refused
    // with 288.
    elsewhere = mutexes.Wait(b, 100, e);
    notOwner = mutexes.Release(b);
  });
  other.join();
  EXPECT_EQ(elsewhere, wait::kTimeout);
  EXPECT_EQ(notOwner, 288u);
  EXPECT_EQ(mutexes.Release(b), err::kSuccess) << "the owning thread, through any handle";
  EXPECT_EQ(mutexes.HeldCount("m"), 0);

  // Scripted answers replace real waits, one per call in order. waitError is what a kFailed wait
  // reports.
  mutexes.waitAnswers = {wait::kAbandoned, wait::kFailed, wait::kTimeout};
  mutexes.waitError = err::kAccessDenied;
  EXPECT_EQ(mutexes.Wait(b, 5, error), wait::kAbandoned);
  EXPECT_EQ(mutexes.HeldCount("m"), 1) << "an abandoned wait owns the mutex";
  EXPECT_EQ(mutexes.Wait(a, 6, error), wait::kFailed);
  EXPECT_EQ(error, err::kAccessDenied);
  EXPECT_EQ(mutexes.Wait(b, 7, error), wait::kTimeout);
  EXPECT_EQ(mutexes.Release(b), err::kSuccess);
  // Every timeout is recorded, the other thread's included.
  EXPECT_EQ(mutexes.waitTimeouts, (std::vector<std::uint32_t>{100, 100, 5, 6, 7}));
}

TEST(FakeSystemFactsTest, VersionsRoundTripAndFaultsHitOneFile) {
  testsupport::FakeSystemFacts facts;
  // "10.0.19041.3636" packs as 10<<16|0 = 0x000A0000 and 19041<<16|3636 = 0x4A610E34. The product
  // "10.0.19041.1" gives a low part of 0x4A610001.
  facts.SetFileVersion("C:\\Windows\\System32\\kernel32.dll", "10.0.19041.3636", "10.0.19041.1");
  // The fault is bound to one operation and one file; setting a version afterwards does not clear
  // it, so the size query fails with kAccessDenied.
  facts.faults.Fail(testsupport::FakeSystemFacts::Op::GetFileVersionInfoSize, "C:\\broken.dll", 5);
  facts.SetFileVersion("C:\\broken.dll", "1.0.0.0");
  struct Case {
    std::u16string file;
    Error error;
  };
  const Case cases[] = {
      {u"c:\\windows\\system32\\KERNEL32.DLL", err::kSuccess},
      {u"C:\\broken.dll", err::kAccessDenied},
      {u"C:\\other.dll", platform::err::kResourceTypeNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::WideToUtf8(c.file));
    std::uint32_t size = 0;
    ASSERT_EQ(facts.GetFileVersionInfoSize(c.file, size), c.error);
    if (c.error != err::kSuccess) continue;
    std::vector<std::uint8_t> block;
    ASSERT_EQ(facts.GetFileVersionInfo(c.file, size, block), err::kSuccess);
    platform::FixedFileInfo info;
    ASSERT_EQ(facts.QueryFixedFileInfo(block, info), err::kSuccess);
    EXPECT_EQ(info.signature, 0xFEEF04BDu);
    EXPECT_EQ(info.fileVersionMS, 0x000A0000u);
    EXPECT_EQ(info.fileVersionLS, 0x4A610E34u);
    EXPECT_EQ(info.productVersionLS, 0x4A610001u);
  }
}

TEST(FakeShellFoldersTest, PathsAndFailuresAreSettable) {
  testsupport::FakeShellFolders shell;
  // An empty path marks the folder as missing, which the fake answers with hr::kFileNotFound.
  shell.knownFolders[platform::KnownFolder::LocalAppDataLow] = u"";  // missing
  // The fault is keyed by the CSIDL number as text and holds for one call. The first call, with
  // kCsidlFlagCreate added, still matches it.
  shell.faults.Fail(testsupport::FakeShellFolders::Op::GetFolderPathA, std::to_string(platform::shell::kCsidlAppData),
                    platform::hr::kFail, 1);
  std::u16string wide;
  std::string narrow;
  EXPECT_EQ(shell.GetKnownFolderPath(platform::KnownFolder::LocalAppDataLow, 0, wide),
            platform::hr::kFileNotFound);
  EXPECT_EQ(shell.GetKnownFolderPath(platform::KnownFolder::ProgramData, 0, wide), 0);
  EXPECT_EQ(wide, u"C:\\ProgramData");
  EXPECT_EQ(shell.GetFolderPathA(platform::shell::kCsidlAppData | platform::shell::kCsidlFlagCreate, 0, narrow),
            platform::hr::kFail);
  // The failed call leaves the output empty.
  EXPECT_EQ(narrow, "");
  EXPECT_EQ(shell.GetFolderPathA(platform::shell::kCsidlAppData, 0, narrow), 0) << "the fault was for one call";
  EXPECT_EQ(narrow, "C:\\Users\\test\\AppData\\Roaming");
  // A CSIDL the fake does not know gives kInvalidArg.
  EXPECT_EQ(shell.GetFolderPathA(0x0005, 0, narrow), platform::hr::kInvalidArg);
}

}  // namespace
