// The Win32 SystemFacts adapter against ntdll, user32, kernel32 and the version
// library.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "platform/SystemFacts.h"

namespace {

namespace err = platform::err;
using platform::Error;
using platform::FixedFileInfo;
using platform::OsVersion;

// Short name for the error both files without a resource section must give in the case table
// below.
constexpr Error kResourceDataNotFound = platform::err::kResourceDataNotFound;

// Copies unit by unit. wchar_t is 16 bits on Windows, so each UTF-16 unit passes unchanged into
// char16_t.
std::u16string U(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

// On success GetSystemDirectoryW returns the length without the terminating zero, which sizes the
// string exactly. A failure returns 0 and so an empty string.
std::wstring SystemDirectory() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, length);
}

// Paths on Windows compare without regard to case, so both sides are lowercased before they are
// compared.
std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

class Win32SystemFactsTest : public ::testing::Test {
 protected:
  platform::SystemFacts& facts_ = platform::DefaultPort<platform::SystemFacts>();
};

TEST_F(Win32SystemFactsTest, RtlGetVersionAnswersTheVersionTheKernelSharesWithEveryProcess) {
  OsVersion v;
  ASSERT_EQ(facts_.RtlGetVersion(v), err::kSuccess);
  std::printf("[ info ] RtlGetVersion: %u.%u.%u, platform %u, service pack %u, product type %u\n", v.majorVersion,
              v.minorVersion, v.buildNumber, v.platformId, v.servicePackMajor, v.productType);
  EXPECT_EQ(v.platformId, 2u);  // VER_PLATFORM_WIN32_NT
  EXPECT_GE(v.majorVersion, 5u);
  EXPECT_GT(v.buildNumber, 0u);
  // Product types 1 to 3 are the VER_NT_ values: workstation, domain controller and server.
  EXPECT_TRUE(v.productType >= 1 && v.productType <= 3);

  // KUSER_SHARED_DATA holds the same major and minor version for every process
  // (NtMajorVersion at 0x26C, NtMinorVersion at 0x270), untouched by the
  // compatibility shims that make GetVersionEx lie.
  const auto* shared = reinterpret_cast<const volatile std::uint8_t*>(0x7FFE0000);
  // volatile forces a real read of memory the program never wrote, so the compiler assumes nothing
  // about the values.
  const std::uint32_t sharedMajor = *reinterpret_cast<const volatile std::uint32_t*>(shared + 0x26C);
  const std::uint32_t sharedMinor = *reinterpret_cast<const volatile std::uint32_t*>(shared + 0x270);
  EXPECT_EQ(v.majorVersion, sharedMajor);
  EXPECT_EQ(v.minorVersion, sharedMinor);
}

TEST_F(Win32SystemFactsTest, SuitesAgreeWithTheSuiteMaskOfTheSystem) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // The suite mask from GetVersionExW is the reference. VerifySuite must answer 1 only when every
  // bit of the mask is set, so for kTerminal | kSingleUserTs one bit alone gives 0.
  ASSERT_TRUE(::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
  std::printf("[ info ] suite mask 0x%04X\n", info.wSuiteMask);
  const std::uint16_t masks[] = {platform::suite::kTerminal, platform::suite::kSingleUserTs,
                                 platform::suite::kTerminal | platform::suite::kSingleUserTs, 0x0080 /* datacenter */};
  for (std::uint16_t mask : masks) {
    SCOPED_TRACE(mask);
    EXPECT_EQ(facts_.VerifySuite(mask), (info.wSuiteMask & mask) == mask ? 1 : 0);
  }
}

TEST_F(Win32SystemFactsTest, NativeArchitectureIsTheMachinesOneThatCarriesThisProcess) {
  // This test program is 64-bit, so the machine is too; the system names its
  // processor in PROCESSOR_ARCHITECTURE, which a 64-bit process inherits unchanged.
  char name[64] = {};
  // GetEnvironmentVariableA returns 0 when the variable is absent, which ends the test here.
  ASSERT_GT(::GetEnvironmentVariableA("PROCESSOR_ARCHITECTURE", name, sizeof name), 0u);
  struct Known {
    const char* name;
    std::uint16_t architecture;
  };
  const Known known[] = {{"AMD64", platform::arch::kAmd64}, {"ARM64", platform::arch::kArm64}};
  // Read once and compared against the entry whose name matches, without regard to case.
  const std::uint16_t answered = facts_.NativeProcessorArchitecture();
  bool matched = false;
  for (const Known& k : known) {
    if (::lstrcmpiA(name, k.name) == 0) {
      EXPECT_EQ(answered, k.architecture) << name;
      matched = true;
    }
  }
  // matched stays false for any name outside the table, so an unknown processor fails instead of
  // passing silently.
  EXPECT_TRUE(matched) << "a 64-bit process on " << name;
  static_assert(sizeof(void*) == 8, "the test program is built for 64 bits");
}

TEST_F(Win32SystemFactsTest, MetricsSessionAndIdsAreThoseOfThisProcess) {
  // Mixes the adapter's own index constants with plain SM_ values. Each must pass straight through
  // to GetSystemMetrics.
  for (int index : {platform::metrics::kRemoteSession, platform::metrics::kServerR2, SM_CXSCREEN, SM_CMOUSEBUTTONS}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(facts_.GetSystemMetrics(index), ::GetSystemMetrics(index));
  }
  std::printf("[ info ] SM_REMOTESESSION %d\n", facts_.GetSystemMetrics(platform::metrics::kRemoteSession));

  // 0xFFFF is a sentinel that shows the call wrote the session id.
  std::uint32_t session = 0xFFFF;
  ASSERT_EQ(facts_.CurrentSessionId(session), err::kSuccess);
  DWORD expectedSession = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &expectedSession));
  EXPECT_EQ(session, expectedSession);
  std::printf("[ info ] session id %u\n", session);

  EXPECT_EQ(facts_.CurrentProcessId(), ::GetCurrentProcessId());
  EXPECT_EQ(facts_.CurrentThreadId(), ::GetCurrentThreadId());
  std::uint32_t other = 0;
  // A second thread must see a different id, so the value is read on each call and not kept from
  // an earlier one.
  std::thread([&] { other = facts_.CurrentThreadId(); }).join();
  EXPECT_NE(other, facts_.CurrentThreadId());
}

