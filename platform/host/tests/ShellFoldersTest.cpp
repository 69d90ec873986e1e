// The host ShellFolders adapter: Wine's folder layout inside the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "HostTestSupport.h"
#include "platform/host/HostShellFolders.h"
#include "platform/host/Settings.h"
#include "text/Text.h"

namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;
using platform::HResult;
using platform::KnownFolder;
using platform::host::HostShellFolders;

constexpr HResult kOk = 0;
constexpr HResult kFileNotFound = platform::hr::kFileNotFound;
constexpr HResult kInvalidArg = platform::hr::kInvalidArg;

struct FolderCase {
  KnownFolder folder;
  const char16_t* windowsPath;
  const char* hostPath;  // below the machine
};
// hostPath is relative to the machine root and uses '/'. windowsPath is what the wide call
// returns.
const FolderCase kKnownFolders[] = {
    {KnownFolder::LocalAppDataLow, u"C:\\users\\user\\AppData\\LocalLow", "drive_c/users/user/AppData/LocalLow"},
    {KnownFolder::LocalAppData, u"C:\\users\\user\\AppData\\Local", "drive_c/users/user/AppData/Local"},
    {KnownFolder::RoamingAppData, u"C:\\users\\user\\AppData\\Roaming", "drive_c/users/user/AppData/Roaming"},
    {KnownFolder::ProgramData, u"C:\\ProgramData", "drive_c/ProgramData"},
    {KnownFolder::ProgramFilesX86, u"C:\\Program Files (x86)", "drive_c/Program Files (x86)"},
};

TEST(HostShellFoldersTest, KnownFoldersAreMissingUntilAskedToCreate) {
  hosttest::TempMachine m;
  HostShellFolders shellFolders(m.machine());
  for (const FolderCase& c : kKnownFolders) {
    SCOPED_TRACE(c.hostPath);
    // "stale" shows that a failing call clears the output instead of leaving it untouched.
    std::u16string path = u"stale";
    EXPECT_EQ(shellFolders.GetKnownFolderPath(c.folder, 0, path), kFileNotFound);
    EXPECT_EQ(path, u"");
    EXPECT_FALSE(fs::exists(m.root() / c.hostPath));

    // The create flag makes the directory together with any missing parents, here
    // drive_c/users/user/AppData and above.
    EXPECT_EQ(shellFolders.GetKnownFolderPath(c.folder, shell::kKfFlagCreate | shell::kKfFlagDefaultPath, path), kOk);
    EXPECT_EQ(path, c.windowsPath);
    EXPECT_TRUE(fs::is_directory(m.root() / c.hostPath));

    path.clear();
    // With flags 0 the folder is now found, because its directory exists.
    EXPECT_EQ(shellFolders.GetKnownFolderPath(c.folder, 0, path), kOk) << "found once it exists";
    EXPECT_EQ(path, c.windowsPath);
  }
}

TEST(HostShellFoldersTest, CsidlFoldersAreTheKnownFoldersInAnsi) {
  struct Case {
    int csidl;
    const char* windowsPath;
    const char* hostPath;
  };
  const Case cases[] = {
      {shell::kCsidlAppData, "C:\\users\\user\\AppData\\Roaming", "drive_c/users/user/AppData/Roaming"},
      {shell::kCsidlLocalAppData, "C:\\users\\user\\AppData\\Local", "drive_c/users/user/AppData/Local"},
      {shell::kCsidlCommonAppData, "C:\\ProgramData", "drive_c/ProgramData"},
      {shell::kCsidlProgramFilesX86, "C:\\Program Files (x86)", "drive_c/Program Files (x86)"},
  };
  hosttest::TempMachine m;
  HostShellFolders shellFolders(m.machine());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windowsPath);
    std::string path = "stale";
    // Each folder starts missing, because every case uses a different directory.
    EXPECT_EQ(shellFolders.GetFolderPathA(c.csidl, shell::kTypeDefault, path), kFileNotFound);
    EXPECT_EQ(path, "");
    EXPECT_FALSE(fs::exists(m.root() / c.hostPath));

    // The create flag is ORed into the CSIDL id itself, unlike the known-folder call, where flags
    // are a separate argument.
    EXPECT_EQ(shellFolders.GetFolderPathA(c.csidl | shell::kCsidlFlagCreate, shell::kTypeDefault, path), kOk);
    EXPECT_EQ(path, c.windowsPath);
    EXPECT_TRUE(fs::is_directory(m.root() / c.hostPath));
    EXPECT_EQ(shellFolders.GetFolderPathA(c.csidl, 0, path), kOk);
    EXPECT_EQ(path, c.windowsPath);
  }

  // CSIDL_PERSONAL and an id no Windows knows: not part of the simulation.
  for (int csidl : {0x0005, 0x0005 | shell::kCsidlFlagCreate, 0x7FFF}) {
    SCOPED_TRACE(csidl);
    std::string path = "stale";
    // Unknown ids give kInvalidArg even with the create flag, and the output is still cleared.
    EXPECT_EQ(shellFolders.GetFolderPathA(csidl, 0, path), kInvalidArg);
    EXPECT_EQ(path, "");
  }
}

