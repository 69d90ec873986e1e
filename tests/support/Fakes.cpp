/*
 * Holds in-memory fakes for the file system, modules, dialogs, process token, certificate stores,
 * shell folders, named mutexes, system facts and registry, each answering from maps that tests
 * fill. Fallible calls first pass through a Faults object that logs the call as "op" or
 * "op:detail" and can return a planned error before any state changes; CloseStore,
 * FreeCertificateContext and CloseKey drop their handle before asking. Handles are numbers from
 * per-fake counters, mapped to state in maps. File paths are compared through NormalizePath,
 * registry names through their own lower-casing.
 */
#include "Fakes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "text/Text.h"

namespace testsupport {

namespace err = platform::err;

// A later call for the same key replaces the plan. A negative times fails every call, a positive
// count fails that many calls, and zero disables the plan.
void Faults::Fail(const std::string& op, Error error, int times) { plans_[op] = {error, times}; }

// Every call is logged first, even one that then fails. A plan for "op:detail" wins over one for
// the bare op, so a plan on "ReadFileHead:c:\a" hits only that path while one on "ReadFileHead"
// hits all; an exhausted specific plan falls through to the general one.
Error Faults::Take(const std::string& op, const std::string& detail) {
  calls.push_back(detail.empty() ? op : op + ":" + detail);
  for (const std::string& key : {op + ":" + detail, op}) {
    auto it = plans_.find(key);
    if (it == plans_.end() || it->second.times == 0) continue;
    if (it->second.times > 0) --it->second.times;
    return it->second.error;
  }
  return err::kSuccess;
}

// Turns forward slashes into backslashes and lower-cases so keys compare case-insensitively, then
// drops trailing backslashes but never below three characters: "C:/Temp/" becomes "c:\temp" while
// "C:\" stays "c:\".
std::string NormalizePath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

namespace {

// Everything before the last backslash: "c:\temp\a" gives "c:\temp", "c:\temp" gives "c:", and a
// name without a backslash gives an empty string.
std::string ParentOf(const std::string& normalized) {
  const auto pos = normalized.rfind('\\');
  return pos == std::string::npos ? std::string() : normalized.substr(0, pos);
}

// Splits on either slash kind and keeps the original case, which becomes the name stored and
// listed.
std::string LastComponent(const std::string& path) {
  const auto pos = path.find_last_of("\\/");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Recursive match where '*' takes any run of characters, including none, and '?' exactly one,
// case-insensitively: "*.TXT" matches "a.txt", while "a?" does not match "a".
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
  // An existing entry is left alone, so adding a directory over a file keeps the file.
  if (key.empty() || entries_.count(key)) return;
  const std::string parent = ParentOf(key);
  // Creates missing ancestors first, stopping at the drive ("c:"), using the caller's spelling so
  // each level keeps its case in the stored name.
  if (!parent.empty() && parent.size() > 2) AddDirectory(path.substr(0, path.find_last_of("\\/")));
  entries_[key] = {LastComponent(path), true, {}};
}

void FakeFileSystem::AddFile(const std::string& path, std::vector<std::uint8_t> content) {
  // Parent directories are created as needed; an existing entry at the path is replaced together
  // with its content.
  AddDirectory(path.substr(0, path.find_last_of("\\/")));
  entries_[NormalizePath(path)] = {LastComponent(path), false, std::move(content)};
}

void FakeFileSystem::AddFile(const std::string& path, const std::string& content) {
  AddFile(path, std::vector<std::uint8_t>(content.begin(), content.end()));
}

int FakeFileSystem::Access(const std::string& path) {
  // A planned fault comes back as the return value itself, cast from the error code; files and
  // directories both count as present.
  if (Error e = faults.Take("Access", path)) return static_cast<int>(e);
  return entries_.count(NormalizePath(path)) ? platform::crt::kOk : platform::crt::kENOENT;
}

Error FakeFileSystem::FindFirst(const std::string& pattern, platform::FindHandle& handle, platform::FindData& first) {
  handle = platform::FindHandle::None;
  if (Error e = faults.Take("FindFirst", pattern)) return e;
  const std::string dir = ParentOf(NormalizePath(pattern));
  const std::string wildcard = LastComponent(pattern);
  auto d = entries_.find(dir);
  // The directory part must exist as a directory, otherwise the answer is path-not-found rather
  // than file-not-found.
  if (d == entries_.end() || !d->second.isDirectory) return err::kPathNotFound;
  std::deque<platform::FindData> found;
  for (const auto& [key, entry] : entries_) {  // map order: sorted by lower-cased name, like NTFS
    if (ParentOf(key) == dir && WildcardMatch(wildcard.c_str(), entry.name.c_str()))
      found.push_back({entry.name, entry.isDirectory, entry.content.size()});
  }
  // All matches are collected now, so entries added after FindFirst never show up in this search;
  // no handle is issued when nothing matched.
  if (found.empty()) return err::kFileNotFound;
  first = found.front();
  found.pop_front();
  // The first match is returned directly and the rest wait under a new handle for FindNext.
  handle = static_cast<platform::FindHandle>(nextHandle_++);
  searches_[static_cast<std::uintptr_t>(handle)] = std::move(found);
  return err::kSuccess;
}

Error FakeFileSystem::FindNext(platform::FindHandle handle, platform::FindData& next) {
  if (Error e = faults.Take("FindNext")) return e;
  auto it = searches_.find(static_cast<std::uintptr_t>(handle));
  if (it == searches_.end()) return err::kInvalidHandle;
  // An exhausted search keeps its handle until FindClose.
  if (it->second.empty()) return err::kNoMoreFiles;
  next = it->second.front();
  it->second.pop_front();
  return err::kSuccess;
}

Error FakeFileSystem::FindClose(platform::FindHandle handle) {
  if (Error e = faults.Take("FindClose")) return e;
  return searches_.erase(static_cast<std::uintptr_t>(handle)) ? err::kSuccess : err::kInvalidHandle;
}

Error FakeFileSystem::ReadFileHead(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& content) {
  content.clear();
  if (Error e = faults.Take("ReadFileHead", path)) return e;
  auto it = entries_.find(NormalizePath(path));
  // A missing file answers file-not-found when its parent has an entry, otherwise path-not-found.
  if (it == entries_.end()) return entries_.count(ParentOf(NormalizePath(path))) ? err::kFileNotFound : err::kPathNotFound;
  if (it->second.isDirectory) return err::kAccessDenied;
  const auto& bytes = it->second.content;
  // Copies at most maxBytes from the front; maxBytes 0 gives an empty success.
  content.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(maxBytes, bytes.size())));
  return err::kSuccess;
}

