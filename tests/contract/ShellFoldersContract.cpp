// The ShellFolders contract: SHGetKnownFolderPath and SHGetFolderPathA for the
// folders the system uses. Where a folder lies is the environment's business;
// the answers, the flags and the form of the paths are the contract's.
#include <string>

#include "Contracts.h"

namespace contract {
namespace {

namespace shell = platform::shell;
namespace hr = platform::hr;
using platform::HResult;
using platform::KnownFolder;

constexpr HResult kOk = 0;

struct Folder {
  const char* name;
  KnownFolder folder;
  int csidl;  // -1: none
};
const Folder kFolders[] = {
    {"LocalAppDataLow", KnownFolder::LocalAppDataLow, -1},
    {"LocalAppData", KnownFolder::LocalAppData, shell::kCsidlLocalAppData},
    {"RoamingAppData", KnownFolder::RoamingAppData, shell::kCsidlAppData},
    {"ProgramData", KnownFolder::ProgramData, shell::kCsidlCommonAppData},
    {"ProgramFilesX86", KnownFolder::ProgramFilesX86, shell::kCsidlProgramFilesX86},
};

// The ANSI spelling of an ASCII path (the test environments' folders are ASCII).
std::string Ansi(const std::u16string& path) {
  std::string out;
  for (char16_t c : path) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

TEST_P(ShellFoldersContract, KnownFoldersAnswerWhereTheyAreWithoutTrailingBackslash) {
  for (const Folder& f : kFolders) {
    SCOPED_TRACE(f.name);
    const std::u16string where = env().Where(f.folder);
    ASSERT_GE(where.size(), 4u);
    EXPECT_EQ(where.substr(1, 2), u":\\");
    EXPECT_NE(where.back(), u'\\');
    for (std::uint32_t flags : {0u, shell::kKfFlagCreate, shell::kKfFlagDefaultPath,
                                shell::kKfFlagCreate | shell::kKfFlagDefaultPath}) {
      SCOPED_TRACE(flags);
      std::u16string path = u"stale";
      EXPECT_EQ(env().folders().GetKnownFolderPath(f.folder, flags, path), kOk);
      EXPECT_EQ(path, where);
    }
  }
}

// The CSIDL names the same folder, in ANSI. Flags above the id's low byte are
// flags: the create flag, and "don't verify", which answers the path whether the
// folder is there or not.
TEST_P(ShellFoldersContract, CsidlFoldersAreTheKnownFoldersInAnsi) {
  for (const Folder& f : kFolders) {
    if (f.csidl < 0) continue;
    SCOPED_TRACE(f.name);
    const std::string where = Ansi(env().Where(f.folder));
    for (int csidl : {f.csidl, f.csidl | shell::kCsidlFlagCreate, f.csidl | shell::kCsidlFlagDontVerify}) {
      for (std::uint32_t type : {0u, shell::kTypeDefault}) {
        SCOPED_TRACE(csidl);
        SCOPED_TRACE(type);
        std::string path = "stale";
        EXPECT_EQ(env().folders().GetFolderPathA(csidl, type, path), kOk);
        EXPECT_EQ(path, where);
      }
    }
  }
}

TEST_P(ShellFoldersContract, AnUnknownCsidlFailsWithoutAPath) {
  for (int csidl : {0x7F, 0x7F | shell::kCsidlFlagCreate, 0xFF, -1}) {
    SCOPED_TRACE(csidl);
    std::string path = "stale";
    EXPECT_EQ(env().folders().GetFolderPathA(csidl, 0, path), hr::kInvalidArg);
    EXPECT_EQ(path, "");
  }
}

// A folder that is not there: the create flags make it (and answer its path);
// without them both calls fail and leave the path empty. SHGetFolderPathA
// answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); SHGetKnownFolderPath does on
// Windows, where Wine answers ERROR_PATH_NOT_FOUND's HRESULT, so either counts.
TEST_P(ShellFoldersContract, AMissingFolderFailsUnlessCreated) {
  const Folder cases[] = {
      {"LocalAppDataLow", KnownFolder::LocalAppDataLow, -1},
      {"RoamingAppData", KnownFolder::RoamingAppData, -1},
      {"CSIDL_APPDATA", KnownFolder::RoamingAppData, shell::kCsidlAppData},
      {"CSIDL_LOCAL_APPDATA", KnownFolder::LocalAppData, shell::kCsidlLocalAppData},
  };
  for (const Folder& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string where = env().Where(c.folder);
    if (!env().RemoveFolder(c.folder)) GTEST_SKIP() << "the implementation cannot take its folders away";
    ASSERT_FALSE(env().IsDirectory(where));
    if (c.csidl < 0) {
      std::u16string path = u"stale";
      const HResult missing = env().folders().GetKnownFolderPath(c.folder, 0, path);
      EXPECT_TRUE(missing == hr::kFileNotFound || missing == hr::kPathNotFound) << std::hex << missing;
      EXPECT_EQ(path, u"");
      EXPECT_FALSE(env().IsDirectory(where));
      EXPECT_EQ(env().folders().GetKnownFolderPath(c.folder, shell::kKfFlagCreate, path), kOk);
      EXPECT_EQ(path, where);
    } else {
      std::string path = "stale";
      EXPECT_EQ(env().folders().GetFolderPathA(c.csidl, shell::kTypeDefault, path), hr::kFileNotFound);
      EXPECT_EQ(path, "");
      EXPECT_EQ(env().folders().GetFolderPathA(c.csidl | shell::kCsidlFlagDontVerify, 0, path), kOk);
      EXPECT_EQ(path, Ansi(where));
      EXPECT_FALSE(env().IsDirectory(where)) << "not verified, not made";
      path = "stale";
      EXPECT_EQ(env().folders().GetFolderPathA(c.csidl | shell::kCsidlFlagCreate, 0, path), kOk);
      EXPECT_EQ(path, Ansi(where));
    }
    EXPECT_TRUE(env().IsDirectory(where)) << "made by the create flag";
  }
}

}  // namespace
}  // namespace contract
