// What only the Win32 FileSystem adapter has, against the real file system inside
// a temporary directory of its own: sharing with other handles, and the temporary
// folder of GetTempPathA. What every FileSystem answers alike is the port
// contract (tests/contract/FileSystemContract.cpp).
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

TEST_F(Win32FileSystemTest, GetTempPathIsTheTemporaryDirectoryWithItsBackslash) {
  std::string path = "stale";
  ASSERT_EQ(fs_.GetTempPath(path), err::kSuccess);
  std::printf("[ info ] GetTempPathA: %s\n", path.c_str());
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path.back(), '\\');
  EXPECT_EQ(fs_.Access(path), crt::kOk);
  EXPECT_EQ(dir_.Path("").compare(0, path.size(), path), 0) << "the test's own directory lies in it";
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