int FakeFileSystem::AccessW(const std::u16string& path) {
  const std::string narrow = text::WideToAnsi(path);
  if (Error e = faults.Take("AccessW", narrow)) return static_cast<int>(e);
  return entries_.count(NormalizePath(narrow)) ? platform::crt::kOk : platform::crt::kENOENT;
}

// A relative name with no backslash also has an empty parent and so counts as having one.
bool FakeFileSystem::ParentExists(const std::string& normalized) const {
  const std::string parent = ParentOf(normalized);
  if (parent.size() <= 2) return true;  // the drive itself ("c:")
  auto it = entries_.find(parent);
  return it != entries_.end() && it->second.isDirectory;
}

Error FakeFileSystem::GetFileAttributes(const std::u16string& path, std::uint32_t& attributes) {
  attributes = 0xFFFFFFFF;  // INVALID_FILE_ATTRIBUTES
  const std::string narrow = text::WideToAnsi(path);
  if (Error e = faults.Take("GetFileAttributes", narrow)) return e;
  const std::string key = NormalizePath(narrow);
  auto it = entries_.find(key);
  // A missing entry answers file-not-found when the parent is a directory or the drive,
  // path-not-found otherwise, with attributes left all ones.
  if (it == entries_.end()) return ParentExists(key) ? err::kFileNotFound : err::kPathNotFound;
  attributes = it->second.isDirectory ? platform::attr::kDirectory : 0x80;  // FILE_ATTRIBUTE_NORMAL
  return err::kSuccess;
}

Error FakeFileSystem::CreateDirectory(const std::u16string& path) {
  const std::string narrow = text::WideToAnsi(path);
  if (Error e = faults.Take("CreateDirectory", narrow)) return e;
  const std::string key = NormalizePath(narrow);
  if (key.size() <= 3) return err::kAccessDenied;  // a drive root, as Windows answers
  if (entries_.count(key)) return err::kAlreadyExists;
  // Only one level is created: a missing parent fails instead of being made.
  if (!ParentExists(key)) return err::kPathNotFound;
  std::string name = LastComponent(narrow);
  if (name.empty()) name = LastComponent(key);  // given with a trailing backslash
  entries_[key] = {name, true, {}};
  return err::kSuccess;
}

Error FakeFileSystem::GetTempPath(std::string& path) {
  path.clear();
  if (Error e = faults.Take("GetTempPath")) return e;
  // tempPath is handed out as set, with no check that it exists in the fake file system.
  path = tempPath;
  return err::kSuccess;
}

Error FakeFileSystem::AppendToFile(const std::string& path, const std::string& bytes) {
  if (Error e = faults.Take("AppendToFile", path)) return e;
  const std::string key = NormalizePath(path);
  auto it = entries_.find(key);
  // A missing file is created empty when its parent exists, so repeated appends build its content
  // in order.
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
  // A missing file reads as an empty string, the same as an empty file; Access or IsDirectory
  // tells them apart.
  if (it == entries_.end()) return {};
  return std::string(it->second.content.begin(), it->second.content.end());
}

