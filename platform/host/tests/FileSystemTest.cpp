// What only the simulated machine has: the NTFS order of a search, stale
// handles, an unusable machine, UTF-8 names on the host, the user's Temp folder
// made on demand, lines of concurrent processes. What every FileSystem answers
// alike is the port contract (tests/contract/FileSystemContract.cpp).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "platform/host/HostFileSystem.h"
#include "text/Text.h"

namespace {

namespace fs = std::filesystem;
using platform::FindData;
using platform::FindHandle;
using platform::host::HostFileSystem;
namespace err = platform::err;
namespace crt = platform::crt;

// C:\certs with certificates in every spelling of the extension, other files,
// and a subfolder holding a certificate of its own.
class FileSearchTest : public ::testing::Test {
 protected:
  FileSearchTest() {
    const fs::path certs = m_.root() / "drive_c/certs";
    for (const char* name : {"b.der", "A.DER", "c.Der", "Zeta.der", "_x.der", "notes.txt", "ab.der.bak"}) {
      hosttest::WriteFile(certs / name, std::string(name));
    }
    hosttest::WriteFile(certs / "sub/inner.der", "inner");
  }

  // All names a search reports, directories marked with a trailing '\'.
  std::vector<std::string> Search(const std::string& pattern, platform::Error& firstError) {
    std::vector<std::string> names;
    FindHandle h = FindHandle::None;
    FindData data;
    firstError = fs_.FindFirst(pattern, h, data);
    if (firstError != err::kSuccess) return names;
    platform::Error e = err::kSuccess;
    while (e == err::kSuccess) {
      names.push_back(data.name + (data.isDirectory ? "\\" : ""));
      e = fs_.FindNext(h, data);
    }
    EXPECT_EQ(e, err::kNoMoreFiles);
    EXPECT_EQ(fs_.FindNext(h, data), err::kNoMoreFiles) << "the end stays the end";
    EXPECT_EQ(fs_.FindClose(h), err::kSuccess);
    return names;
  }

  hosttest::TempMachine m_;
  HostFileSystem fs_{m_.machine()};
};

TEST_F(FileSearchTest, ReportsMatchesWithoutCaseInNtfsOrder) {
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      // '_' sorts after letters, as NTFS compares upper-case names.
      {"C:\\certs\\*.der", {"A.DER", "b.der", "c.Der", "Zeta.der", "_x.der"}},
      {"c:/CERTS/*.DER", {"A.DER", "b.der", "c.Der", "Zeta.der", "_x.der"}},
      {"C:\\certs\\?.der", {"A.DER", "b.der", "c.Der"}},
      {"C:\\certs\\*", {"A.DER", "ab.der.bak", "b.der", "c.Der", "notes.txt", "sub\\", "Zeta.der", "_x.der"}},
      {"C:\\certs\\notes.*", {"notes.txt"}},
      {"C:\\certs\\SUB", {"sub\\"}},
      {"C:\\certs\\z*", {"Zeta.der"}},
      {"C:\\certs\\s*.*", {"sub\\"}},  // "*.*" also takes names without a dot
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    platform::Error first = 0;
    EXPECT_EQ(Search(c.pattern, first), c.names);
    EXPECT_EQ(first, err::kSuccess);
  }
}

TEST_F(FileSearchTest, ReportsSizesAndRejectsStaleHandles) {
  FindHandle h = FindHandle::None;
  FindData data;
  ASSERT_EQ(fs_.FindFirst("C:\\certs\\zeta.der", h, data), err::kSuccess);
  EXPECT_EQ(data.size, std::string("Zeta.der").size());
  EXPECT_FALSE(data.isDirectory);
  ASSERT_EQ(fs_.FindClose(h), err::kSuccess);
  EXPECT_EQ(fs_.FindNext(h, data), err::kInvalidHandle);
  EXPECT_EQ(fs_.FindClose(h), err::kInvalidHandle);
  EXPECT_EQ(fs_.FindClose(static_cast<FindHandle>(12345)), err::kInvalidHandle);
}