TEST_F(Win32SystemFactsTest, VersionResourcesOfSystemFiles) {
  const std::wstring kernel32 = SystemDirectory() + L"\\kernel32.dll";
  std::uint32_t size = 0;
  // The size comes first, then a block of that size, then the fixed part parsed from the block.
  // Each step feeds the next.
  ASSERT_EQ(facts_.GetFileVersionInfoSize(U(kernel32), size), err::kSuccess);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block;
  ASSERT_EQ(facts_.GetFileVersionInfo(U(kernel32), size, block), err::kSuccess);
  EXPECT_EQ(block.size(), size);
  FixedFileInfo info;
  ASSERT_EQ(facts_.QueryFixedFileInfo(block, info), err::kSuccess);
  std::printf("[ info ] kernel32.dll: file %u.%u.%u.%u, product %u.%u.%u.%u\n", info.fileVersionMS >> 16,
              info.fileVersionMS & 0xFFFF, info.fileVersionLS >> 16, info.fileVersionLS & 0xFFFF,
              info.productVersionMS >> 16, info.productVersionMS & 0xFFFF, info.productVersionLS >> 16,
              info.productVersionLS & 0xFFFF);
  // 0xFEEF04BD is the fixed signature every VS_FIXEDFILEINFO carries.
  EXPECT_EQ(info.signature, 0xFEEF04BDu);
  EXPECT_NE(info.fileVersionMS, 0u);

  // The version library came from the system directory, not from beside the
  // program (where a planted copy could lie).
  HMODULE version = ::GetModuleHandleW(L"version.dll");
  ASSERT_NE(version, nullptr);
  wchar_t loaded[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(version, loaded, MAX_PATH), 0u);
  // Both sides are lowercased, so only a different directory can fail the comparison, not the case
  // of the letters.
  EXPECT_EQ(Lower(loaded), Lower(SystemDirectory() + L"\\version.dll"));
}

TEST_F(Win32SystemFactsTest, FilesWithoutVersionAndMissingFilesAnswerTheirErrors) {
  wchar_t temp[MAX_PATH] = {};
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  // The process id in the name keeps runs side by side from writing the same file.
  const std::wstring plain = std::wstring(temp) + L"certinst-noversion-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
  HANDLE file = ::CreateFileW(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(file, "no resources here", 17, &written, nullptr);
  ::CloseHandle(file);

  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);

  // Neither a text file nor this test program (an image without a resource
  // section) has a resource section to look in: Wine answers
  // ERROR_RESOURCE_DATA_NOT_FOUND for both. (The host adapter answers
  // ERROR_RESOURCE_TYPE_NOT_FOUND for every file without a version; callers take
  // any failure as "no version".)
  struct Case {
    std::wstring file;
    Error expected;
  };
  const Case cases[] = {
      {plain, kResourceDataNotFound},
      {self, kResourceDataNotFound},
      {std::wstring(temp) + L"certinst-missing-file.dll", err::kFileNotFound},
      {std::wstring(temp) + L"certinst-missing-dir\\file.dll", err::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file.begin(), c.file.end()));
    // size starts at 77 so the check shows that a failure writes 0.
    std::uint32_t size = 77;
    const Error e = facts_.GetFileVersionInfoSize(U(c.file), size);
    std::printf("[ info ] GetFileVersionInfoSizeW: %lu\n", static_cast<unsigned long>(e));
    EXPECT_EQ(e, c.expected);
    EXPECT_EQ(size, 0u);
  }
  ::DeleteFileW(plain.c_str());

  FixedFileInfo info;
  info.signature = 1;
  // 64 zero bytes hold no version resource. The query must fail and reset info, turning its
  // signature from 1 to 0.
  const std::vector<std::uint8_t> garbage(64, 0);
  EXPECT_NE(facts_.QueryFixedFileInfo(garbage, info), err::kSuccess);
  EXPECT_EQ(info.signature, 0u);
}

// OutputDebugStringA reports its text as the DBG_PRINTEXCEPTION_C exception,
// which a vectored handler sees before any debugger.
std::string g_debugText;
// ExceptionInformation[0] holds the text's length and [1] its address. Returning
// EXCEPTION_CONTINUE_SEARCH lets the system finish OutputDebugString as usual.
LONG CALLBACK CatchDebugPrint(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
    g_debugText.assign(reinterpret_cast<const char*>(record->ExceptionInformation[1]),
                       static_cast<std::size_t>(record->ExceptionInformation[0]));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST_F(Win32SystemFactsTest, DebugOutputReachesTheDebugChannel) {
  // A first argument of 1 puts the handler at the front of the vectored list, ahead of any other.
  PVOID handler = ::AddVectoredExceptionHandler(1, CatchDebugPrint);
  ASSERT_NE(handler, nullptr);
  // Cleared so that text from an earlier print cannot satisfy the check.
  g_debugText.clear();
  facts_.OutputDebugString("ERROR - _TracerWrite: Exception gefangen!");
  ::RemoveVectoredExceptionHandler(handler);
  // The length counts the terminating zero.
  EXPECT_EQ(g_debugText.c_str(), std::string("ERROR - _TracerWrite: Exception gefangen!"));
}

}  // namespace