bool FakeFileSystem::IsDirectory(const std::string& path) const {
  auto it = entries_.find(NormalizePath(path));
  return it != entries_.end() && it->second.isDirectory;
}

void FakeModules::AddLibrary(const std::string& path, std::map<std::string, void*> exports) {
  // Libraries keep registration order and their position plus one becomes the module handle; the
  // path is stored normalized, so GetModuleFileName returns it lower-cased.
  libraries_.push_back({NormalizePath(path), std::move(exports)});
}

Error FakeModules::GetModuleFileName(platform::ModuleHandle module, std::string& path) {
  if (Error e = faults.Take("GetModuleFileName")) return e;
  // The None handle names the running executable and needs no LoadLibrary.
  if (module == platform::ModuleHandle::None) {
    path = executablePath;
    return err::kSuccess;
  }
  const auto index = static_cast<std::size_t>(module) - 1;
  // Only libraries loaded through LoadLibrary have a name; a registered but unloaded one is not
  // found.
  if (!loaded_.count(index)) return err::kModNotFound;
  path = libraries_[index].path;
  return err::kSuccess;
}

Error FakeModules::LoadLibrary(const std::string& fullPath, platform::ModuleHandle& module) {
  if (Error e = faults.Take("LoadLibrary", fullPath)) return e;
  const std::string key = NormalizePath(fullPath);
  // The first registered library with the same normalized path wins; loading it again yields the
  // same handle.
  for (std::size_t i = 0; i < libraries_.size(); ++i) {
    if (libraries_[i].path == key) {
      loaded_.insert(i);
      module = static_cast<platform::ModuleHandle>(i + 1);
      return err::kSuccess;
    }
  }
  return err::kModNotFound;
}

Error FakeModules::GetProcAddress(platform::ModuleHandle module, const char* name, void*& address) {
  address = nullptr;
  if (Error e = faults.Take("GetProcAddress", name)) return e;
  const auto index = static_cast<std::size_t>(module) - 1;
  // Export lookup needs a loaded module, and export names compare case-sensitively.
  if (!loaded_.count(index)) return err::kInvalidHandle;
  auto it = libraries_[index].exports.find(name);
  if (it == libraries_[index].exports.end()) return err::kProcNotFound;
  address = it->second;
  return err::kSuccess;
}

int FakeDialogs::MessageBoxA(const std::string& text, const std::string& caption, std::uint32_t style) {
  shown.push_back({text, caption, style});
  if (!answers.empty()) {
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // With no scripted answers left, a Yes/No box (the low four style bits) answers No and every
  // other style answers OK.
  return (style & 0xF) == platform::mb::kYesNo ? platform::mb::kIdNo : platform::mb::kIdOk;
}

Error FakeProcessToken::OpenProcessToken(std::uint32_t, platform::TokenHandle& token) {
  if (Error e = faults.Take("OpenProcessToken")) return e;
  // Every open returns the same token value; openTokens counts opens so that each needs its own
  // CloseToken.
  token = static_cast<platform::TokenHandle>(0x44);
  ++openTokens;
  return err::kSuccess;
}

Error FakeProcessToken::GetTokenElevation(platform::TokenHandle token, std::uint32_t& isElevated) {
  if (Error e = faults.Take("GetTokenElevation")) return e;
  // Any other value, or this one after all opens were closed, is an invalid handle.
  if (token != static_cast<platform::TokenHandle>(0x44) || openTokens == 0) return err::kInvalidHandle;
  isElevated = elevated;
  return err::kSuccess;
}

Error FakeProcessToken::CloseToken(platform::TokenHandle token) {
  if (Error e = faults.Take("CloseToken")) return e;
  if (token != static_cast<platform::TokenHandle>(0x44) || openTokens == 0) return err::kInvalidHandle;
  --openTokens;
  return err::kSuccess;
}

// Returns the current reading and then moves the clock by stepPerCall, so the first call sees the
// initial fileTime.
std::int64_t FakeSystemInfo::PreciseFileTime() {
  const std::int64_t now = fileTime;
  fileTime += stepPerCall;
  return now;
}

namespace {
// Only ASCII A to Z are folded; other characters compare as given.
std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}
}  // namespace

Error FakeCertStores::CreateCertificateContext(std::uint32_t encoding, const std::uint8_t* data, std::size_t size,
                                               platform::CertContext& context) {
  context = platform::CertContext::None;
  if (Error e = faults.Take("CreateCertificateContext")) return e;
  if (encoding != platform::cert::kX509AsnEncoding || data == nullptr) return 0x80070057;  // E_INVALIDARG
  if (size < 2) return err::kCryptAsn1Eod;
  // Only the size and the first byte are checked; the rest of the encoding is stored unparsed.
  if (data[0] != 0x30) return err::kCryptAsn1BadTag;
  StoredCert cert;
  // The bytes are copied, so the caller's buffer is not needed afterwards.
  cert.encoded.assign(data, data + size);
  const std::uintptr_t id = nextHandle_++;
  contexts_[id] = std::move(cert);
  context = static_cast<platform::CertContext>(id);
  return err::kSuccess;
}

