// Files and directories in memory, answering as the FileSystem contract
// (tests/contract) says Windows does: names compare and sort by the shared
// Windows rules (platform/WinRules.h), wide names need no ANSI spelling.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Faults.h"
#include "HandleTable.h"
#include "platform/Files.h"

namespace testsupport {

using platform::Error;

class FakeFileSystem : public platform::FileSystem {
 public:
  // Every call; the detail logged (and matched by a planned fault) is the path
  // or pattern as given, narrowed for the wide calls.
  enum class Op {
    Access,             // path
    FindFirst,          // pattern
    FindNext,
    FindClose,
    ReadFileHead,       // path
    AccessW,            // path
    GetFileAttributes,  // path
    CreateDirectory,    // path
    GetTempPath,
    AppendToFile,  // path
    CopyFileA,     // the target path
    FindFirstW,    // pattern
    FindNextW,
    DeleteFileW,   // path
  };
  friend const char* OpName(Op op);

  void AddFile(const std::string& path, std::vector<std::uint8_t> content);
  void AddFile(const std::string& path, const std::string& content);
  void AddFile(const std::u16string& path, const std::string& content);  // any name, also outside ANSI
  void AddDirectory(const std::string& path);  // parents are created too

  int Access(const std::string& path) override;
  Error FindFirst(const std::string& pattern, platform::FindHandle& handle, platform::FindData& first) override;
  Error FindNext(platform::FindHandle handle, platform::FindData& next) override;
  Error FindFirstW(const std::u16string& pattern, platform::FindHandle& handle, platform::FindDataW& first) override;
  Error FindNextW(platform::FindHandle handle, platform::FindDataW& next) override;
  Error FindClose(platform::FindHandle handle) override;
  Error ReadFileHead(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& content) override;
  int AccessW(const std::u16string& path) override;
  // attr::kDirectory for directories, FILE_ATTRIBUTE_ARCHIVE (0x20) for files.
  Error GetFileAttributes(const std::u16string& path, std::uint32_t& attributes) override;
  // err::kAlreadyExists when the name is taken, err::kPathNotFound without the parent.
  Error CreateDirectory(const std::u16string& path) override;
  Error GetTempPath(std::string& path) override;
  // Appends to the file, creating it; the directory must exist.
  Error AppendToFile(const std::string& path, const std::string& bytes) override;
  // Copies the content; an existing target keeps the spelling of its name.
  Error CopyFileA(const std::string& from, const std::string& to, bool failIfExists) override;
  // err::kAccessDenied for a directory or a file marked read-only.
  Error DeleteFileW(const std::u16string& path) override;
  // Marks a file read-only: DeleteFileW refuses it, as Windows does.
  void SetReadOnly(const std::string& path, bool readOnly = true);

  // What GetTempPath answers (the directory exists only when added).
  std::string tempPath = "C:\\Users\\test\\AppData\\Local\\Temp\\";
  // The content of a file (empty when there is none).
  std::string FileText(const std::string& path) const;
  bool IsDirectory(const std::string& path) const;
  bool IsFile(const std::string& path) const;

  int openSearches() const { return searches_.open(); }
  Faults<Op> faults;

 private:
  struct Entry {
    std::u16string name;  // as given
    bool isDirectory;
    std::vector<std::uint8_t> content;
    bool readOnly = false;
  };
  // What a search found, spelt wide; the narrow calls narrow it.
  using Matches = std::deque<platform::FindDataW>;
  Error Match(const std::u16string& pattern, Matches& found) const;
  // Entries by their key: the normalized full path, upper-cased.
  using Key = std::u16string;
  static Key KeyOf(const std::u16string& path);
  static Key KeyOf(const std::string& ansiPath);
  static Key ParentOf(const Key& key);
  bool DirectoryExists(const Key& key) const;
  const Entry* Find(const Key& key) const;
  void AddDirectoryKey(const std::u16string& path);
  std::map<Key, Entry> entries_;
  HandleTable<platform::FindHandle, Matches> searches_{1};
};

}  // namespace testsupport
