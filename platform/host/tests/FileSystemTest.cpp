#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "platform/host/HostFileSystem.h"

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

TEST_F(FileSearchTest, TellsNoMatchFromAMissingDirectory) {
  struct Case {
    const char* pattern;
    platform::Error error;
  };
  const Case cases[] = {
      {"C:\\certs\\*.pem", err::kFileNotFound},
      {"C:\\certs\\inner.der", err::kFileNotFound},  // subfolders are not searched
      {"C:\\certs\\", err::kFileNotFound},
      {"C:\\missing\\*.der", err::kPathNotFound},
      {"C:\\certs\\notes.txt\\*", err::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    FindHandle h = FindHandle::None;
    FindData data;
    EXPECT_EQ(fs_.FindFirst(c.pattern, h, data), c.error);
    EXPECT_EQ(h, FindHandle::None);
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

TEST(FileReadTest, ReadsAtMostMaxBytes) {
  hosttest::TempMachine m;
  HostFileSystem files(m.machine());
  hosttest::WriteFile(m.root() / "drive_c/ten.bin", "0123456789");
  hosttest::WriteFile(m.root() / "drive_c/empty.bin", "");
  struct Case {
    const char* path;
    std::size_t maxBytes;
    std::string content;
  };
  const Case cases[] = {
      {"C:\\ten.bin", 4, "0123"},
      {"C:\\ten.bin", 10, "0123456789"},
      {"C:\\TEN.BIN", 1000000000, "0123456789"},
      {"C:\\ten.bin", 0, ""},
      {"C:\\empty.bin", 16, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " max " + std::to_string(c.maxBytes));
    std::vector<std::uint8_t> content{'s', 't', 'a', 'l', 'e'};
    ASSERT_EQ(files.ReadFileHead(c.path, c.maxBytes, content), err::kSuccess);
    EXPECT_EQ(std::string(content.begin(), content.end()), c.content);
  }
}

TEST(FileReadTest, AnswersTheWindowsErrorOfTheFailedOpen) {
  hosttest::TempMachine m;
  HostFileSystem files(m.machine());
  hosttest::WriteFile(m.root() / "drive_c/dir/file.bin", "x");
  struct Case {
    const char* path;
    platform::Error error;
  };
  const Case cases[] = {
      {"C:\\dir\\missing.bin", err::kFileNotFound},
      {"C:\\nodir\\file.bin", err::kPathNotFound},
      {"C:\\dir\\file.bin\\below", err::kPathNotFound},
      {"C:\\dir", err::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::uint8_t> content{'s'};
    EXPECT_EQ(files.ReadFileHead(c.path, 16, content), c.error);
    EXPECT_TRUE(content.empty());
  }
}

TEST(FileAccessTest, FindsFilesAndDirectoriesWithoutCase) {
  hosttest::TempMachine m;
  HostFileSystem files(m.machine());
  hosttest::WriteFile(m.root() / "drive_c/Data/Cert.der", "x");
  struct Case {
    const char* path;
    int result;
  };
  const Case cases[] = {
      {"C:\\Data\\Cert.der", crt::kOk}, {"c:\\DATA\\cert.DER", crt::kOk}, {"C:\\data", crt::kOk},
      {"C:\\data\\other.der", crt::kENOENT}, {"C:\\nothing\\x", crt::kENOENT}, {"", crt::kENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files.Access(c.path), c.result);
  }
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
}

}  // namespace