Error FakeCertStores::SetBlobProperty(platform::CertContext context, std::uint32_t propId, std::uint32_t,
                                      const void* data, std::size_t size) {
  if (Error e = faults.Take("SetBlobProperty")) return e;
  auto it = contexts_.find(static_cast<std::uintptr_t>(context));
  if (it == contexts_.end()) return err::kInvalidHandle;
  // Only the friendly name is kept; other property ids succeed without storing anything.
  if (propId == platform::cert::kFriendlyNamePropId) {
    const auto* chars = static_cast<const char16_t*>(data);
    // Size is in bytes, so it is halved to UTF-16 units and trailing NULs are stripped: 10 bytes
    // holding "abcd" plus NUL give "abcd".
    std::u16string name(chars, size / 2);
    while (!name.empty() && name.back() == u'\0') name.pop_back();
    it->second.friendlyName = name;
  }
  return err::kSuccess;
}

Error FakeCertStores::SetKeyProvInfoProperty(platform::CertContext context, std::uint32_t,
                                             const platform::KeyProvInfo& info) {
  if (Error e = faults.Take("SetKeyProvInfoProperty")) return e;
  auto it = contexts_.find(static_cast<std::uintptr_t>(context));
  if (it == contexts_.end()) return err::kInvalidHandle;
  it->second.hasKeyProvInfo = true;
  it->second.keyProvInfo = info;
  return err::kSuccess;
}

Error FakeCertStores::OpenSystemStore(std::uint32_t flags, const std::u16string& name, platform::CertStore& store) {
  store = platform::CertStore::None;
  if (Error e = faults.Take("OpenSystemStore")) return e;
  // Flags must be exactly one of the two locations; a combination or extra bit is invalid.
  if (flags != platform::cert::kSystemStoreCurrentUser && flags != platform::cert::kSystemStoreLocalMachine)
    return err::kInvalidParameter;
  const std::uintptr_t id = nextHandle_++;
  // A store is identified by location and lower-cased name, so "My" and "MY" share certificates.
  openStores_[id] = {flags, Lower(name)};
  store = static_cast<platform::CertStore>(id);
  return err::kSuccess;
}

Error FakeCertStores::AddEnhancedKeyUsageIdentifier(platform::CertContext context, const std::string& oid) {
  if (Error e = faults.Take("AddEnhancedKeyUsageIdentifier")) return e;
  auto it = contexts_.find(static_cast<std::uintptr_t>(context));
  if (it == contexts_.end()) return err::kInvalidHandle;
  auto& usages = it->second.usages;
  // A repeated OID is ignored, so the list keeps first-insertion order without duplicates.
  if (std::find(usages.begin(), usages.end(), oid) == usages.end()) usages.push_back(oid);
  return err::kSuccess;
}

Error FakeCertStores::AddCertificateContextToStore(platform::CertStore store, platform::CertContext context,
                                                   std::uint32_t disposition) {
  // The disposition is logged with the call, so tests can see replace versus add-new.
  if (Error e = faults.Take("AddCertificateContextToStore", std::to_string(disposition))) return e;
  auto s = openStores_.find(static_cast<std::uintptr_t>(store));
  auto c = contexts_.find(static_cast<std::uintptr_t>(context));
  if (s == openStores_.end() || c == contexts_.end()) return err::kInvalidHandle;
  // Machine stores refuse writes unless machineWritable is set.
  if (s->second.first == platform::cert::kSystemStoreLocalMachine && !machineWritable) return err::kEAccessDenied;
  auto& certs = stores_[s->second];
  // Certificates count as the same when their encoded bytes are equal, whatever their properties.
  auto same = std::find_if(certs.begin(), certs.end(), [&](const StoredCert& x) { return x.encoded == c->second.encoded; });
  // An existing match fails for AddNew and is overwritten with the context's current properties
  // for AddReplaceExisting; any other disposition is invalid whether or not a match exists.
  if (same != certs.end()) {
    if (disposition == platform::cert::kAddNew) return err::kCryptExists;
    if (disposition != platform::cert::kAddReplaceExisting) return err::kInvalidParameter;
    *same = c->second;
    return err::kSuccess;
  }
  if (disposition != platform::cert::kAddNew && disposition != platform::cert::kAddReplaceExisting)
    return err::kInvalidParameter;
  // The store holds a copy, so properties set on the context after this call reach the stored
  // certificate only if it is added again.
  certs.push_back(c->second);
  return err::kSuccess;
}

