#include "FakeFileSystem.h"

#include <algorithm>
#include <cctype>

#include "text/Text.h"

namespace testsupport {

namespace err = platform::err;
using Op = FakeFileSystem::Op;

const char* OpName(FakeFileSystem::Op op) {
  switch (op) {
    case Op::Access: return "Access";
    case Op::FindFirst: return "FindFirst";
    case Op::FindNext: return "FindNext";
    case Op::FindClose: return "FindClose";
    case Op::ReadFileHead: return "ReadFileHead";
    case Op::AccessW: return "AccessW";
    case Op::GetFileAttributes: return "GetFileAttributes";
    case Op::CreateDirectory: return "CreateDirectory";
    case Op::GetTempPath: return "GetTempPath";
    case Op::AppendToFile: return "AppendToFile";
  }
  return "?";
}

namespace {

std::string ParentOf(const std::string& normalized) {
  const auto pos = normalized.rfind('\\');
  return pos == std::string::npos ? std::string() : normalized.substr(0, pos);
}

std::string LastComponent(const std::string& path) {
  const auto pos = path.find_last_of("\\/");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool WildcardMatch(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') return WildcardMatch(pattern + 1, name) || (*name != '\0' && WildcardMatch(pattern, name + 1));
  if (*name == '\0') return false;
  if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) != std::tolower(static_cast<unsigned char>(*name)))
    return false;
  return WildcardMatch(pattern + 1, name + 1);
}

}  // namespace

void FakeFileSystem::AddDirectory(const std::string& path) {
  const std::string key = NormalizePath(path);
  if (key.empty() || entries_.count(key)) return;
  const std::string parent = ParentOf(key);
  if (!parent.empty() && parent.size() > 2) AddDirectory(path.substr(0, path.find_last_of("\\/")));
  entries_[key] = {LastComponent(path), true, {}};
}

void FakeFileSystem::AddFile(const std::string& path, std::vector<std::uint8_t> content) {
  AddDirectory(path.substr(0, path.find_last_of("\\/")));
  entries_[NormalizePath(path)] = {LastComponent(path), false, std::move(content)};
}

void FakeFileSystem::AddFile(const std::string& path, const std::string& content) {
  AddFile(path, std::vector<std::uint8_t>(content.begin(), content.end()));
}

int FakeFileSystem::Access(const std::string& path) {
  if (Error e = faults.Take(Op::Access, path)) return static_cast<int>(e);
  return entries_.count(NormalizePath(path)) ? platform::crt::kOk : platform::crt::kENOENT;
}

Error FakeFileSystem::FindFirst(const std::string& pattern, platform::FindHandle& handle, platform::FindData& first) {
  handle = platform::FindHandle::None;
  if (Error e = faults.Take(Op::FindFirst, pattern)) return e;
  const std::string dir = ParentOf(NormalizePath(pattern));
  const std::string wildcard = LastComponent(pattern);
  auto d = entries_.find(dir);
  if (d == entries_.end() || !d->second.isDirectory) return err::kPathNotFound;
  std::deque<platform::FindData> found;
  for (const auto& [key, entry] : entries_) {  // map order: sorted by lower-cased name, like NTFS
    if (ParentOf(key) == dir && WildcardMatch(wildcard.c_str(), entry.name.c_str()))
      found.push_back({entry.name, entry.isDirectory, entry.content.size()});
  }
  if (found.empty()) return err::kFileNotFound;
  first = found.front();
  found.pop_front();
  handle = searches_.Open(std::move(found));
  return err::kSuccess;
}

Error FakeFileSystem::FindNext(platform::FindHandle handle, platform::FindData& next) {
  if (Error e = faults.Take(Op::FindNext)) return e;
  auto* rest = searches_.Find(handle);
  if (rest == nullptr) return err::kInvalidHandle;
  if (rest->empty()) return err::kNoMoreFiles;
  next = rest->front();
  rest->pop_front();
  return err::kSuccess;
}

