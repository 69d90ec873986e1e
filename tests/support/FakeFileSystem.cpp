/*
 * An in-memory file system for tests. entries_ maps a key, the normalized upper-cased path, to an
 * Entry holding the name as given, whether it is a directory, its content and a read-only flag;
 * drive roots exist without an entry. The Add helpers create any missing parent directories, while
 * CreateDirectory, AppendToFile and CopyFileA require the parent to exist already. A find takes a
 * sorted snapshot of matching names and keeps the unread remainder under a handle in searches_.
 * Each API call first takes a planned fault, most with the narrowed path as detail.
 */
#include "FakeFileSystem.h"

#include <algorithm>
#include <cctype>

#include "platform/WinRules.h"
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
    case Op::CopyFileA: return "CopyFileA";
    case Op::FindFirstW: return "FindFirstW";
    case Op::FindNextW: return "FindNextW";
    case Op::DeleteFileW: return "DeleteFileW";
  }
  return "?";
}

namespace {

namespace winrules = platform::winrules;
namespace crt = platform::crt;

constexpr std::uint32_t kAttributeArchive = 0x20;       // FILE_ATTRIBUTE_ARCHIVE: any file written
constexpr std::uint32_t kInvalidAttributes = 0xFFFFFFFF;  // INVALID_FILE_ATTRIBUTES

// The last component of a path as given (the part after the last separator).
std::u16string LastComponent(const std::u16string& path) {
  // Trailing separators are dropped, but never below three characters, so "C:\" stays whole;
  // "C:\a\b\" gives "b".
  std::u16string trimmed = path;
  while (trimmed.size() > 3 && (trimmed.back() == u'\\' || trimmed.back() == u'/')) trimmed.pop_back();
  const auto pos = trimmed.find_last_of(u"\\/");
  return pos == std::u16string::npos ? trimmed : trimmed.substr(pos + 1);
}

bool IsDriveRoot(const std::u16string& key) { return key.size() == 3 && key[1] == u':' && key[2] == u'\\'; }

}  // namespace

// Paths that normalize and upcase to the same text share one entry, so lookups ignore case the way
// Windows does.
FakeFileSystem::Key FakeFileSystem::KeyOf(const std::u16string& path) {
  // Separators are ASCII, so the rules of narrow paths hold for UTF-8 as well.
  return winrules::Upcase(text::Utf8ToWide(winrules::NormalizePath(text::WideToUtf8(path))));
}

FakeFileSystem::Key FakeFileSystem::KeyOf(const std::string& ansiPath) { return KeyOf(text::AnsiToWide(ansiPath)); }

FakeFileSystem::Key FakeFileSystem::ParentOf(const Key& key) {
  const auto pos = key.rfind(u'\\');
  // A drive root has no parent, nor does a key without a separator; both give the empty key, which
  // DirectoryExists does not accept.
  if (pos == Key::npos || IsDriveRoot(key)) return {};
  // The parent of "C:\X" is "C:\" with its separator, the form IsDriveRoot recognizes.
  if (pos == 2 && key.size() > 1 && key[1] == u':') return key.substr(0, 3);
  return key.substr(0, pos);
}