Error FakeCertStores::CloseStore(platform::CertStore store, std::uint32_t) {
  // The handle is dropped before the fault is consulted, so an injected failure still closes it.
  const bool known = openStores_.erase(static_cast<std::uintptr_t>(store)) != 0;
  if (Error e = faults.Take("CloseStore")) return e;
  return known ? err::kSuccess : err::kInvalidHandle;
}

Error FakeCertStores::FreeCertificateContext(platform::CertContext context) {
  // As with CloseStore, the context is gone even when a fault is returned.
  const bool known = contexts_.erase(static_cast<std::uintptr_t>(context)) != 0;
  if (Error e = faults.Take("FreeCertificateContext")) return e;
  return known ? err::kSuccess : err::kInvalidHandle;
}

const std::vector<FakeCertStores::StoredCert>& FakeCertStores::Store(std::uint32_t flags, const std::u16string& name) {
  // operator[] creates an empty list for a store never written, so tests can read any store
  // without checking first.
  return stores_[{flags, Lower(name)}];
}

namespace {
constexpr platform::HResult kHrFileNotFound = static_cast<platform::HResult>(0x80070002);
constexpr platform::HResult kHrInvalidArg = static_cast<platform::HResult>(0x80070057);
constexpr Error kNotOwner = 288;               // ERROR_NOT_OWNER
constexpr Error kResourceTypeNotFound = 1813;  // ERROR_RESOURCE_TYPE_NOT_FOUND
}  // namespace

FakeShellFolders::FakeShellFolders() {
  using platform::KnownFolder;
  namespace shell = platform::shell;
  // Default answers; a test can change or blank an entry, and a blank path makes the lookup fail
  // with file-not-found.
  knownFolders = {
      {KnownFolder::LocalAppDataLow, u"C:\\Users\\test\\AppData\\LocalLow"},
      {KnownFolder::LocalAppData, u"C:\\Users\\test\\AppData\\Local"},
      {KnownFolder::RoamingAppData, u"C:\\Users\\test\\AppData\\Roaming"},
      {KnownFolder::ProgramData, u"C:\\ProgramData"},
      {KnownFolder::ProgramFilesX86, u"C:\\Program Files (x86)"},
  };
  csidlFolders = {
      {shell::kCsidlAppData, "C:\\Users\\test\\AppData\\Roaming"},
      {shell::kCsidlLocalAppData, "C:\\Users\\test\\AppData\\Local"},
      {shell::kCsidlCommonAppData, "C:\\ProgramData"},
      {shell::kCsidlProgramFilesX86, "C:\\Program Files (x86)"},
  };
}

// Also the fault detail for GetKnownFolderPath, so a plan on "GetKnownFolderPath:ProgramData"
// targets one folder.
const char* FakeShellFolders::Name(platform::KnownFolder folder) {
  switch (folder) {
    case platform::KnownFolder::LocalAppDataLow: return "LocalAppDataLow";
    case platform::KnownFolder::LocalAppData: return "LocalAppData";
    case platform::KnownFolder::RoamingAppData: return "RoamingAppData";
    case platform::KnownFolder::ProgramData: return "ProgramData";
    case platform::KnownFolder::ProgramFilesX86: return "ProgramFilesX86";
  }
  return "?";
}

platform::HResult FakeShellFolders::GetFolderPathA(int csidl, std::uint32_t, std::string& path) {
  path.clear();
  lastCsidl = csidl;
  // The create flag is stripped for the lookup and the fault detail, but lastCsidl keeps the raw
  // value so tests can check whether it was passed.
  const int folder = csidl & ~platform::shell::kCsidlFlagCreate;
  if (Error e = faults.Take("GetFolderPathA", std::to_string(folder))) return static_cast<platform::HResult>(e);
  auto it = csidlFolders.find(folder);
  // Unknown folders answer invalid-argument and blanked ones file-not-found; 0 is success.
  if (it == csidlFolders.end()) return kHrInvalidArg;
  if (it->second.empty()) return kHrFileNotFound;
  path = it->second;
  return 0;
}

platform::HResult FakeShellFolders::GetKnownFolderPath(platform::KnownFolder folder, std::uint32_t flags,
                                                       std::u16string& path) {
  path.clear();
  // Flags are only recorded for tests; they do not change the answer.
  lastKnownFolderFlags = flags;
  if (Error e = faults.Take("GetKnownFolderPath", Name(folder))) return static_cast<platform::HResult>(e);
  auto it = knownFolders.find(folder);
  if (it == knownFolders.end() || it->second.empty()) return kHrFileNotFound;
  path = it->second;
  return 0;
}