TEST(HostShellFoldersTest, TheUsersNameShapesTheProfileFolders) {
  hosttest::TempMachine m;
  HostShellFolders shellFolders(m.machine(), u8"märta");
  std::u16string wide;
  ASSERT_EQ(shellFolders.GetKnownFolderPath(KnownFolder::RoamingAppData, shell::kKfFlagCreate, wide), kOk);
  EXPECT_EQ(wide, u"C:\\users\\m\u00E4rta\\AppData\\Roaming");
  // The host directory uses the name's UTF-8 bytes.
  EXPECT_TRUE(fs::is_directory(m.root() / u8"drive_c/users/märta/AppData/Roaming"));
  std::string ansi;
  // No create flag: the folder made by the call above is found.
  ASSERT_EQ(shellFolders.GetFolderPathA(shell::kCsidlAppData, 0, ansi), kOk);
  EXPECT_EQ(ansi, "C:\\users\\m\xE4rta\\AppData\\Roaming");  // Windows-1252
}

TEST(HostShellFoldersTest, AFileInTheFoldersPlaceIsNoFolder) {
  hosttest::TempMachine m;
  hosttest::WriteFile(m.root() / "drive_c/ProgramData", "not a directory");
  HostShellFolders shellFolders(m.machine());
  std::u16string path;
  // A regular file where the directory belongs gives kAccessDenied even with the create flag, and
  // no path.
  EXPECT_EQ(shellFolders.GetKnownFolderPath(KnownFolder::ProgramData, shell::kKfFlagCreate, path),
            platform::hr::kAccessDenied);
  EXPECT_EQ(path, u"");
}

TEST(UserNameSettingTest, TakesUserWhenItIsOneFileName) {
  struct Case {
    const char* value;
    const char* name;
  };
  // The shown values that give "user" are unset, empty, "." or "..", or contain '/', '\\', ':' or
  // '*'. A space is kept.
  const Case cases[] = {
      {nullptr, "user"}, {"", "user"},       {"alice", "alice"}, {"Bob Smith", "Bob Smith"},
      {"..", "user"},    {"a/b", "user"},    {"a\\b", "user"},   {"c:", "user"},
      {".", "user"},     {"x*", "user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(platform::host::UserNameFromSettings(c.value), c.name);
  }
}

// Without a usable USER, Wine names the profile after the process's account;
// the simulated machine does the same, so that both builds run by one account
// in one environment use the same C:\users folder.
TEST(UserNameSettingTest, FallsBackToTheAccountLikeWine) {
  struct Case {
    const char* user;
    const char* account;
    const char* name;
  };
  // A usable USER wins. Otherwise the account name is used if it is usable by the same rules, so
  // "x:y" and ".." are refused. Otherwise the name is "user".
  const Case cases[] = {
      {nullptr, "root", "root"},   {"", "builder", "builder"}, {"alice", "root", "alice"},
      {"a/b", "root", "root"},     {nullptr, nullptr, "user"}, {nullptr, "", "user"},
      {nullptr, "x:y", "user"},    {"..", "..", "user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user ? c.user : "(unset)") + " / " + (c.account ? c.account : "(none)"));
    EXPECT_EQ(platform::host::UserNameFromSettings(c.user, c.account), c.name);
  }
}

}  // namespace