TEST(UnusableMachineTest, FileCallsAnswerPathNotFound) {
  std::string problem;
  const platform::host::Machine machine = platform::host::Machine::FromSetting(nullptr, problem);
  ASSERT_FALSE(machine.usable());
  HostFileSystem files(machine);
  FindHandle h = FindHandle::None;
  FindData data;
  std::vector<std::uint8_t> content;
  EXPECT_EQ(files.FindFirst("Z:\\tmp\\*", h, data), err::kPathNotFound);
  EXPECT_EQ(files.ReadFileHead("Z:\\etc\\hostname", 4, content), err::kPathNotFound);
  EXPECT_EQ(files.Access("Z:\\"), crt::kENOENT);
  std::uint32_t attributes = 0;
  std::string temp = "stale";
  EXPECT_EQ(files.AccessW(u"Z:\\"), crt::kENOENT);
  EXPECT_EQ(files.GetFileAttributes(u"Z:\\", attributes), err::kPathNotFound);
  EXPECT_EQ(files.CreateDirectory(u"Z:\\tmp\\never"), err::kPathNotFound);
  EXPECT_EQ(files.GetTempPath(temp), err::kPathNotFound);
  EXPECT_EQ(temp, "");
  EXPECT_EQ(files.AppendToFile("Z:\\tmp\\never.txt", "x"), err::kPathNotFound);
  EXPECT_EQ(files.CopyFileA("Z:\\etc\\hostname", "Z:\\tmp\\never.txt", false), err::kPathNotFound);
}

TEST(FileAccessTest, WidePathsReachNamesOutsideTheAnsiCodePage) {
  hosttest::TempMachine m;
  HostFileSystem files(m.machine());
  hosttest::WriteFile(m.root() / u8"drive_c/Данные/Über.der", "x");  // UTF-8 names on the host
  struct Case {
    std::u16string path;
    int result;
  };
  const Case cases[] = {
      {u"C:\\Данные\\Über.der", crt::kOk},
      {u"c:\\Данные\\über.DER", crt::kOk},  // no case distinction, beyond ASCII too
      {u"C:\\Данные", crt::kOk},
      {u"C:\\Данные\\other.der", crt::kENOENT},
      {u"C:\\????\\Über.der", crt::kEINVAL},  // what the ANSI spelling would have become
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::WideToUtf8(c.path));
    EXPECT_EQ(files.AccessW(c.path), c.result);
  }
}

// Links are followed as _access follows them: one to a missing target is no file.
TEST(FileAccessTest, LinksAnswerForTheirTargets) {
  hosttest::TempMachine m;
  HostFileSystem files(m.machine());
  const fs::path c = m.root() / "drive_c";
  hosttest::WriteFile(c / "dir" / "file.ini", "x");
  fs::create_symlink(c / "dir" / "file.ini", c / "dir" / "tofile");
  fs::create_symlink(c / "dir" / "gone.ini", c / "dir" / "dangling");
  fs::create_directory_symlink(c / "dir", c / "todir");
  struct Case {
    const char* path;
    int result;
  };
  const Case cases[] = {
      {"C:\\dir\\file.ini", crt::kOk},        {"C:\\DIR\\File.INI", crt::kOk},
      {"C:\\dir", crt::kOk},                  {"C:\\dir\\tofile", crt::kOk},
      {"C:\\todir\\file.ini", crt::kOk},      {"C:\\todir", crt::kOk},
      {"C:\\dir\\dangling", crt::kENOENT},    {"C:\\dir\\missing.ini", crt::kENOENT},
      {"C:\\dir\\file.ini\\sub", crt::kENOENT}, {"C:\\nodir\\file.ini", crt::kENOENT},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(files.Access(k.path), k.result);
    EXPECT_EQ(files.AccessW(text::AnsiToWide(k.path)), k.result);
  }
}

// What the port contract leaves to each implementation: a file its owner may not
// write shows read-only, as Wine maps it.
TEST(FileAttributesTest, AFileTheOwnerMayNotWriteIsReadOnly) {
  hosttest::TempMachine m;
  HostFileSystem files(m.machine());
  hosttest::WriteFile(m.root() / "drive_c/dir/file.txt", "x");
  hosttest::WriteFile(m.root() / "drive_c/dir/locked.txt", "x");
  fs::permissions(m.root() / "drive_c/dir/locked.txt", fs::perms::owner_write, fs::perm_options::remove);
  struct Case {
    std::u16string path;
    std::uint32_t attributes;
  };
  const Case cases[] = {
      {u"C:\\dir\\File.txt", 0x20},    // FILE_ATTRIBUTE_ARCHIVE
      {u"C:\\dir\\locked.txt", 0x21},  // ... and FILE_ATTRIBUTE_READONLY
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::WideToUtf8(c.path));
    std::uint32_t attributes = 12345;
    EXPECT_EQ(files.GetFileAttributes(c.path, attributes), err::kSuccess);
    EXPECT_EQ(attributes, c.attributes);
  }
}

