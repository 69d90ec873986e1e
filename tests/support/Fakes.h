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
#include "platform/Process.h"
#include "platform/System.h"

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

  int openSearches() const { return static_cast<int>(searches_.size()); }
  Faults faults;

 private:
  struct Entry {
    std::string name;  // as given
    bool isDirectory;
    std::vector<std::uint8_t> content;
  };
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

}  // namespace testsupport