const FakeFileSystem::Entry* FakeFileSystem::Find(const Key& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

bool FakeFileSystem::DirectoryExists(const Key& key) const {
  // Drive roots always exist, although they are never stored.
  if (IsDriveRoot(key)) return true;
  const Entry* entry = Find(key);
  return entry != nullptr && entry->isDirectory;
}

void FakeFileSystem::AddDirectoryKey(const std::u16string& path) {
  const Key key = KeyOf(path);
  // Recursion stops at the root or at any existing entry, which is not overwritten even if it is a
  // file.
  if (key.empty() || IsDriveRoot(key) || entries_.count(key)) return;
  const std::u16string normalized = text::Utf8ToWide(winrules::NormalizePath(text::WideToUtf8(path)));
  const auto sep = normalized.rfind(u'\\');
  // Parents are added first; sep == 2 keeps the drive root as "C:\" rather than "C:".
  if (sep != std::u16string::npos) AddDirectoryKey(normalized.substr(0, sep == 2 ? 3 : sep));
  entries_[key] = {LastComponent(normalized), true, {}};
}

void FakeFileSystem::AddDirectory(const std::string& path) { AddDirectoryKey(text::AnsiToWide(path)); }

void FakeFileSystem::AddFile(const std::u16string& path, const std::string& content) {
  const std::u16string normalized = text::Utf8ToWide(winrules::NormalizePath(text::WideToUtf8(path)));
  const auto sep = normalized.rfind(u'\\');
  if (sep != std::u16string::npos) AddDirectoryKey(normalized.substr(0, sep == 2 ? 3 : sep));
  // Any existing entry under the key, a directory included, is replaced by the file.
  entries_[KeyOf(path)] = {LastComponent(normalized), false, std::vector<std::uint8_t>(content.begin(), content.end())};
}

void FakeFileSystem::AddFile(const std::string& path, std::vector<std::uint8_t> content) {
  AddFile(text::AnsiToWide(path), std::string(content.begin(), content.end()));
}

void FakeFileSystem::AddFile(const std::string& path, const std::string& content) {
  AddFile(text::AnsiToWide(path), content);
}

int FakeFileSystem::Access(const std::string& path) {
  // A planned fault is returned as the int result instead of a CRT code.
  if (Error e = faults.Take(Op::Access, path)) return static_cast<int>(e);
  if (path.empty()) return crt::kENOENT;
  if (winrules::HasWildcard(path)) return crt::kEINVAL;
  return Find(KeyOf(path)) != nullptr ? crt::kOk : crt::kENOENT;
}

Error FakeFileSystem::Match(const std::u16string& pattern, Matches& found) const {
  const auto sep = pattern.find_last_of(u"\\/");
  if (pattern.empty() || sep == std::u16string::npos) return err::kPathNotFound;
  // The directory part is taken with its trailing separator, so "C:\*" searches the drive root.
  const Key dir = KeyOf(pattern.substr(0, sep + 1));
  if (!DirectoryExists(dir)) {
    // A file where the directory should be is no directory name.
    return Find(dir) != nullptr ? err::kInvalidName : err::kPathNotFound;
  }
  const std::u16string wildcard = pattern.substr(sep + 1);
  // A pattern ending in a separator names no files.
  if (wildcard.empty()) return err::kFileNotFound;
  std::vector<const Entry*> matches;
  for (const auto& [key, entry] : entries_) {
    // Only direct children match: a key whose parent is `dir`, tested against its stored name.
    if (ParentOf(key) == dir && winrules::WildcardMatch(wildcard, entry.name)) matches.push_back(&entry);
  }
  if (matches.empty()) return err::kFileNotFound;
  // NTFS order, as the simulated machine gives it.
  std::sort(matches.begin(), matches.end(),
            [](const Entry* a, const Entry* b) { return winrules::NameLess(a->name, b->name); });
  for (const Entry* entry : matches) {
    // Directories report size 0.
    found.push_back({entry->name, entry->isDirectory, entry->isDirectory ? 0 : entry->content.size()});
  }
  return err::kSuccess;
}

namespace {
platform::FindData Narrow(const platform::FindDataW& wide) {
  return {text::WideToAnsi(wide.name), wide.isDirectory, wide.size};
}
}  // namespace

Error FakeFileSystem::FindFirst(const std::string& pattern, platform::FindHandle& handle, platform::FindData& first) {
  handle = platform::FindHandle::None;
  if (Error e = faults.Take(Op::FindFirst, pattern)) return e;
  Matches found;
  if (Error e = Match(text::AnsiToWide(pattern), found)) return e;
  // Match succeeded, so `found` has at least one entry; the rest is a snapshot, and entries added
  // later do not appear in this search.
  first = Narrow(found.front());
  found.pop_front();
  handle = searches_.Open(std::move(found));
  return err::kSuccess;
}

Error FakeFileSystem::FindFirstW(const std::u16string& pattern, platform::FindHandle& handle,
                                 platform::FindDataW& first) {
  handle = platform::FindHandle::None;
  if (Error e = faults.Take(Op::FindFirstW, text::WideToAnsi(pattern))) return e;
  Matches found;
  if (Error e = Match(pattern, found)) return e;
  first = found.front();
  found.pop_front();
  handle = searches_.Open(std::move(found));
  return err::kSuccess;
}

Error FakeFileSystem::FindNext(platform::FindHandle handle, platform::FindData& next) {
  if (Error e = faults.Take(Op::FindNext)) return e;
  auto* rest = searches_.Find(handle);
  if (rest == nullptr) return err::kInvalidHandle;
  // An exhausted search answers NoMoreFiles but stays open until FindClose.
  if (rest->empty()) return err::kNoMoreFiles;
  next = Narrow(rest->front());
  rest->pop_front();
  return err::kSuccess;
}

Error FakeFileSystem::FindNextW(platform::FindHandle handle, platform::FindDataW& next) {
  if (Error e = faults.Take(Op::FindNextW)) return e;
  auto* rest = searches_.Find(handle);
  if (rest == nullptr) return err::kInvalidHandle;
  if (rest->empty()) return err::kNoMoreFiles;
  next = rest->front();
  rest->pop_front();
  return err::kSuccess;
}

Error FakeFileSystem::FindClose(platform::FindHandle handle) {
  if (Error e = faults.Take(Op::FindClose)) return e;
  // The fault is taken before closing, so a planned fault leaves the handle open.
  return searches_.Close(handle);
}

Error FakeFileSystem::ReadFileHead(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& content) {
  content.clear();
  if (Error e = faults.Take(Op::ReadFileHead, path)) return e;
  const Key key = KeyOf(path);
  const Entry* entry = Find(key);
  // A missing entry is FileNotFound when its parent directory exists and PathNotFound otherwise,
  // the same rule as GetFileAttributes, CopyFileA and DeleteFileW.
  if (entry == nullptr) return DirectoryExists(ParentOf(key)) ? err::kFileNotFound : err::kPathNotFound;
  if (entry->isDirectory) return err::kAccessDenied;
  const auto& bytes = entry->content;
  // At most maxBytes are copied: 4 from a 10-byte file gives its first 4 bytes, and the whole file
  // when it is shorter.
  content.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(maxBytes, bytes.size())));
  return err::kSuccess;
}

