// In-memory fakes of every port. Each call can be made to fail with a chosen error:
//
//   fakeFiles.faults.Fail("FindFirst", platform::err::kAccessDenied);
//   fakeFiles.faults.Fail("ReadFileHead:C:\\pkg\\Root\\b.der", 5, 1);  // one call, one path
//
// and each fake logs its calls in order (faults.calls).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/CertStores.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/Mutexes.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/ShellFolders.h"
#include "platform/System.h"
#include "platform/SystemFacts.h"

namespace testsupport {

using platform::Error;

class Faults {
 public:
  // The next `times` calls of `op` fail with `error`; times < 0: every call.
  // `op` may carry a detail after a colon (usually a path) to hit one call only.
  void Fail(const std::string& op, Error error, int times = -1);
  // The planned failure for this call (0 for none), consuming one use. The
  // detailed plan "op:detail" wins over the plain "op".
  Error Take(const std::string& op, const std::string& detail = std::string());
  std::vector<std::string> calls;

 private:
  struct Plan {
    Error error;
    int times;
  };
  std::map<std::string, Plan> plans_;
};

// Lower-cased, forward slashes turned into backslashes, no trailing backslash.
std::string NormalizePath(const std::string& path);

class FakeFileSystem : public platform::FileSystem {
 public:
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

  int openSearches() const { return static_cast<int>(searches_.size()); }
  Faults faults;

 private:
  struct Entry {
    std::string name;  // as given
    bool isDirectory;
    std::vector<std::uint8_t> content;
  };
  // Whether the directory that would hold `normalized` exists.
  bool ParentExists(const std::string& normalized) const;
  std::map<std::string, Entry> entries_;  // by normalized full path
  std::map<std::uintptr_t, std::deque<platform::FindData>> searches_;
  std::uintptr_t nextHandle_ = 1;
};

class FakeModules : public platform::Modules {
 public:
  std::string executablePath = "C:\\Program Files\\Test\\program.exe";
  // A library that LoadLibrary finds at `path`, with its exports.
  void AddLibrary(const std::string& path, std::map<std::string, void*> exports);

  Error GetModuleFileName(platform::ModuleHandle module, std::string& path) override;
  platform::ModuleHandle ThisModule() override { return platform::ModuleHandle::None; }
  Error LoadLibrary(const std::string& fullPath, platform::ModuleHandle& module) override;
  Error GetProcAddress(platform::ModuleHandle module, const char* name, void*& address) override;

  Faults faults;

 private:
  struct Library {
    std::string path;
    std::map<std::string, void*> exports;
  };
  std::vector<Library> libraries_;  // handle = index + 1
  std::set<std::size_t> loaded_;
};

class FakeDialogs : public platform::Dialogs {
 public:
  struct Box {
    std::string text;
    std::string caption;
    std::uint32_t style;
  };
  // Answers given in turn; without one, Yes/No boxes answer No and others OK.
  std::deque<int> answers;
  std::vector<Box> shown;

  int MessageBoxA(const std::string& text, const std::string& caption, std::uint32_t style) override;
};

class FakeProcessToken : public platform::ProcessToken {
 public:
  std::uint32_t elevated = 1;
  Error OpenProcessToken(std::uint32_t access, platform::TokenHandle& token) override;
  Error GetTokenElevation(platform::TokenHandle token, std::uint32_t& isElevated) override;
  Error CloseToken(platform::TokenHandle token) override;
  int openTokens = 0;
  Faults faults;
};

class FakeSystemInfo : public platform::SystemInfo {
 public:
  std::int64_t fileTime = platform::kFileTimeUnixEpoch + 17000000000000000LL;
  platform::LocalTime localTime{9, 5, 7, 42};
  std::uint16_t langId = 0x0409;
  // Added to fileTime after each PreciseFileTime call, to make time pass.
  std::int64_t stepPerCall = 0;

