// Profile files in memory, read by the same rules as the simulated machine reads
// them from disk (platform/WinRules.h: GetProfileString), so that the fake
// answers as the ProfileFiles contract (tests/contract) says kernel32 does.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/Profile.h"

namespace testsupport {

class FakeFileSystem;

class FakeProfileFiles : public platform::ProfileFiles {
 public:
  // A file of exactly these bytes (replacing what Set and AddSection made).
  void AddFile(const std::string& file, const std::string& bytes);
  // Sets a value in a file made of sections and keys; section and key match
  // without regard to case, as on Windows. A value with blanks or quotes at its
  // ends is written in quotes, so that it reads back as given.
  void Set(const std::string& file, const std::string& section, const std::string& key, const std::string& value);
  // The file exists with the section, but without any key.
  void AddSection(const std::string& file, const std::string& section);
  // Files this fake does not hold itself are read from `files` (null: none), so
  // that a profile file written, copied or removed there reads as on one machine.
  void ReadFrom(const FakeFileSystem* files) { disk_ = files; }

  std::uint32_t GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                         const std::string& defaultValue, char* buffer, std::uint32_t size,
                                         const std::string& file) override;
  int reads = 0;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;  // in the order set
  };
  struct File {
    bool raw = false;  // given as bytes
    std::string bytes;
    std::vector<Section> sections;
  };
  File& FileFor(const std::string& file);
  Section& SectionFor(File& f, const std::string& section);
  std::map<std::string, File> files_;  // by platform::winrules::PathKey
  const FakeFileSystem* disk_ = nullptr;
};

}  // namespace testsupport