Error FakeNamedMutexes::CreateMutex(const std::string& name, bool restricted, platform::MutexHandle& mutex) {
  mutex = platform::MutexHandle::None;
  if (Error e = faults.Take("CreateMutex", name)) return e;
  // A mutex keeps the restricted flag from its first creation; later creations reuse that state
  // and ignore their own flag.
  if (!mutexes_.count(name)) mutexes_[name].restricted = restricted;
  // Every create or open yields a new handle, all sharing one mutex state by name.
  const std::uintptr_t id = nextHandle_++;
  handles_[id] = name;
  mutex = static_cast<platform::MutexHandle>(id);
  return err::kSuccess;
}

Error FakeNamedMutexes::OpenMutex(const std::string& name, platform::MutexHandle& mutex) {
  mutex = platform::MutexHandle::None;
  if (Error e = faults.Take("OpenMutex", name)) return e;
  // Opening needs an earlier CreateMutex of the same name; names compare exactly, without case
  // folding.
  if (!mutexes_.count(name)) return err::kFileNotFound;
  const std::uintptr_t id = nextHandle_++;
  handles_[id] = name;
  mutex = static_cast<platform::MutexHandle>(id);
  return err::kSuccess;
}

std::uint32_t FakeNamedMutexes::Wait(platform::MutexHandle mutex, std::uint32_t milliseconds, Error& error) {
  error = err::kSuccess;
  // The timeout is logged before anything else, even for calls that then fail.
  waitTimeouts.push_back(milliseconds);
  const auto id = static_cast<std::uintptr_t>(mutex);
  auto h = handles_.find(id);
  if (Error e = faults.Take("Wait", h == handles_.end() ? std::string() : h->second)) {
    error = e;
    return platform::wait::kFailed;
  }
  std::uint32_t answer = platform::wait::kObject0;
  const bool scripted = !waitAnswers.empty();
  // Scripted answers are used in order. A scripted failure reports waitError, and any answer other
  // than signaled or abandoned is returned without touching ownership.
  if (scripted) {
    answer = waitAnswers.front();
    waitAnswers.pop_front();
    if (answer == platform::wait::kFailed) error = waitError;
    if (answer != platform::wait::kObject0 && answer != platform::wait::kAbandoned) return answer;
  }
  if (h == handles_.end()) {
    if (scripted) return answer;  // a scripted success needs no real mutex
    error = err::kInvalidHandle;
    return platform::wait::kFailed;
  }
  Mutex& m = mutexes_[h->second];
  // Ownership is per handle, and the same handle may wait again to nest. Another handle's hold
  // makes an unscripted wait time out at once, whatever milliseconds says; a scripted acquire
  // takes the mutex over and restarts its count.
  if (m.owner != 0 && m.owner != id) {
    if (!scripted) return platform::wait::kTimeout;
    m.count = 0;  // the script hands the mutex over
  }
  m.owner = id;
  ++m.count;
  return answer;
}

Error FakeNamedMutexes::Release(platform::MutexHandle mutex) {
  const auto id = static_cast<std::uintptr_t>(mutex);
  auto h = handles_.find(id);
  if (Error e = faults.Take("Release", h == handles_.end() ? std::string() : h->second)) return e;
  if (h == handles_.end()) return err::kInvalidHandle;
  Mutex& m = mutexes_[h->second];
  // Only the owning handle may release, once per successful wait, and the mutex is free when the
  // count reaches zero: two waits then two releases free it, and a third release answers
  // not-owner.
  if (m.owner != id || m.count == 0) return kNotOwner;
  if (--m.count == 0) m.owner = 0;
  return err::kSuccess;
}

bool FakeNamedMutexes::Restricted(const std::string& name) const {
  auto it = mutexes_.find(name);
  return it != mutexes_.end() && it->second.restricted;
}

int FakeNamedMutexes::HeldCount(const std::string& name) const {
  auto it = mutexes_.find(name);
  // Unknown names count 0; otherwise this is the number of nested acquisitions by the current
  // owner.
  return it == mutexes_.end() ? 0 : it->second.count;
}

namespace {
bool ParseVersionText(const std::string& textIn, std::uint32_t& ms, std::uint32_t& ls) {
  unsigned parts[4] = {};
  char end = '\0';
  if (std::sscanf(textIn.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) != 4) return false;
  ms = (parts[0] << 16) | (parts[1] & 0xFFFF);
  ls = (parts[2] << 16) | (parts[3] & 0xFFFF);
  return true;
}
}  // namespace

void FakeSystemFacts::SetFileVersion(const std::string& path, const platform::FixedFileInfo& info) {
  // Keyed by the normalized path, so later lookups by wide path ignore case and slash direction.
  versions_[NormalizePath(path)] = info;
}