  std::int64_t PreciseFileTime() override;
  platform::LocalTime GetLocalTime() override { return localTime; }
  std::uint16_t GetSystemDefaultLangID() override { return langId; }
};

// Certificate stores in memory. "Valid" encoded certificates are byte strings that
// begin with 0x30 (a DER SEQUENCE) and have at least two bytes; the bytes are the
// certificate's identity.
class FakeCertStores : public platform::CertStores {
 public:
  struct StoredCert {
    std::vector<std::uint8_t> encoded;
    std::u16string friendlyName;
    bool hasKeyProvInfo = false;
    platform::KeyProvInfo keyProvInfo;
    std::vector<std::string> usages;
  };
  // Whether adds to a local-machine store are allowed (a limited user may not).
  bool machineWritable = true;

  Error CreateCertificateContext(std::uint32_t encoding, const std::uint8_t* data, std::size_t size,
                                 platform::CertContext& context) override;
  Error SetBlobProperty(platform::CertContext context, std::uint32_t propId, std::uint32_t flags, const void* data,
                        std::size_t size) override;
  Error SetKeyProvInfoProperty(platform::CertContext context, std::uint32_t flags,
                               const platform::KeyProvInfo& info) override;
  Error OpenSystemStore(std::uint32_t flags, const std::u16string& name, platform::CertStore& store) override;
  Error AddEnhancedKeyUsageIdentifier(platform::CertContext context, const std::string& oid) override;
  Error AddCertificateContextToStore(platform::CertStore store, platform::CertContext context,
                                     std::uint32_t disposition) override;
  Error CloseStore(platform::CertStore store, std::uint32_t flags) override;
  Error FreeCertificateContext(platform::CertContext context) override;

  // Contents of one store: flags (machine/user) and name.
  const std::vector<StoredCert>& Store(std::uint32_t flags, const std::u16string& name);
  int openContexts() const { return static_cast<int>(contexts_.size()); }
  int openStores() const { return static_cast<int>(openStores_.size()); }
  Faults faults;

 private:
  std::map<std::uintptr_t, StoredCert> contexts_;
  std::map<std::uintptr_t, std::pair<std::uint32_t, std::u16string>> openStores_;
  std::map<std::pair<std::uint32_t, std::u16string>, std::vector<StoredCert>> stores_;
  std::uintptr_t nextHandle_ = 0x100;
};

// Shell folders at settable paths. A folder without a path answers
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (as a missing folder does), a CSIDL
// the fake does not know E_INVALIDARG. Failures are planned as HRESULTs:
//
//   shell.faults.Fail("GetKnownFolderPath:LocalAppDataLow", 0x80070005);
//   shell.faults.Fail("GetFolderPathA:" + std::to_string(platform::shell::kCsidlAppData), 0x80004005);
//
// (the CSIDL in the detail without kCsidlFlagCreate). The flags of the last call
// are kept: the CSIDL as given, the known-folder flags.
class FakeShellFolders : public platform::ShellFolders {
 public:
  FakeShellFolders();
  std::map<platform::KnownFolder, std::u16string> knownFolders;
  std::map<int, std::string> csidlFolders;  // by CSIDL without kCsidlFlagCreate
  int lastCsidl = 0;
  std::uint32_t lastKnownFolderFlags = 0;

  platform::HResult GetFolderPathA(int csidl, std::uint32_t flags, std::string& path) override;
  platform::HResult GetKnownFolderPath(platform::KnownFolder folder, std::uint32_t flags, std::u16string& path) override;

  static const char* Name(platform::KnownFolder folder);
  Faults faults;
};

// Named mutexes in memory, owned per handle (the fake has no threads to wait
// for): Wait on a mutex another handle owns answers kTimeout at once. Scripted
// answers come first: each Wait takes the front of `waitAnswers`, owning the
// mutex for kObject0 and kAbandoned and answering `waitError` with kFailed.
class FakeNamedMutexes : public platform::NamedMutexes {
 public:
  std::deque<std::uint32_t> waitAnswers;
  Error waitError = platform::err::kInvalidHandle;

  Error CreateMutex(const std::string& name, bool restricted, platform::MutexHandle& mutex) override;
  Error OpenMutex(const std::string& name, platform::MutexHandle& mutex) override;
  std::uint32_t Wait(platform::MutexHandle mutex, std::uint32_t milliseconds, Error& error) override;
  Error Release(platform::MutexHandle mutex) override;

  bool Exists(const std::string& name) const { return mutexes_.count(name) != 0; }
  // Whether the first CreateMutex of the name asked for the restricted DACL.
  bool Restricted(const std::string& name) const;
  // How often the mutex is owned at the moment (0: free).
  int HeldCount(const std::string& name) const;
  std::vector<std::uint32_t> waitTimeouts;  // the milliseconds of every Wait, in order
  Faults faults;

