#include "Fakes.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace testsupport {

namespace err = platform::err;

void Faults::Fail(const std::string& op, Error error, int times) { plans_[op] = {error, times}; }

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

std::string NormalizePath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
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
  if (Error e = faults.Take("Access", path)) return static_cast<int>(e);
  return entries_.count(NormalizePath(path)) ? platform::crt::kOk : platform::crt::kENOENT;
}

Error FakeFileSystem::FindFirst(const std::string& pattern, platform::FindHandle& handle, platform::FindData& first) {
  handle = platform::FindHandle::None;
  if (Error e = faults.Take("FindFirst", pattern)) return e;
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
  handle = static_cast<platform::FindHandle>(nextHandle_++);
  searches_[static_cast<std::uintptr_t>(handle)] = std::move(found);
  return err::kSuccess;
}

Error FakeFileSystem::FindNext(platform::FindHandle handle, platform::FindData& next) {
  if (Error e = faults.Take("FindNext")) return e;
  auto it = searches_.find(static_cast<std::uintptr_t>(handle));
  if (it == searches_.end()) return err::kInvalidHandle;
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
  if (it == entries_.end()) return entries_.count(ParentOf(NormalizePath(path))) ? err::kFileNotFound : err::kPathNotFound;
  if (it->second.isDirectory) return err::kAccessDenied;
  const auto& bytes = it->second.content;
  content.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(maxBytes, bytes.size())));
  return err::kSuccess;
}

void FakeModules::AddLibrary(const std::string& path, std::map<std::string, void*> exports) {
  libraries_.push_back({NormalizePath(path), std::move(exports)});
}

Error FakeModules::GetModuleFileName(platform::ModuleHandle module, std::string& path) {
  if (Error e = faults.Take("GetModuleFileName")) return e;
  if (module == platform::ModuleHandle::None) {
    path = executablePath;
    return err::kSuccess;
  }
  const auto index = static_cast<std::size_t>(module) - 1;
  if (!loaded_.count(index)) return err::kModNotFound;
  path = libraries_[index].path;
  return err::kSuccess;
}

Error FakeModules::LoadLibrary(const std::string& fullPath, platform::ModuleHandle& module) {
  if (Error e = faults.Take("LoadLibrary", fullPath)) return e;
  const std::string key = NormalizePath(fullPath);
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
  return (style & 0xF) == platform::mb::kYesNo ? platform::mb::kIdNo : platform::mb::kIdOk;
}

Error FakeProcessToken::OpenProcessToken(std::uint32_t, platform::TokenHandle& token) {
  if (Error e = faults.Take("OpenProcessToken")) return e;
  token = static_cast<platform::TokenHandle>(0x44);
  ++openTokens;
  return err::kSuccess;
}

Error FakeProcessToken::GetTokenElevation(platform::TokenHandle token, std::uint32_t& isElevated) {
  if (Error e = faults.Take("GetTokenElevation")) return e;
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

std::int64_t FakeSystemInfo::PreciseFileTime() {
  const std::int64_t now = fileTime;
  fileTime += stepPerCall;
  return now;
}

namespace {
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
  if (data[0] != 0x30) return err::kCryptAsn1BadTag;
  StoredCert cert;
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
  if (propId == platform::cert::kFriendlyNamePropId) {
    const auto* chars = static_cast<const char16_t*>(data);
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
  if (flags != platform::cert::kSystemStoreCurrentUser && flags != platform::cert::kSystemStoreLocalMachine)
    return err::kInvalidParameter;
  const std::uintptr_t id = nextHandle_++;
  openStores_[id] = {flags, Lower(name)};
  store = static_cast<platform::CertStore>(id);
  return err::kSuccess;
}

Error FakeCertStores::AddEnhancedKeyUsageIdentifier(platform::CertContext context, const std::string& oid) {
  if (Error e = faults.Take("AddEnhancedKeyUsageIdentifier")) return e;
  auto it = contexts_.find(static_cast<std::uintptr_t>(context));
  if (it == contexts_.end()) return err::kInvalidHandle;
  auto& usages = it->second.usages;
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
  if (s->second.first == platform::cert::kSystemStoreLocalMachine && !machineWritable) return err::kEAccessDenied;
  auto& certs = stores_[s->second];
  auto same = std::find_if(certs.begin(), certs.end(), [&](const StoredCert& x) { return x.encoded == c->second.encoded; });
  if (same != certs.end()) {
    if (disposition == platform::cert::kAddNew) return err::kCryptExists;
    if (disposition != platform::cert::kAddReplaceExisting) return err::kInvalidParameter;
    *same = c->second;
    return err::kSuccess;
  }
  if (disposition != platform::cert::kAddNew && disposition != platform::cert::kAddReplaceExisting)
    return err::kInvalidParameter;
  certs.push_back(c->second);
  return err::kSuccess;
}

Error FakeCertStores::CloseStore(platform::CertStore store, std::uint32_t) {
  const bool known = openStores_.erase(static_cast<std::uintptr_t>(store)) != 0;
  if (Error e = faults.Take("CloseStore")) return e;
  return known ? err::kSuccess : err::kInvalidHandle;
}

Error FakeCertStores::FreeCertificateContext(platform::CertContext context) {
  const bool known = contexts_.erase(static_cast<std::uintptr_t>(context)) != 0;
  if (Error e = faults.Take("FreeCertificateContext")) return e;
  return known ? err::kSuccess : err::kInvalidHandle;
}

const std::vector<FakeCertStores::StoredCert>& FakeCertStores::Store(std::uint32_t flags, const std::u16string& name) {
  return stores_[{flags, Lower(name)}];
}

}  // namespace testsupport
