// Files and directories in memory.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "FakePaths.h"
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
  };
  friend const char* OpName(Op op);

  void AddFile(const std::string& path, std::vector<std::uint8_t> content);
  void AddFile(const std::string& path, const std::string& content);
  void AddDirectory(const std::string& path);  // parents are created too

  int Access(const std::string& path) override;
  Error FindFirst(const std::string& pattern, platform::FindHandle& handle, platform::FindData& first) override;
  Error FindNext(platform::FindHandle handle, platform::FindData& next) override;
  Error FindClose(platform::FindHandle handle) override;
  Error ReadFileHead(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& content) override;
  // Wide paths are taken as their ANSI spelling.
  int AccessW(const std::u16string& path) override;
  // attr::kDirectory for directories, FILE_ATTRIBUTE_NORMAL (0x80) for files.
  Error GetFileAttributes(const std::u16string& path, std::uint32_t& attributes) override;
  // err::kAlreadyExists when the name is taken, err::kPathNotFound without the parent.
  Error CreateDirectory(const std::u16string& path) override;
  Error GetTempPath(std::string& path) override;
  // Appends to the file, creating it; the directory must exist.
  Error AppendToFile(const std::string& path, const std::string& bytes) override;

  // What GetTempPath answers.
  std::string tempPath = "C:\\Users\\test\\AppData\\Local\\Temp\\";
  // The content of a file (empty when there is none).
  std::string FileText(const std::string& path) const;
  bool IsDirectory(const std::string& path) const;

  int openSearches() const { return searches_.open(); }
  Faults<Op> faults;

 private:
  struct Entry {
    std::string name;  // as given
    bool isDirectory;
    std::vector<std::uint8_t> content;
  };
  // Whether the directory that would hold `normalized` exists.
  bool ParentExists(const std::string& normalized) const;
  std::map<std::string, Entry> entries_;  // by normalized full path
  HandleTable<platform::FindHandle, std::deque<platform::FindData>> searches_{1};
};

}  // namespace testsupport
