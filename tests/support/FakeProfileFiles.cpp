#include "FakeProfileFiles.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "FakePaths.h"

namespace testsupport {

namespace {
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

void FakeProfileFiles::Set(const std::string& file, const std::string& section, const std::string& key,
                           const std::string& value) {
  files_[NormalizePath(file)][Lower(section)][Lower(key)] = value;
}

void FakeProfileFiles::AddSection(const std::string& file, const std::string& section) {
  files_[NormalizePath(file)][Lower(section)];
}

std::uint32_t FakeProfileFiles::GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                                         const std::string& defaultValue, char* buffer,
                                                         std::uint32_t size, const std::string& file) {
  ++reads;
  std::string value = defaultValue;
  auto f = files_.find(NormalizePath(file));
  if (f != files_.end()) {
    auto s = f->second.find(Lower(section));
    if (s != f->second.end()) {
      auto k = s->second.find(Lower(key));
      if (k != s->second.end()) value = k->second;
    }
  }
  const std::size_t n = std::min<std::size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint32_t>(n);
}

}  // namespace testsupport