void FakeSystemFacts::SetFileVersion(const std::string& path, const std::string& fileVersion,
                                     const std::string& productVersion) {
  platform::FixedFileInfo info;
  info.signature = 0xFEEF04BD;
  // An empty product version reuses the file version; bad text in either throws before anything is
  // stored.
  if (!ParseVersionText(fileVersion, info.fileVersionMS, info.fileVersionLS) ||
      !ParseVersionText(productVersion.empty() ? fileVersion : productVersion, info.productVersionMS,
                        info.productVersionLS)) {
    throw std::invalid_argument("FakeSystemFacts::SetFileVersion: not a.b.c.d: " + fileVersion + " " + productVersion);
  }
  SetFileVersion(path, info);
}

Error FakeSystemFacts::RtlGetVersion(platform::OsVersion& version) {
  if (Error e = faults.Take("RtlGetVersion")) return e;
  version = osVersion;
  return err::kSuccess;
}

int FakeSystemFacts::GetSystemMetrics(int index) {
  // Logged straight into calls without a fault check, so this query cannot fail; unset indexes
  // answer 0.
  faults.calls.push_back("GetSystemMetrics:" + std::to_string(index));
  auto it = metrics.find(index);
  return it == metrics.end() ? 0 : it->second;
}

int FakeSystemFacts::VerifySuite(std::uint16_t suiteMask) {
  faults.calls.push_back("VerifySuite:" + std::to_string(suiteMask));
  // Answers 1 only when every mask bit is set in suites, so a zero mask always answers 1.
  return (suites & suiteMask) == suiteMask ? 1 : 0;
}

Error FakeSystemFacts::CurrentSessionId(std::uint32_t& id) {
  if (Error e = faults.Take("CurrentSessionId")) return e;
  id = sessionId;
  return err::kSuccess;
}

// The block is the FixedFileInfo's bytes behind a tag, so that QueryFixedFileInfo
// can tell a block of this fake from anything else.
namespace {
constexpr char kBlockTag[] = "FAKEVERS";
constexpr std::size_t kTagSize = sizeof kBlockTag - 1;
// The tag without its NUL plus one raw FixedFileInfo.
constexpr std::uint32_t kFakeBlockSize = static_cast<std::uint32_t>(kTagSize + sizeof(platform::FixedFileInfo));
}  // namespace

Error FakeSystemFacts::GetFileVersionInfoSize(const std::u16string& file, std::uint32_t& size) {
  size = 0;
  const std::string narrow = text::WideToAnsi(file);
  if (Error e = faults.Take("GetFileVersionInfoSize", narrow)) return e;
  // The fault detail is the narrowed path, so a plan can target one file; unregistered files
  // answer resource-type-not-found with size 0.
  if (!versions_.count(NormalizePath(narrow))) return kResourceTypeNotFound;
  size = kFakeBlockSize;
  return err::kSuccess;
}

Error FakeSystemFacts::GetFileVersionInfo(const std::u16string& file, std::uint32_t size,
                                          std::vector<std::uint8_t>& block) {
  block.clear();
  const std::string narrow = text::WideToAnsi(file);
  if (Error e = faults.Take("GetFileVersionInfo", narrow)) return e;
  auto it = versions_.find(NormalizePath(narrow));
  if (it == versions_.end()) return kResourceTypeNotFound;
  // Smaller buffers fail; larger ones succeed with the extra bytes zeroed.
  if (size < kFakeBlockSize) return err::kInsufficientBuffer;
  block.assign(size, 0);
  std::memcpy(block.data(), kBlockTag, kTagSize);
  std::memcpy(block.data() + kTagSize, &it->second, sizeof it->second);
  return err::kSuccess;
}

Error FakeSystemFacts::QueryFixedFileInfo(const std::vector<std::uint8_t>& block, platform::FixedFileInfo& info) {
  info = platform::FixedFileInfo();
  if (Error e = faults.Take("QueryFixedFileInfo")) return e;
  // A short or untagged block answers as though the file had no version resource, with info left
  // zeroed.
  if (block.size() < kFakeBlockSize || std::memcmp(block.data(), kBlockTag, kTagSize) != 0)
    return kResourceTypeNotFound;
  std::memcpy(&info, block.data() + kTagSize, sizeof info);
  return err::kSuccess;
}

namespace {
// Lower-cases and trims backslashes at both ends to form the map key; a name of only backslashes
// maps to the empty root key.
std::string RegistryKeyName(const std::string& path) {
  std::string out;
  for (char c : path) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto first = out.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('\\');
  return out.substr(first, last - first + 1);
}

// Trims the same backslashes but keeps case, for the sub-key names EnumKey reports.
std::string Trimmed(const std::string& path) {
  const auto first = path.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  return path.substr(first, path.find_last_not_of('\\') - first + 1);
}
}  // namespace

