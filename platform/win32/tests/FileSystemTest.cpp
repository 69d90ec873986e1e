// What only the Win32 FileSystem adapter has, against the real file system inside
// a temporary directory of its own: sharing with other handles, and the temporary
// folder of GetTempPathA. What every FileSystem answers alike is the port
// contract (tests/contract/FileSystemContract.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Win32TestSupport.h"
#include "platform/Files.h"

namespace {

namespace err = platform::err;
namespace crt = platform::crt;

// Each test gets its own TempFolder, and SetUp seeds it with a.der holding the ten bytes
// 0123456789 and c.txt holding cc, so tests can compare exact contents; a fatal failure here stops
// the test body from running.
class Win32FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win32test::WriteBytes(win32test::FromAnsi(dir_.Path("a.der")), "0123456789"));
    ASSERT_TRUE(win32test::WriteBytes(win32test::FromAnsi(dir_.Path("c.txt")), "cc"));
  }

  platform::FileSystem& fs_ = platform::DefaultPort<platform::FileSystem>();
  win32test::TempFolder dir_;
};

TEST_F(Win32FileSystemTest, ReadFileHeadAnswersSharingViolationWhileSomeoneWritesTheFile) {
  const std::string path = dir_.Path("c.txt");
  // This writer shares both reading and writing, so the sharing violation below can only come from
  // ReadFileHead's own open refusing to share writing.
  HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  std::vector<std::uint8_t> content;
  EXPECT_EQ(fs_.ReadFileHead(path, 16, content), err::kSharingViolation);
  ::CloseHandle(writer);

  // With the writer closed the same call succeeds; 16 is only a cap, so the two-byte file comes
  // back whole.
  EXPECT_EQ(fs_.ReadFileHead(path, 16, content), err::kSuccess);
  EXPECT_EQ(std::string(content.begin(), content.end()), "cc");
}

TEST_F(Win32FileSystemTest, ReadFileHeadLetsOtherReadersIn) {
  const std::string path = dir_.Path("a.der");
  // This reader shares reading only and so keeps writers out; ReadFileHead getting in shows it
  // asks for read access alone.
  HANDLE reader = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::vector<std::uint8_t> content;
  EXPECT_EQ(fs_.ReadFileHead(path, 3, content), err::kSuccess);
  EXPECT_EQ(std::string(content.begin(), content.end()), "012");
  ::CloseHandle(reader);
}

TEST_F(Win32FileSystemTest, GetTempPathIsTheTemporaryDirectoryWithItsBackslash) {
  // Pre-filled so the check below proves the result replaces the string rather than appending to
  // it.
  std::string path = "stale";
  ASSERT_EQ(fs_.GetTempPath(path), err::kSuccess);
  std::printf("[ info ] GetTempPathA: %s\n", path.c_str());
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path.back(), '\\');
  EXPECT_EQ(fs_.Access(path), crt::kOk);
  // Compares the first path.size() characters of the test directory's path with the temporary
  // folder.
  EXPECT_EQ(dir_.Path("").compare(0, path.size(), path), 0) << "the test's own directory lies in it";
}

TEST_F(Win32FileSystemTest, AppendToFileSharesOnlyReading) {
  const std::string log = dir_.Path("c.txt");
  // A reader that lets writers in does not stop the append ...
  HANDLE reader = ::CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The append needs write access, which this reader allows, and asks others only to share
  // reading, which the reader already does.
  EXPECT_EQ(fs_.AppendToFile(log, "+"), err::kSuccess);
  ::CloseHandle(reader);
  // ... another writer does: the append opens with FILE_SHARE_READ only.
  HANDLE writer = ::CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs_.AppendToFile(log, "-"), err::kSharingViolation);
  ::CloseHandle(writer);
  // Only the first append reached the file: cc plus "+", and the refused "-" left nothing behind.
  EXPECT_EQ(win32test::ReadBytes(log), std::string("cc+"));
}

}  // namespace