int FakeFileSystem::AccessW(const std::u16string& path) {
  if (Error e = faults.Take(Op::AccessW, text::WideToAnsi(path))) return static_cast<int>(e);
  if (path.empty()) return crt::kENOENT;
  if (winrules::HasWildcard(path)) return crt::kEINVAL;
  return Find(KeyOf(path)) != nullptr ? crt::kOk : crt::kENOENT;
}

Error FakeFileSystem::GetFileAttributes(const std::u16string& path, std::uint32_t& attributes) {
  // Set before the fault is taken, so every failure leaves INVALID_FILE_ATTRIBUTES.
  attributes = kInvalidAttributes;
  if (Error e = faults.Take(Op::GetFileAttributes, text::WideToAnsi(path))) return e;
  const Key key = KeyOf(path);
  const Entry* entry = Find(key);
  if (entry == nullptr) return DirectoryExists(ParentOf(key)) ? err::kFileNotFound : err::kPathNotFound;
  attributes = entry->isDirectory ? platform::attr::kDirectory : kAttributeArchive;
  return err::kSuccess;
}

Error FakeFileSystem::CreateDirectory(const std::u16string& path) {
  if (Error e = faults.Take(Op::CreateDirectory, text::WideToAnsi(path))) return e;
  const Key key = KeyOf(path);
  // Keys of three characters or fewer, drive roots among them, are refused.
  if (key.size() <= 3) return err::kAccessDenied;  // a drive root, as Windows answers
  if (entries_.count(key)) return err::kAlreadyExists;
  if (!DirectoryExists(ParentOf(key))) return err::kPathNotFound;
  // Unlike AddDirectory, no parents are created, and the stored name comes from the path as
  // passed.
  entries_[key] = {LastComponent(path), true, {}};
  return err::kSuccess;
}