void FakeRegistry::AddKey(const std::string& key) {
  const std::string given = Trimmed(key);
  const std::string name = RegistryKeyName(given);
  // The root always exists once any key is added, so opening an empty sub-key name then succeeds.
  keys_[""];  // HKEY_LOCAL_MACHINE itself
  if (name.empty() || keys_.count(name)) return;
  const auto sep = given.rfind('\\');
  const std::string parent = sep == std::string::npos ? std::string() : given.substr(0, sep);
  // Adds ancestors first, then appends this level's own-case name to its parent's list, so EnumKey
  // reports sub-keys in the order first added: "Software\Foo" lists "Software" under the root and
  // "Foo" under "software".
  AddKey(parent);
  keys_[RegistryKeyName(parent)].subKeys.push_back(given.substr(sep == std::string::npos ? 0 : sep + 1));
  keys_[name];
}

void FakeRegistry::SetValue(const std::string& key, const std::string& name, std::uint32_t type,
                            std::vector<std::uint8_t> data) {
  AddKey(key);
  // Value names fold to lower case too; setting a value again replaces its type and data.
  keys_[RegistryKeyName(key)].values[RegistryKeyName(name)] = {type, std::move(data)};
}

void FakeRegistry::SetString(const std::string& key, const std::string& name, const std::string& value) {
  std::vector<std::uint8_t> data(value.begin(), value.end());
  // The terminating NUL is part of the stored data, so "ab" is three bytes.
  data.push_back(0);
  SetValue(key, name, platform::reg::kTypeSz, std::move(data));
}

void FakeRegistry::SetDword(const std::string& key, const std::string& name, std::uint32_t value) {
  // Example: 0x12345678 is stored as the bytes 78 56 34 12.
  std::vector<std::uint8_t> data(4);
  for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));  // little-endian, as REG_DWORD
  SetValue(key, name, platform::reg::kTypeDword, std::move(data));
}

Error FakeRegistry::OpenLocalMachineKey(const std::string& subKey, std::uint32_t access, platform::RegKey& key) {
  key = platform::RegKey::None;
  // Requested access is recorded before the fault check and never restricts later calls.
  accessSeen.push_back(access);
  if (Error e = faults.Take("OpenLocalMachineKey", subKey)) return e;
  const std::string name = RegistryKeyName(subKey);
  // An empty name opens the root; each open makes a new handle.
  if (!name.empty() && !keys_.count(name)) return err::kFileNotFound;
  const std::uintptr_t id = nextHandle_++;
  open_[id] = name;
  key = static_cast<platform::RegKey>(id);
  return err::kSuccess;
}

Error FakeRegistry::QueryValue(platform::RegKey key, const std::string& valueName, std::uint32_t& type, void* data,
                               std::uint32_t& size) {
  if (Error e = faults.Take("QueryValue", valueName)) return e;
  auto k = open_.find(static_cast<std::uintptr_t>(key));
  if (k == open_.end()) return err::kInvalidHandle;
  const Key& stored = keys_[k->second];
  auto v = stored.values.find(RegistryKeyName(valueName));
  if (v == stored.values.end()) return err::kFileNotFound;
  const auto needed = static_cast<std::uint32_t>(v->second.data.size());
  type = v->second.type;
  if (data == nullptr) {  // a size query
    size = needed;
    return err::kSuccess;
  }
  // A short buffer answers more-data with the needed size and the type set, but nothing copied.
  if (size < needed) {
    size = needed;
    return platform::reg::kMoreData;
  }
  if (needed != 0) std::memcpy(data, v->second.data.data(), needed);
  size = needed;
  return err::kSuccess;
}

Error FakeRegistry::QuerySubKeyCount(platform::RegKey key, std::uint32_t& count) {
  if (Error e = faults.Take("QuerySubKeyCount")) return e;
  auto k = open_.find(static_cast<std::uintptr_t>(key));
  if (k == open_.end()) return err::kInvalidHandle;
  count = static_cast<std::uint32_t>(keys_[k->second].subKeys.size());
  return err::kSuccess;
}

Error FakeRegistry::EnumKey(platform::RegKey key, std::uint32_t index, std::uint32_t capacity, std::string& name) {
  if (Error e = faults.Take("EnumKey", std::to_string(index))) return e;
  auto k = open_.find(static_cast<std::uintptr_t>(key));
  if (k == open_.end()) return err::kInvalidHandle;
  const auto& subKeys = keys_[k->second].subKeys;
  if (index >= subKeys.size()) return err::kNoMoreItems;
  // The capacity must leave room for a terminating NUL: "Foo" needs 4, so a capacity of 3 answers
  // more-data.
  if (subKeys[index].size() + 1 > capacity) return platform::reg::kMoreData;
  name = subKeys[index];
  return err::kSuccess;
}

Error FakeRegistry::CloseKey(platform::RegKey key) {
  // As with CloseStore, the handle is dropped even when a fault is then returned.
  const bool known = open_.erase(static_cast<std::uintptr_t>(key)) != 0;
  if (Error e = faults.Take("CloseKey")) return e;
  return known ? err::kSuccess : err::kInvalidHandle;
}

}  // namespace testsupport