 private:
  struct Mutex {
    bool restricted = false;
    std::uintptr_t owner = 0;  // handle, 0 for none
    int count = 0;
  };
  std::map<std::string, Mutex> mutexes_;         // names are case-sensitive, as on Windows
  std::map<std::uintptr_t, std::string> handles_;
  std::uintptr_t nextHandle_ = 0x200;
};

// Facts with settable answers; debug output is recorded.
class FakeSystemFacts : public platform::SystemFacts {
 public:
  platform::OsVersion osVersion{10, 0, 19045, 2, 0, 1};  // Windows 10 22H2 workstation
  std::map<int, int> metrics;                            // GetSystemMetrics; 0 for the rest
  std::uint16_t suites = 0;                              // VerifySuite: 1 when all bits of the mask are here
  std::uint32_t sessionId = 1;
  std::uint32_t processId = 4242, threadId = 4343;
  std::vector<std::string> debugStrings;

  // The version resource of a file (path compared like NormalizePath); files
  // without one answer ERROR_RESOURCE_TYPE_NOT_FOUND (1813).
  void SetFileVersion(const std::string& path, const platform::FixedFileInfo& info);
  // The same with versions "a.b.c.d" (product version = file version when empty).
  void SetFileVersion(const std::string& path, const std::string& fileVersion, const std::string& productVersion = "");

  Error RtlGetVersion(platform::OsVersion& version) override;
  int GetSystemMetrics(int index) override;
  int VerifySuite(std::uint16_t suiteMask) override;
  Error CurrentSessionId(std::uint32_t& id) override;
  std::uint32_t CurrentProcessId() override { return processId; }
  std::uint32_t CurrentThreadId() override { return threadId; }
  Error GetFileVersionInfoSize(const std::u16string& file, std::uint32_t& size) override;
  Error GetFileVersionInfo(const std::u16string& file, std::uint32_t size, std::vector<std::uint8_t>& block) override;
  Error QueryFixedFileInfo(const std::vector<std::uint8_t>& block, platform::FixedFileInfo& info) override;
  void OutputDebugString(const std::string& text) override { debugStrings.push_back(text); }

  Faults faults;

 private:
  std::map<std::string, platform::FixedFileInfo> versions_;
};

// The local machine's registry in memory. Keys are named as the core opens
// them (KEY_WOW64_32KEY changes nothing here: store a 32-bit view's key under
// its Wow6432Node path if the test wants that); key and value names are
// compared without case, subkeys enumerate in the order they were added.
class FakeRegistry : public platform::Registry {
 public:
  // Adds the key and its missing parents.
  void AddKey(const std::string& key);
  void SetValue(const std::string& key, const std::string& name, std::uint32_t type, std::vector<std::uint8_t> data);
  // REG_SZ, stored with its terminating zero.
  void SetString(const std::string& key, const std::string& name, const std::string& value);
  void SetDword(const std::string& key, const std::string& name, std::uint32_t value);

  Error OpenLocalMachineKey(const std::string& subKey, std::uint32_t access, platform::RegKey& key) override;
  Error QueryValue(platform::RegKey key, const std::string& valueName, std::uint32_t& type, void* data,
                   std::uint32_t& size) override;
  Error QuerySubKeyCount(platform::RegKey key, std::uint32_t& count) override;
  Error EnumKey(platform::RegKey key, std::uint32_t index, std::uint32_t capacity, std::string& name) override;
  Error CloseKey(platform::RegKey key) override;

  int openKeys() const { return static_cast<int>(open_.size()); }
  std::vector<std::uint32_t> accessSeen;  // the access mask of every open, in order
  Faults faults;

 private:
  struct Value {
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  struct Key {
    std::vector<std::string> subKeys;    // names as given, in the order added
    std::map<std::string, Value> values;  // by lower-cased name
  };
  std::map<std::string, Key> keys_;  // by lower-cased path, no leading or trailing '\'
  std::map<std::uintptr_t, std::string> open_;
  std::uintptr_t nextHandle_ = 0x300;
};

}  // namespace testsupport