Error FakeFileSystem::FindClose(platform::FindHandle handle) {
  if (Error e = faults.Take(Op::FindClose)) return e;
  return searches_.Close(handle);
}

Error FakeFileSystem::ReadFileHead(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& content) {
  content.clear();
  if (Error e = faults.Take(Op::ReadFileHead, path)) return e;
  auto it = entries_.find(NormalizePath(path));
  if (it == entries_.end()) return entries_.count(ParentOf(NormalizePath(path))) ? err::kFileNotFound : err::kPathNotFound;
  if (it->second.isDirectory) return err::kAccessDenied;
  const auto& bytes = it->second.content;
  content.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(maxBytes, bytes.size())));
  return err::kSuccess;
}

int FakeFileSystem::AccessW(const std::u16string& path) {
  const std::string narrow = text::WideToAnsi(path);
  if (Error e = faults.Take(Op::AccessW, narrow)) return static_cast<int>(e);
  return entries_.count(NormalizePath(narrow)) ? platform::crt::kOk : platform::crt::kENOENT;
}

bool FakeFileSystem::ParentExists(const std::string& normalized) const {
  const std::string parent = ParentOf(normalized);
  if (parent.size() <= 2) return true;  // the drive itself ("c:")
  auto it = entries_.find(parent);
  return it != entries_.end() && it->second.isDirectory;
}

Error FakeFileSystem::GetFileAttributes(const std::u16string& path, std::uint32_t& attributes) {
  attributes = 0xFFFFFFFF;  // INVALID_FILE_ATTRIBUTES
  const std::string narrow = text::WideToAnsi(path);
  if (Error e = faults.Take(Op::GetFileAttributes, narrow)) return e;
  const std::string key = NormalizePath(narrow);
  auto it = entries_.find(key);
  if (it == entries_.end()) return ParentExists(key) ? err::kFileNotFound : err::kPathNotFound;
  attributes = it->second.isDirectory ? platform::attr::kDirectory : 0x80;  // FILE_ATTRIBUTE_NORMAL
  return err::kSuccess;
}

Error FakeFileSystem::CreateDirectory(const std::u16string& path) {
  const std::string narrow = text::WideToAnsi(path);
  if (Error e = faults.Take(Op::CreateDirectory, narrow)) return e;
  const std::string key = NormalizePath(narrow);
  if (key.size() <= 3) return err::kAccessDenied;  // a drive root, as Windows answers
  if (entries_.count(key)) return err::kAlreadyExists;
  if (!ParentExists(key)) return err::kPathNotFound;
  std::string name = LastComponent(narrow);
  if (name.empty()) name = LastComponent(key);  // given with a trailing backslash
  entries_[key] = {name, true, {}};
  return err::kSuccess;
}

Error FakeFileSystem::GetTempPath(std::string& path) {
  path.clear();
  if (Error e = faults.Take(Op::GetTempPath)) return e;
  path = tempPath;
  return err::kSuccess;
}

Error FakeFileSystem::AppendToFile(const std::string& path, const std::string& bytes) {
  if (Error e = faults.Take(Op::AppendToFile, path)) return e;
  const std::string key = NormalizePath(path);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (!ParentExists(key)) return err::kPathNotFound;
    it = entries_.emplace(key, Entry{LastComponent(path), false, {}}).first;
  }
  if (it->second.isDirectory) return err::kAccessDenied;
  it->second.content.insert(it->second.content.end(), bytes.begin(), bytes.end());
  return err::kSuccess;
}

std::string FakeFileSystem::FileText(const std::string& path) const {
  auto it = entries_.find(NormalizePath(path));
  if (it == entries_.end()) return {};
  return std::string(it->second.content.begin(), it->second.content.end());
}

bool FakeFileSystem::IsDirectory(const std::string& path) const {
  auto it = entries_.find(NormalizePath(path));
  return it != entries_.end() && it->second.isDirectory;
}

}  // namespace testsupport
