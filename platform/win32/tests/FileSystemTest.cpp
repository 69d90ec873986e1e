// The Win32 FileSystem adapter against the real file system, inside a temporary
// directory of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace {

using platform::Error;
using platform::FindData;
using platform::FindHandle;
namespace err = platform::err;
namespace crt = platform::crt;

// A fresh directory under GetTempPathA, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    char base[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathA(sizeof base, base);
    // Process ids come back, and a directory left over by a crashed run must not
    // be taken over: find a name nobody uses.
    static int counter = 0;
    for (int attempt = 0; attempt < 100 && !created_; ++attempt) {
      path_ = std::string(base, length) + "certinst-fs-" + std::to_string(::GetCurrentProcessId()) + "-" +
              std::to_string(++counter);
      created_ = ::CreateDirectoryA(path_.c_str(), nullptr) != FALSE;
      if (!created_ && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
  }
  ~TempDir() {
    if (created_) RemoveTree(path_);
  }
  bool created() const { return created_; }
  std::string Path(const std::string& relative) const { return path_ + "\\" + relative; }

  bool MakeDir(const std::string& relative) const { return ::CreateDirectoryA(Path(relative).c_str(), nullptr) != 0; }
  bool WriteFile(const std::string& relative, const std::vector<std::uint8_t>& bytes) const {
    HANDLE file = ::CreateFileA(Path(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = bytes.empty() || (::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                                  nullptr) &&
                                      written == bytes.size());
    ::CloseHandle(file);
    return ok;
  }

 private:
  static void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAA found;
    HANDLE find = ::FindFirstFileA((dir + "\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string full = dir + "\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(full);
        } else {
          ::DeleteFileA(full.c_str());
        }
      } while (::FindNextFileA(find, &found));
      ::FindClose(find);
    }
    ::RemoveDirectoryA(dir.c_str());
  }

  std::string path_;
  bool created_ = false;
};

std::vector<std::uint8_t> Bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

class Win32FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.created());
    ASSERT_TRUE(dir_.WriteFile("a.der", Bytes(10)));
    ASSERT_TRUE(dir_.WriteFile("B.DER", Bytes(3)));
    ASSERT_TRUE(dir_.WriteFile("a.der.bak", Bytes(1)));
    ASSERT_TRUE(dir_.WriteFile("c.txt", Bytes(2)));
    ASSERT_TRUE(dir_.WriteFile("empty.bin", {}));
    ASSERT_TRUE(dir_.WriteFile("big.bin", Bytes(200000)));  // several read chunks
    ASSERT_TRUE(dir_.MakeDir("sub"));
    ASSERT_TRUE(dir_.WriteFile("sub\\inner.der", Bytes(5)));
    ASSERT_TRUE(dir_.MakeDir("nothing"));
  }

  platform::FileSystem& fs_ = platform::DefaultPort<platform::FileSystem>();
  TempDir dir_;
};

