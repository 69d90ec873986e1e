// The host SystemFacts adapter and the setting of the simulated Windows version.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "platform/host/HostSystemFacts.h"
#include "platform/host/Settings.h"
#include "text/Text.h"

namespace {

namespace err = platform::err;
using platform::Error;
using platform::FixedFileInfo;
using platform::OsVersion;
using platform::host::HostSystemFacts;

// This is the error expected when a file has no usable version block.
constexpr Error kResourceTypeNotFound = platform::err::kResourceTypeNotFound;

// No setting gives the default version; the problem text is thrown away.
OsVersion Windows10() {
  std::string problem;
  return platform::host::OsVersionFromSettings(nullptr, problem);
}

TEST(OsVersionSettingTest, DefaultsToWindows10WorkstationAndTakesValidValues) {
  struct Case {
    const char* value;
    std::uint32_t major, minor, build;
    std::uint16_t servicePack;
    std::uint8_t productType;
    bool problem;
  };
  // Accepted values are major.minor.build, with an optional .servicePack and an optional lowercase
  // ":server", which turns productType from 1 into 3. For example, "5.2.3790.2:server" gives 5, 2,
  // 3790, service pack 2 and product type 3. Any rejected value leaves the whole 10.0.19045
  // workstation default in place.
  const Case cases[] = {
      {nullptr, 10, 0, 19045, 0, 1, false},
      {"", 10, 0, 19045, 0, 1, false},
      {"6.1.7601", 6, 1, 7601, 0, 1, false},
      {"6.1.7601.1", 6, 1, 7601, 1, 1, false},
      {"5.2.3790.2:server", 5, 2, 3790, 2, 3, false},
      {"10.0.20348:server", 10, 0, 20348, 0, 3, false},
      {"11.0.22631", 11, 0, 22631, 0, 1, false},
      // Rejected: the default stands.
      {"10.0", 10, 0, 19045, 0, 1, true},
      {"10.0.19045.", 10, 0, 19045, 0, 1, true},
      {"10.0.x", 10, 0, 19045, 0, 1, true},
      {"6.1.7601:Server", 10, 0, 19045, 0, 1, true},
      {"6.1.7601:workstation", 10, 0, 19045, 0, 1, true},
      {"6.1.7601.70000", 10, 0, 19045, 0, 1, true},  // service pack beyond 16 bits
      {"6.1.7601 ", 10, 0, 19045, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::string problem;
    const OsVersion v = platform::host::OsVersionFromSettings(c.value, problem);
    EXPECT_EQ(v.majorVersion, c.major);
    EXPECT_EQ(v.minorVersion, c.minor);
    EXPECT_EQ(v.buildNumber, c.build);
    EXPECT_EQ(v.servicePackMajor, c.servicePack);
    EXPECT_EQ(v.productType, c.productType);
    // platformId is 2 in every case.
    EXPECT_EQ(v.platformId, 2u);
    // problem is non-empty exactly when the value was rejected.
    EXPECT_EQ(!problem.empty(), c.problem) << problem;
    if (c.problem) {
      EXPECT_NE(problem.find("SIMWIN_OSVERSION"), std::string::npos) << problem;
    }
  }
}

TEST(HostSystemFactsTest, AnswersTheGivenVersionAndALocalWorkstationSession) {
  hosttest::TempMachine m;
  OsVersion server;
  server.majorVersion = 6;
  server.minorVersion = 3;
  server.buildNumber = 9600;
  server.platformId = 2;
  server.servicePackMajor = 0;
  server.productType = 3;
  // Two different versions show that the facts echo the one they were given rather than a fixed
  // one.
  for (const OsVersion& given : {Windows10(), server}) {
    SCOPED_TRACE(given.buildNumber);
    HostSystemFacts facts(m.machine(), given);
    OsVersion v;
    ASSERT_EQ(facts.RtlGetVersion(v), err::kSuccess);
    EXPECT_EQ(v.majorVersion, given.majorVersion);
    EXPECT_EQ(v.minorVersion, given.minorVersion);
    EXPECT_EQ(v.buildNumber, given.buildNumber);
    EXPECT_EQ(v.platformId, given.platformId);
    EXPECT_EQ(v.productType, given.productType);

    // Whatever the version, the session looks local: not remote, no terminal-server suite, and
    // session id 1.
    EXPECT_EQ(facts.GetSystemMetrics(platform::metrics::kRemoteSession), 0);
    EXPECT_EQ(facts.GetSystemMetrics(platform::metrics::kServerR2), 0);
    EXPECT_EQ(facts.VerifySuite(platform::suite::kTerminal), 0);
    EXPECT_EQ(facts.VerifySuite(platform::suite::kSingleUserTs), 0);
    std::uint32_t session = 0;
    EXPECT_EQ(facts.CurrentSessionId(session), err::kSuccess);
    EXPECT_EQ(session, 1u);
  }
}

TEST(NativeArchitectureSettingTest, NamesWithoutCaseAndAMD64Otherwise) {
  struct Case {
    const char* value;
    std::uint16_t architecture;
    bool problem;
  };
  // Names match without regard to case, and unset or empty means 9 (AMD64). Any other text falls
  // back to 9 and reports a problem, including a trailing space or another spelling such as x86_64
  // or aarch64.
  const Case cases[] = {
      {nullptr, 9, false}, {"", 9, false},      {"amd64", 9, false}, {"AMD64", 9, false},
      {"x86", 0, false},   {"X86", 0, false},   {"arm64", 12, false}, {"ARM", 5, false},
      {"arm", 5, false},   {"ia64", 9, true},   {"9", 9, true},      {"x86_64", 9, true},
      {"arm64 ", 9, true}, {"aarch64", 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // problem starts non-empty, so the checks below prove that an accepted value clears it.
    std::string problem = "stale";
    EXPECT_EQ(platform::host::NativeArchitectureFromSettings(c.value, problem), c.architecture);
    EXPECT_EQ(!problem.empty(), c.problem) << problem;
    if (c.problem) {
      EXPECT_NE(problem.find("SIMWIN_ARCH"), std::string::npos) << problem;
    }
  }
}

TEST(HostSystemFactsTest, AnswersTheGivenNativeArchitectureAndAMD64ByDefault) {
  hosttest::TempMachine m;
  // Without an architecture argument the facts answer kAmd64.
  EXPECT_EQ(HostSystemFacts(m.machine(), Windows10()).NativeProcessorArchitecture(), platform::arch::kAmd64);
  for (std::uint16_t given : {platform::arch::kIntel, platform::arch::kArm, platform::arch::kArm64}) {
    std::ostringstream debug;
    HostSystemFacts facts(m.machine(), Windows10(), debug, given);
    EXPECT_EQ(facts.NativeProcessorArchitecture(), given);
  }
}

TEST(HostSystemFactsTest, IdsAreTheHostProcessAndThreadIds) {
  hosttest::TempMachine m;
  HostSystemFacts facts(m.machine(), Windows10());
  EXPECT_EQ(facts.CurrentProcessId(), static_cast<std::uint32_t>(::getpid()));
  const std::uint32_t mainThread = facts.CurrentThreadId();
  // The thread id is the kernel's gettid value for the calling thread.
  EXPECT_EQ(mainThread, static_cast<std::uint32_t>(::syscall(SYS_gettid)));
  std::uint32_t otherThread = 0, otherProcess = 0;
  // A second thread must get its own non-zero thread id but the same process id.
  std::thread([&] {
    otherThread = facts.CurrentThreadId();
    otherProcess = facts.CurrentProcessId();
  }).join();
  EXPECT_NE(otherThread, mainThread);
  EXPECT_NE(otherThread, 0u);
  EXPECT_EQ(otherProcess, facts.CurrentProcessId());
}

TEST(HostSystemFactsTest, VersionResourcesComeFromTheFileBeside) {
  hosttest::TempMachine m;
  // drive_c under the machine root backs the C: paths used below.
  const auto c = m.root() / "drive_c";
  hosttest::WriteFile(c / "app/one.dll", "MZ");
  hosttest::WriteFile(c / "app/one.dll.version", "1.2.3.4\n");
  hosttest::WriteFile(c / "app/two.dll", "MZ");
  // A second version on the line is the product version. With one version, file and product
  // versions are the same.
  hosttest::WriteFile(c / "app/two.dll.version", "10.0.19041.3636 10.0.19041.1\n");
  hosttest::WriteFile(c / "app/max.dll", "MZ");
  hosttest::WriteFile(c / "app/max.dll.version", "65535.0.65535.7");
  hosttest::WriteFile(c / "app/plain.dll", "MZ");
  hosttest::WriteFile(c / "app/broken.dll", "MZ");
  hosttest::WriteFile(c / "app/broken.dll.version", "1.2.3");
  HostSystemFacts facts(m.machine(), Windows10());

  struct Case {
    std::u16string file;
    Error error;
    std::uint32_t fileMS = 0, fileLS = 0, productMS = 0, productLS = 0;
  };
  // Each dotted part takes 16 bits. For example, 10.0.19041.3636 packs to MS 0x000A0000 and LS
  // 0x4A610E34, since 19041 is 0x4A61 and 3636 is 0x0E34. The product version 10.0.19041.1 gives
  // LS 0x4A610001. Paths match without regard to case. A file with no .version beside it, or with
  // only three parts, has no version resource.
  const Case cases[] = {
      {u"C:\\app\\one.dll", err::kSuccess, 0x00010002, 0x00030004, 0x00010002, 0x00030004},
      {u"c:\\APP\\Two.dll", err::kSuccess, 0x000A0000, 0x4A610E34, 0x000A0000, 0x4A610001},
      {u"C:\\app\\max.dll", err::kSuccess, 0xFFFF0000, 0xFFFF0007, 0xFFFF0000, 0xFFFF0007},
      {u"C:\\app\\plain.dll", kResourceTypeNotFound},
      {u"C:\\app\\broken.dll", kResourceTypeNotFound},
      {u"C:\\app\\missing.dll", err::kFileNotFound},
      {u"C:\\nodir\\one.dll", err::kPathNotFound},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(text::WideToUtf8(k.file));
    // size starts non-zero, so the check below proves that a failure resets it to 0.
    std::uint32_t size = 77;
    ASSERT_EQ(facts.GetFileVersionInfoSize(k.file, size), k.error);
    if (k.error != err::kSuccess) {
      EXPECT_EQ(size, 0u);
      continue;
    }
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> block;
    ASSERT_EQ(facts.GetFileVersionInfo(k.file, size, block), err::kSuccess);
    EXPECT_EQ(block.size(), size);
    FixedFileInfo info;
    ASSERT_EQ(facts.QueryFixedFileInfo(block, info), err::kSuccess);
    // 0xFEEF04BD is the VS_FIXEDFILEINFO signature.
    EXPECT_EQ(info.signature, 0xFEEF04BDu);
    EXPECT_EQ(info.fileVersionMS, k.fileMS);
    EXPECT_EQ(info.fileVersionLS, k.fileLS);
    EXPECT_EQ(info.productVersionMS, k.productMS);
    EXPECT_EQ(info.productVersionLS, k.productLS);
  }
}

TEST(HostSystemFactsTest, VersionBlocksAreCheckedLikeWindowsChecksThem) {
  hosttest::TempMachine m;
  hosttest::WriteFile(m.root() / "drive_c/one.dll", "MZ");
  hosttest::WriteFile(m.root() / "drive_c/one.dll.version", "1.2.3.4");
  HostSystemFacts facts(m.machine(), Windows10());
  std::uint32_t size = 0;
  ASSERT_EQ(facts.GetFileVersionInfoSize(u"C:\\one.dll", size), err::kSuccess);
  std::vector<std::uint8_t> block;
  // A buffer one byte short fails; a larger one still succeeds.
  EXPECT_EQ(facts.GetFileVersionInfo(u"C:\\one.dll", size - 1, block), err::kInsufficientBuffer);
  ASSERT_EQ(facts.GetFileVersionInfo(u"C:\\one.dll", size + 100, block), err::kSuccess);
  FixedFileInfo info;
  ASSERT_EQ(facts.QueryFixedFileInfo(block, info), err::kSuccess) << "a roomier buffer holds the same block";
  EXPECT_EQ(info.fileVersionLS, 0x00030004u);

  // The block begins with the VS_VERSIONINFO root: its length, the value's
  // length (sizeof VS_FIXEDFILEINFO) and the key.
  EXPECT_EQ(block[0] | (block[1] << 8), static_cast<int>(size));
  // 52 bytes is thirteen 32-bit fields.
  EXPECT_EQ(block[2] | (block[3] << 8), 52);
  std::u16string key;
  // The key is UTF-16LE after three 16-bit header words (length, value length and type), read up
  // to its null character.
  for (std::size_t i = 6; block[i] | block[i + 1]; i += 2) key += static_cast<char16_t>(block[i] | (block[i + 1] << 8));
  EXPECT_EQ(key, u"VS_VERSION_INFO");

  std::vector<std::uint8_t> damaged = block;
  // Byte 8 is the low byte of the key's second character.
  damaged[8] = 'X';  // in the key
  std::vector<std::uint8_t> wrongValueLength = block;
  wrongValueLength[2] = 48;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> block;
  };
  const Case cases[] = {
      {"damaged key", damaged},
      {"wrong value length", wrongValueLength},
      {"truncated", std::vector<std::uint8_t>(block.begin(), block.begin() + 60)},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // signature is set non-zero, so the check below proves that a failed query clears it.
    info.signature = 1;
    EXPECT_EQ(facts.QueryFixedFileInfo(c.block, info), kResourceTypeNotFound);
    EXPECT_EQ(info.signature, 0u);
  }
}

TEST(HostSystemFactsTest, DebugOutputGoesToTheStreamAsOneMarkedLine) {
  hosttest::TempMachine m;
  std::ostringstream out;
  HostSystemFacts facts(m.machine(), Windows10(), out);
  facts.OutputDebugString("ERROR - _TracerWrite: format");
  facts.OutputDebugString("ends with its own newline\n");
  facts.OutputDebugString("");
  // Each call becomes one line marked [debug]. A message's own trailing newline is not doubled,
  // and an empty message still yields a line.
  EXPECT_EQ(out.str(), "[debug] ERROR - _TracerWrite: format\n[debug] ends with its own newline\n[debug] \n");
}

}  // namespace