Error FakeFileSystem::GetTempPath(std::string& path) {
  path.clear();
  if (Error e = faults.Take(Op::GetTempPath)) return e;
  // Whatever the test put in tempPath is returned unchanged.
  path = tempPath;
  return err::kSuccess;
}

Error FakeFileSystem::AppendToFile(const std::string& path, const std::string& bytes) {
  if (Error e = faults.Take(Op::AppendToFile, path)) return e;
  const Key key = KeyOf(path);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (!DirectoryExists(ParentOf(key))) return err::kPathNotFound;
    // A missing file is created empty when its directory exists, then appended to.
    it = entries_.emplace(key, Entry{LastComponent(text::AnsiToWide(path)), false, {}}).first;
  }
  if (it->second.isDirectory) return err::kAccessDenied;
  it->second.content.insert(it->second.content.end(), bytes.begin(), bytes.end());
  return err::kSuccess;
}

Error FakeFileSystem::CopyFileA(const std::string& from, const std::string& to, bool failIfExists) {
  // The fault detail is the destination path.
  if (Error e = faults.Take(Op::CopyFileA, to)) return e;
  const Key sourceKey = KeyOf(from);
  const Entry* source = Find(sourceKey);
  if (source == nullptr) return DirectoryExists(ParentOf(sourceKey)) ? err::kFileNotFound : err::kPathNotFound;
  if (source->isDirectory) return err::kAccessDenied;
  const Key targetKey = KeyOf(to);
  auto it = entries_.find(targetKey);
  if (it != entries_.end()) {
    // failIfExists is tested first, so an existing directory target answers FileExists rather than
    // AccessDenied.
    if (failIfExists) return err::kFileExists;
    if (it->second.isDirectory) return err::kAccessDenied;
    it->second.content = source->content;
    return err::kSuccess;
  }
  if (!DirectoryExists(ParentOf(targetKey))) return err::kPathNotFound;
  std::vector<std::uint8_t> content = source->content;  // before the map may move it
  entries_.emplace(targetKey, Entry{LastComponent(text::AnsiToWide(to)), false, std::move(content)});
  return err::kSuccess;
}

Error FakeFileSystem::DeleteFileW(const std::u16string& path) {
  if (Error e = faults.Take(Op::DeleteFileW, text::WideToAnsi(path))) return e;
  const Key key = KeyOf(path);
  auto it = entries_.find(key);
  if (it == entries_.end()) return DirectoryExists(ParentOf(key)) ? err::kFileNotFound : err::kPathNotFound;
  // Directories and entries marked by SetReadOnly cannot be deleted.
  if (it->second.isDirectory || it->second.readOnly) return err::kAccessDenied;
  entries_.erase(it);
  return err::kSuccess;
}

void FakeFileSystem::SetReadOnly(const std::string& path, bool readOnly) {
  auto it = entries_.find(KeyOf(path));
  // An unknown path is ignored.
  if (it != entries_.end()) it->second.readOnly = readOnly;
}

std::string FakeFileSystem::FileText(const std::string& path) const {
  const Entry* entry = Find(KeyOf(path));
  // A missing file reads as empty, the same as an empty file.
  if (entry == nullptr) return {};
  return std::string(entry->content.begin(), entry->content.end());
}

// Drive roots count as directories too.
bool FakeFileSystem::IsDirectory(const std::string& path) const { return DirectoryExists(KeyOf(path)); }

bool FakeFileSystem::IsFile(const std::string& path) const {
  const Entry* entry = Find(KeyOf(path));
  return entry != nullptr && !entry->isDirectory;
}

}  // namespace testsupport