TEST_F(Win32FileSystemTest, AccessTellsWhetherAFileOrDirectoryExists) {
  struct Case {
    const char* relative;
    int expected;
  };
  const Case cases[] = {
      {"a.der", crt::kOk},
      {"A.DER", crt::kOk},  // no case distinction
      {"sub", crt::kOk},
      {"missing.der", crt::kENOENT},
      {"nodir\\a.der", crt::kENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(fs_.Access(dir_.Path(c.relative)), c.expected);
  }
}

// Every name a search reports, in the order given, after FindClose.
struct SearchResult {
  Error firstError = err::kSuccess;
  Error endError = err::kSuccess;
  Error closeError = err::kSuccess;
  std::vector<FindData> entries;
};

SearchResult Search(platform::FileSystem& fs, const std::string& pattern) {
  SearchResult result;
  FindHandle handle = FindHandle::None;
  FindData data;
  result.firstError = fs.FindFirst(pattern, handle, data);
  if (result.firstError != err::kSuccess) return result;
  result.entries.push_back(data);
  for (int guard = 0; guard < 1000; ++guard) {
    FindData next;
    const Error error = fs.FindNext(handle, next);
    if (error != err::kSuccess) {
      result.endError = error;
      break;
    }
    result.entries.push_back(next);
  }
  result.closeError = fs.FindClose(handle);
  return result;
}

std::vector<std::string> SortedNames(const std::vector<FindData>& entries) {
  std::vector<std::string> names;
  for (const FindData& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Win32FileSystemTest, WildcardSearchMatchesOneDirectoryWithoutCaseAndWithoutDotEntries) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* pattern;
    Names expected;  // sorted
  };
  const Case cases[] = {
      {"*.der", {"B.DER", "a.der"}},
      {"?.DER", {"B.DER", "a.der"}},
      {"*", {"B.DER", "a.der", "a.der.bak", "big.bin", "c.txt", "empty.bin", "nothing", "sub"}},
      {"sub\\*", {"inner.der"}},
      {"c.txt", {"c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const SearchResult result = Search(fs_, dir_.Path(c.pattern));
    ASSERT_EQ(result.firstError, err::kSuccess);
    EXPECT_EQ(result.endError, err::kNoMoreFiles);
    EXPECT_EQ(result.closeError, err::kSuccess);
    EXPECT_EQ(SortedNames(result.entries), c.expected);
  }
}

TEST_F(Win32FileSystemTest, SearchReportsSizeAndDirectoryFlag) {
  const SearchResult result = Search(fs_, dir_.Path("*"));
  ASSERT_EQ(result.firstError, err::kSuccess);
  int checked = 0;
  for (const FindData& e : result.entries) {
    SCOPED_TRACE(e.name);
    if (e.name == "a.der") {
      EXPECT_FALSE(e.isDirectory);
      EXPECT_EQ(e.size, 10u);
      ++checked;
    } else if (e.name == "sub") {
      EXPECT_TRUE(e.isDirectory);
      ++checked;
    } else if (e.name == "empty.bin") {
      EXPECT_FALSE(e.isDirectory);
      EXPECT_EQ(e.size, 0u);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 3);
}

TEST_F(Win32FileSystemTest, FindFirstTellsMissingDirectoryFromNoMatch) {
  struct Case {
    const char* pattern;
    Error expected;
  };
  const Case cases[] = {
      {"*.xyz", err::kFileNotFound},
      {"nosuchdir\\*.der", err::kPathNotFound},
      {"nosuchdir\\deeper\\*", err::kPathNotFound},
      // An empty directory only holds "." and "..", which are never reported.
      {"nothing\\*", err::kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    FindHandle handle = FindHandle::None;
    FindData data;
    data.name = "untouched";
    const Error error = fs_.FindFirst(dir_.Path(c.pattern), handle, data);
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(data.name, "untouched");
    if (error == err::kSuccess) {
      fs_.FindClose(handle);  // an open search would keep the directory from being removed
    } else {
      EXPECT_EQ(handle, FindHandle::None);
    }
  }
}

TEST_F(Win32FileSystemTest, ReadFileHeadGivesAtMostMaxBytesOrTheWindowsErrorOfTheOpen) {
  struct Case {
    const char* relative;
    std::size_t maxBytes;
    Error expectedError;
    std::vector<std::uint8_t> expectedContent;
  };
  const std::vector<std::uint8_t> ten = Bytes(10);
  const std::vector<std::uint8_t> big = Bytes(200000);
  const Case cases[] = {
      {"a.der", 4, err::kSuccess, std::vector<std::uint8_t>(ten.begin(), ten.begin() + 4)},
      {"a.der", 10, err::kSuccess, ten},
      {"a.der", 1 << 20, err::kSuccess, ten},
      {"a.der", 0, err::kSuccess, {}},
      {"empty.bin", 16, err::kSuccess, {}},
      {"big.bin", 150001, err::kSuccess, std::vector<std::uint8_t>(big.begin(), big.begin() + 150001)},
      {"big.bin", 1 << 20, err::kSuccess, big},
      {"sub\\inner.der", 64, err::kSuccess, Bytes(5)},
      {"missing.der", 16, err::kFileNotFound, {}},
      {"nosuchdir\\a.der", 16, err::kPathNotFound, {}},
      {"sub", 16, err::kAccessDenied, {}},  // a directory cannot be opened as a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.relative) + " max " + std::to_string(c.maxBytes));
    std::vector<std::uint8_t> content = {0xEE, 0xEE};  // stale content must not survive
    EXPECT_EQ(fs_.ReadFileHead(dir_.Path(c.relative), c.maxBytes, content), c.expectedError);
    EXPECT_EQ(content, c.expectedContent);
  }
}

TEST_F(Win32FileSystemTest, ReadFileHeadAnswersSharingViolationWhileSomeoneWritesTheFile) {
  const std::string path = dir_.Path("c.txt");
  HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  std::vector<std::uint8_t> content;
  EXPECT_EQ(fs_.ReadFileHead(path, 16, content), err::kSharingViolation);
  ::CloseHandle(writer);

  EXPECT_EQ(fs_.ReadFileHead(path, 16, content), err::kSuccess);
  EXPECT_EQ(content, Bytes(2));
}

TEST_F(Win32FileSystemTest, ReadFileHeadLetsOtherReadersIn) {
  const std::string path = dir_.Path("a.der");
  HANDLE reader = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::vector<std::uint8_t> content;
  EXPECT_EQ(fs_.ReadFileHead(path, 3, content), err::kSuccess);
  EXPECT_EQ(content, std::vector<std::uint8_t>(Bytes(3)));
  ::CloseHandle(reader);
}

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::string ReadAll(const std::string& path) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content(1 << 16, '\0');
  DWORD read = 0;
  ::ReadFile(file, &content[0], static_cast<DWORD>(content.size()), &read, nullptr);
  ::CloseHandle(file);
  content.resize(read);
  return content;
}

TEST_F(Win32FileSystemTest, WideAccessReachesNamesOutsideTheAnsiCodePage) {
  // "Данные.der": Cyrillic, which Windows-1252 cannot spell.
  const std::u16string name = Wide(dir_.Path("")) + u"\u0414\u0430\u043D\u043D\u044B\u0435.der";
  HANDLE file = ::CreateFileW(W(name), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);
  struct Case {
    std::u16string path;
    int expected;
  };
  const Case cases[] = {
      {name, crt::kOk},
      {Wide(dir_.Path("")) + u"\u0434\u0430\u043D\u043D\u044B\u0435.DER", crt::kOk},  // no case distinction
      {Wide(dir_.Path("sub")), crt::kOk},
      {Wide(dir_.Path("missing.der")), crt::kENOENT},
      {Wide(dir_.Path("nodir\\a.der")), crt::kENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(fs_.AccessW(c.path), c.expected);
  }
  ::DeleteFileW(W(name));
}

TEST_F(Win32FileSystemTest, GetFileAttributesTellsDirectoriesFilesAndWhatIsMissing) {
  struct Case {
    const char* relative;
    Error error;
    bool directory;
  };
  const Case cases[] = {
      {"sub", err::kSuccess, true},
      {"a.der", err::kSuccess, false},
      {"missing.der", err::kFileNotFound, false},
      {"nodir\\a.der", err::kPathNotFound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    std::uint32_t attributes = 0;
    EXPECT_EQ(fs_.GetFileAttributes(Wide(dir_.Path(c.relative)), attributes), c.error);
    if (c.error == err::kSuccess) {
      EXPECT_EQ((attributes & platform::attr::kDirectory) != 0, c.directory);
      std::printf("[ info ] attributes of %s: 0x%X\n", c.relative, attributes);
    } else {
      EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
    }
  }
}

TEST_F(Win32FileSystemTest, CreateDirectoryMakesOneLevel) {
  struct Step {
    const char* relative;
    Error error;
  };
  // In order: each step sees what the earlier ones made.
  const Step steps[] = {
      {"made", err::kSuccess},
      {"MADE", err::kAlreadyExists},
      {"a.der", err::kAlreadyExists},  // a file of that name
      {"missing\\child", err::kPathNotFound},
      {"made\\child", err::kSuccess},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.relative);
    EXPECT_EQ(fs_.CreateDirectory(Wide(dir_.Path(step.relative))), step.error);
  }
  EXPECT_EQ(fs_.Access(dir_.Path("made\\child")), crt::kOk);
  EXPECT_EQ(fs_.Access(dir_.Path("missing")), crt::kENOENT);
}

TEST_F(Win32FileSystemTest, GetTempPathIsTheTemporaryDirectoryWithItsBackslash) {
  std::string path = "stale";
  ASSERT_EQ(fs_.GetTempPath(path), err::kSuccess);
  std::printf("[ info ] GetTempPathA: %s\n", path.c_str());
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path.back(), '\\');
  EXPECT_EQ(fs_.Access(path), crt::kOk);
  EXPECT_EQ(dir_.Path("").compare(0, path.size(), path), 0) << "the test's own directory lies in it";
}

TEST_F(Win32FileSystemTest, AppendToFileCreatesThenAppends) {
  const std::string log = dir_.Path("trace.log");
  ASSERT_EQ(fs_.AppendToFile(log, "first\r\n"), err::kSuccess);
  ASSERT_EQ(fs_.AppendToFile(log, ""), err::kSuccess);
  ASSERT_EQ(fs_.AppendToFile(dir_.Path("TRACE.LOG"), std::string("sec\0ond\r\n", 9)), err::kSuccess);
  EXPECT_EQ(ReadAll(log), std::string("first\r\nsec\0ond\r\n", 16));

  struct Case {
    const char* relative;
    Error error;
  };
  const Case cases[] = {
      {"nodir\\trace.log", err::kPathNotFound},
      {"sub", err::kAccessDenied},  // a directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(fs_.AppendToFile(dir_.Path(c.relative), "x"), c.error);
  }
}

TEST_F(Win32FileSystemTest, AppendToFileSharesOnlyReading) {
  const std::string log = dir_.Path("c.txt");
  // A reader that lets writers in does not stop the append ...
  HANDLE reader = ::CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs_.AppendToFile(log, "+"), err::kSuccess);
  ::CloseHandle(reader);
  // ... another writer does: the append opens with FILE_SHARE_READ only.
  HANDLE writer = ::CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs_.AppendToFile(log, "-"), err::kSharingViolation);
  ::CloseHandle(writer);
  const std::vector<std::uint8_t> two = Bytes(2);
  EXPECT_EQ(ReadAll(log), std::string(two.begin(), two.end()) + "+");
}

}  // namespace
