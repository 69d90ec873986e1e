// Files and directories as the C runtime and kernel32 offer them.
// Paths are narrow texts in the ANSI code page, with backslashes as on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Ports.h"

namespace platform {

enum class FindHandle : std::uintptr_t { None = 0 };

struct FindData {
  std::string name;  // file name only, no directory
  bool isDirectory = false;
  std::uint64_t size = 0;
};

// An entry of a wide search: names outside the ANSI code page come as they are.
struct FindDataW {
  std::u16string name;  // file name only, no directory
  bool isDirectory = false;
  std::uint64_t size = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // _access_s(path, 0): crt::kOk when a file or directory of that name exists,
  // otherwise the errno value (crt::kENOENT, crt::kEACCES, ...).
  virtual int Access(const std::string& path) = 0;

  // Wildcard search ("*" and "?" in the last component, no case distinction) over
  // the entries of one directory, in the platform's order; "." and ".." are not
  // reported. FindFirst answers err::kFileNotFound when nothing matches and
  // err::kPathNotFound when the directory does not exist; FindNext answers
  // err::kNoMoreFiles at the end. A handle from a successful FindFirst must be
  // given to FindClose.
  virtual Error FindFirst(const std::string& pattern, FindHandle& handle, FindData& first) = 0;
  virtual Error FindNext(FindHandle handle, FindData& next) = 0;
  virtual Error FindClose(FindHandle handle) = 0;
  // FindFirstFileW / FindNextFileW: the same search over wide names, with the
  // same answers; the handle is closed with FindClose.
  virtual Error FindFirstW(const std::u16string& pattern, FindHandle& handle, FindDataW& first) = 0;
  virtual Error FindNextW(FindHandle handle, FindDataW& next) = 0;

  // fopen_s(path, "rb"), one fread of at most maxBytes, fclose. Answers the
  // GetLastError value of a failed open; a file shorter than maxBytes gives its
  // whole content, an empty file an empty vector.
  virtual Error ReadFileHead(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& content) = 0;

  // _waccess_s(path, 0) on a wide path: crt::kOk when it exists, else the errno.
  virtual int AccessW(const std::u16string& path) = 0;
  // GetFileAttributesW: the attributes, or the error (file or path not found).
  virtual Error GetFileAttributes(const std::u16string& path, std::uint32_t& attributes) = 0;
  // CreateDirectoryW(path, NULL): one level; the parent must exist.
  virtual Error CreateDirectory(const std::u16string& path) = 0;
  // GetTempPathA: the user's temporary directory with a trailing backslash.
  virtual Error GetTempPath(std::string& path) = 0;
  // CreateFileA(GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS), SetFilePointer to
  // the end, one WriteFile of all bytes, CloseHandle: appends to a file, creating
  // it when missing. Answers the error of the failing step.
  virtual Error AppendToFile(const std::string& path, const std::string& bytes) = 0;
  // CopyFileA(from, to, failIfExists): the bytes of the file `from` as the file
  // `to`, replacing a file there unless failIfExists. A reader of `to` sees the
  // old file or the new one, never a part. Answers err::kFileNotFound for a
  // missing source, err::kPathNotFound when a directory on the way to either
  // path is missing, err::kAccessDenied when either is a directory, and
  // err::kFileExists when `to` exists and failIfExists.
  virtual Error CopyFileA(const std::string& from, const std::string& to, bool failIfExists) = 0;
  // DeleteFileW(path): removes one file. Answers err::kFileNotFound for a missing
  // file, err::kPathNotFound when its directory is missing and err::kAccessDenied
  // for a directory or a read-only file.
  virtual Error DeleteFileW(const std::u16string& path) = 0;
};

namespace attr {
constexpr std::uint32_t kDirectory = 0x10;  // FILE_ATTRIBUTE_DIRECTORY
}

template <>
FileSystem& DefaultPort<FileSystem>();

}  // namespace platform
