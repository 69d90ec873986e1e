/*
 * Holds profile files either as given bytes or as sections and keys, stored by winrules::PathKey.
 * A read turns a structured file into profile text, with one bracketed section line and key=value
 * lines, each ending in CRLF. It parses that text with winrules::GetProfileString, the same parser
 * used for a file found only in the linked FakeFileSystem. A file in neither place is read as
 * missing.
 */
#include "FakeProfileFiles.h"

#include "FakeFileSystem.h"

#include "platform/WinRules.h"

namespace testsupport {

namespace winrules = platform::winrules;

namespace {

// Folds only A to Z, so names differing in case outside ASCII stay different.
bool SameAsciiName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

bool NeedsQuotes(const std::string& value) {
  if (value.empty()) return false;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // Example: the value " x" gets quotes, so that it reads back with its leading blank.
  return blank(value.front()) || blank(value.back()) || value.front() == '"' || value.front() == '\'';
}

}  // namespace

FakeProfileFiles::File& FakeProfileFiles::FileFor(const std::string& file) {
  File& f = files_[winrules::PathKey(file)];
  // Set or AddSection on a file given as bytes drops those bytes and starts an empty structured
  // file.
  if (f.raw) f = File{};
  return f;
}

FakeProfileFiles::Section& FakeProfileFiles::SectionFor(File& f, const std::string& section) {
  for (Section& s : f.sections) {
    if (SameAsciiName(s.name, section)) return s;
  }
  f.sections.push_back({section, {}});
  return f.sections.back();
}

void FakeProfileFiles::AddFile(const std::string& file, const std::string& bytes) {
  File& f = files_[winrules::PathKey(file)];
  f = File{};
  f.raw = true;
  f.bytes = bytes;
}

void FakeProfileFiles::Set(const std::string& file, const std::string& section, const std::string& key,
                           const std::string& value) {
  Section& s = SectionFor(FileFor(file), section);
  for (auto& [name, v] : s.keys) {
    if (SameAsciiName(name, key)) {
      v = value;
      return;
    }
  }
  s.keys.emplace_back(key, value);
}

void FakeProfileFiles::AddSection(const std::string& file, const std::string& section) {
  SectionFor(FileFor(file), section);
}

std::uint32_t FakeProfileFiles::GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                                         const std::string& defaultValue, char* buffer,
                                                         std::uint32_t size, const std::string& file) {
  ++reads;
  auto f = files_.find(winrules::PathKey(file));
  if (f == files_.end()) {
    // A file held here shadows the disk; the disk is asked only for names this fake lacks.
    if (disk_ != nullptr && disk_->IsFile(file)) {
      const std::string text = disk_->FileText(file);
      return winrules::GetProfileString(&text, section, key, defaultValue, buffer, size);
    }
    return winrules::GetProfileString(nullptr, section, key, defaultValue, buffer, size);
  }
  // A structured file has empty bytes, so its text is built from the sections alone.
  std::string text = f->second.bytes;
  if (!f->second.raw) {
    for (const Section& s : f->second.sections) {
      text += "[" + s.name + "]\r\n";
      for (const auto& [name, value] : s.keys) {
        text += name + "=" + (NeedsQuotes(value) ? "\"" + value + "\"" : value) + "\r\n";
      }
    }
  }
  return winrules::GetProfileString(&text, section, key, defaultValue, buffer, size);
}

}  // namespace testsupport
