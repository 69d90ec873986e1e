// The Win32 ShellFolders adapter against shell32.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/ShellFolders.h"

namespace {

namespace shell = platform::shell;
using platform::HResult;
using platform::KnownFolder;

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::string Environment(const char* name) {
  char buffer[MAX_PATH * 2] = {};
  const DWORD length = ::GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
}

bool IsDirectory(const std::u16string& path) {
  const DWORD attributes = ::GetFileAttributesW(W(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

class Win32ShellFoldersTest : public ::testing::Test {
 protected:
  platform::ShellFolders& shell_ = platform::DefaultPort<platform::ShellFolders>();
};

// Each known folder with the CSIDL and the environment variable that name the
// same folder: three independent answers that must agree.
TEST_F(Win32ShellFoldersTest, KnownFoldersAgreeWithTheirCsidlAndEnvironment) {
  struct Case {
    KnownFolder folder;
    const char* name;
    int csidl;                // -1: none
    const char* environment;  // nullptr: none
  };
  const Case cases[] = {
      {KnownFolder::LocalAppDataLow, "LocalAppDataLow", -1, nullptr},
      {KnownFolder::LocalAppData, "LocalAppData", shell::kCsidlLocalAppData, "LOCALAPPDATA"},
      {KnownFolder::RoamingAppData, "RoamingAppData", shell::kCsidlAppData, "APPDATA"},
      {KnownFolder::ProgramData, "ProgramData", shell::kCsidlCommonAppData, "ProgramData"},
      {KnownFolder::ProgramFilesX86, "ProgramFilesX86", shell::kCsidlProgramFilesX86, "ProgramFiles(x86)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string known = u"stale";
    ASSERT_EQ(shell_.GetKnownFolderPath(c.folder, 0, known), 0);
    std::printf("[ info ] known folder %s: %s\n", c.name, Narrow(known).c_str());
    ASSERT_GE(known.size(), 4u);
    EXPECT_EQ(known.substr(1, 2), u":\\");
    EXPECT_NE(known.back(), u'\\');
    EXPECT_TRUE(IsDirectory(known));
    if (c.csidl >= 0) {
      std::string byCsidl = "stale";
      ASSERT_EQ(shell_.GetFolderPathA(c.csidl, 0, byCsidl), 0);
      EXPECT_EQ(byCsidl, Narrow(known));
      std::string byDefault;
      EXPECT_EQ(shell_.GetFolderPathA(c.csidl, shell::kTypeDefault, byDefault), 0);
      EXPECT_FALSE(byDefault.empty());
    }
    if (c.environment != nullptr) {
      const std::string fromEnvironment = Environment(c.environment);
      if (!fromEnvironment.empty()) {
        EXPECT_EQ(::lstrcmpiA(fromEnvironment.c_str(), Narrow(known).c_str()), 0);
      }
    }
  }

  // LocalLow lies beside Local.
  std::u16string local, low;
  ASSERT_EQ(shell_.GetKnownFolderPath(KnownFolder::LocalAppData, 0, local), 0);
  ASSERT_EQ(shell_.GetKnownFolderPath(KnownFolder::LocalAppDataLow, 0, low), 0);
  EXPECT_EQ(low, local + u"Low");
}

TEST_F(Win32ShellFoldersTest, AnUnknownCsidlFailsWithoutAPath) {
  std::string path = "stale";
  const HResult hr = shell_.GetFolderPathA(0x7F, 0, path);
  std::printf("[ info ] SHGetFolderPathA(CSIDL 0x7F): 0x%08lX\n", static_cast<unsigned long>(hr));
  EXPECT_LT(hr, 0);
  EXPECT_EQ(path, "");
}

// What a missing folder answers, with and without the create flag. The folders
// are moved aside for this, so it only runs under Wine, in a prefix of its own:
// on a real Windows the folders belong to a living user profile.
//
// Wine answers HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) (0x80070003) from
// SHGetKnownFolderPath and HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (0x80070002)
// from SHGetFolderPathA, and makes the folder with KF_FLAG_CREATE /
// CSIDL_FLAG_CREATE. Windows answers 0x80070002 for a missing known folder, which
// is what the host adapter answers for both.
TEST_F(Win32ShellFoldersTest, MissingFoldersFailUnlessCreated) {
  if (!UnderWine()) GTEST_SKIP() << "moves profile folders aside: Wine only";
  struct Case {
    const char* name;
    KnownFolder folder;
    int csidl;  // -1: asked through the known folder
    HResult missing;
  };
  const Case cases[] = {
      {"LocalAppDataLow", KnownFolder::LocalAppDataLow, -1, platform::hr::kPathNotFound},
      {"RoamingAppData", KnownFolder::RoamingAppData, -1, platform::hr::kPathNotFound},
      {"CSIDL_APPDATA", KnownFolder::RoamingAppData, shell::kCsidlAppData, platform::hr::kFileNotFound},
      {"CSIDL_LOCAL_APPDATA", KnownFolder::LocalAppData, shell::kCsidlLocalAppData, platform::hr::kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string folder;
    ASSERT_EQ(shell_.GetKnownFolderPath(c.folder, 0, folder), 0);
    const std::u16string aside = folder + u".certinst-aside";
    ASSERT_TRUE(::MoveFileW(W(folder), W(aside))) << ::GetLastError();
    // Puts the folder back whatever fails below; the folder the create flag made
    // is empty.
    struct Restore {
      const std::u16string& folder;
      const std::u16string& aside;
      ~Restore() {
        ::RemoveDirectoryW(W(folder));
        ::MoveFileW(W(aside), W(folder));
      }
    } restore{folder, aside};

    HResult missing = 0, created = 0;
    std::u16string wide = u"stale";
    std::string narrow = "stale";
    if (c.csidl < 0) {
      missing = shell_.GetKnownFolderPath(c.folder, 0, wide);
      EXPECT_EQ(wide, u"");
      EXPECT_FALSE(IsDirectory(folder));
      created = shell_.GetKnownFolderPath(c.folder, shell::kKfFlagCreate, wide);
      EXPECT_EQ(wide, folder);
    } else {
      missing = shell_.GetFolderPathA(c.csidl, 0, narrow);
      EXPECT_EQ(narrow, "");
      EXPECT_FALSE(IsDirectory(folder));
      created = shell_.GetFolderPathA(c.csidl | shell::kCsidlFlagCreate, 0, narrow);
      EXPECT_EQ(narrow, Narrow(folder));
    }
    std::printf("[ info ] %s missing: 0x%08lX, with create: 0x%08lX\n", c.name, static_cast<unsigned long>(missing),
                static_cast<unsigned long>(created));
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(created, 0);
    EXPECT_TRUE(IsDirectory(folder)) << "made by the create flag";
  }
}

}  // namespace
