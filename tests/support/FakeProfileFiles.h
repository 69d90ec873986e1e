// Profile files in memory, answering as GetPrivateProfileStringA does.
#pragma once

#include <map>
#include <string>

#include "platform/Profile.h"

namespace testsupport {

class FakeProfileFiles : public platform::ProfileFiles {
 public:
  // Sets a value; section and key match without regard to case, as on Windows.
  void Set(const std::string& file, const std::string& section, const std::string& key, const std::string& value);
  // The file exists with the section, but without any key.
  void AddSection(const std::string& file, const std::string& section);

  std::uint32_t GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                         const std::string& defaultValue, char* buffer, std::uint32_t size,
                                         const std::string& file) override;
  int reads = 0;

 private:
  // file (normalized) -> section (lower) -> key (lower) -> value
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> files_;
};

}  // namespace testsupport