// The copy takes the target's name in one step: a reader that opened the old
// file keeps reading it whole, and one that opens the name afterwards gets the
// new file whole. A read-only target stays, as on Windows; the copy carries the
// source's read-only state along.
TEST(CopyFileTest, ReplacesInOneStepAndLeavesReadOnlyFilesAlone) {
  hosttest::TempMachine m;
  HostFileSystem files(m.machine());
  const fs::path dir = m.root() / "drive_c/dir";
  hosttest::WriteFile(dir / "new.ini", "neu");
  hosttest::WriteFile(dir / "Old.ini", "alt");
  hosttest::WriteFile(dir / "locked.ini", "fest");
  fs::permissions(dir / "locked.ini", fs::perms::owner_write, fs::perm_options::remove);

  const int reader = ::open((dir / "Old.ini").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(files.CopyFileA("C:\\dir\\new.ini", "C:\\DIR\\old.ini", false), err::kSuccess);
  char buffer[8] = {};
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 3);
  ::close(reader);
  EXPECT_EQ(std::string(buffer), "alt");
  EXPECT_EQ(hosttest::ReadFile(dir / "Old.ini"), "neu") << "the existing spelling stays";
  EXPECT_FALSE(fs::exists(dir / "old.ini"));

  EXPECT_EQ(files.CopyFileA("C:\\dir\\new.ini", "C:\\dir\\locked.ini", false), err::kAccessDenied);
  EXPECT_EQ(hosttest::ReadFile(dir / "locked.ini"), "fest");
  EXPECT_EQ(files.CopyFileA("C:\\dir\\locked.ini", "C:\\dir\\copy.ini", false), err::kSuccess);
  std::uint32_t attributes = 0;
  EXPECT_EQ(files.GetFileAttributes(u"C:\\dir\\copy.ini", attributes), err::kSuccess);
  EXPECT_EQ(attributes, 0x21u);  // FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4) << "no copy left half-made";
}

// A new directory takes the spelling it was created with on the host; later
// calls in any case find it.
TEST(CreateDirectoryTest, KeepsTheFirstSpellingOnTheHost) {
  hosttest::TempMachine m;
  HostFileSystem files(m.machine());
  ASSERT_EQ(files.CreateDirectory(u"C:\\New"), err::kSuccess);
  ASSERT_EQ(files.CreateDirectory(u"C:\\new"), err::kAlreadyExists);
  ASSERT_EQ(files.CreateDirectory(u"C:\\new\\Child\\"), err::kSuccess);
  ASSERT_EQ(files.CreateDirectory(u"C:\\new\\Ärger"), err::kSuccess);
  EXPECT_TRUE(fs::is_directory(m.root() / "drive_c/New/Child"));
  EXPECT_TRUE(fs::is_directory(m.root() / u8"drive_c/New/Ärger"));
  EXPECT_FALSE(fs::exists(m.root() / "drive_c/new"));
}

TEST(TempPathTest, IsTheUsersLocalTempMadeOnDemand) {
  struct Case {
    std::string user;
    std::string windowsPath;
    const char* hostPath;  // below the machine, UTF-8
  };
  const Case cases[] = {
      {"user", "C:\\users\\user\\AppData\\Local\\Temp\\", "drive_c/users/user/AppData/Local/Temp"},
      {u8"märta", "C:\\users\\m\xE4rta\\AppData\\Local\\Temp\\", u8"drive_c/users/märta/AppData/Local/Temp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    hosttest::TempMachine m;
    HostFileSystem files(m.machine(), c.user);
    ASSERT_FALSE(fs::exists(m.root() / c.hostPath));
    std::string path;
    ASSERT_EQ(files.GetTempPath(path), err::kSuccess);
    EXPECT_EQ(path, c.windowsPath);
    EXPECT_TRUE(fs::is_directory(m.root() / c.hostPath));
    EXPECT_EQ(files.Access(path), crt::kOk) << "the answer names the folder it made";
  }
}

TEST(AppendToFileTest, LinesOfConcurrentProcessesStayWhole) {
  hosttest::TempMachine m;
  HostFileSystem files(m.machine());
  constexpr int kProcesses = 4, kLines = 300;
  // Long lines, so that a line written in pieces would show torn.
  auto lineOf = [](int process, int index) {
    return std::to_string(process) + ":" + std::to_string(index) + ":" + std::string(3000, static_cast<char>('a' + process)) + "\n";
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kLines; ++i) failures += files.AppendToFile("C:\\shared.log", lineOf(p, i)) != err::kSuccess;
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::istringstream content(hosttest::ReadFile(m.root() / "drive_c/shared.log"));
  std::map<int, int> nextIndex;  // per process: its lines arrive in its own order
  int lines = 0;
  for (std::string line; std::getline(content, line); ++lines) {
    SCOPED_TRACE("line " + std::to_string(lines));
    const int process = line[0] - '0';
    ASSERT_TRUE(process >= 0 && process < kProcesses);
    ASSERT_EQ(line + "\n", lineOf(process, nextIndex[process]++));
  }
  EXPECT_EQ(lines, kProcesses * kLines);
}

}  // namespace
