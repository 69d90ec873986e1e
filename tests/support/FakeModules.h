// The running program and the libraries LoadLibrary can find.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Faults.h"
#include "platform/Modules.h"

namespace testsupport {

using platform::Error;

class FakeModules : public platform::Modules {
 public:
  enum class Op {
    GetModuleFileName,
    GetModuleFileNameW,
    LoadLibrary,     // the full path as given
    LoadLibraryW,    // the full path, narrowed to the ANSI code page
    GetProcAddress,  // the export's name
  };
  friend const char* OpName(Op op);

  std::string executablePath = "C:\\Program Files\\Test\\program.exe";
  // A library that LoadLibrary finds at `path`, with its exports.
  void AddLibrary(const std::string& path, std::map<std::string, void*> exports);

  Error GetModuleFileName(platform::ModuleHandle module, std::string& path) override;
  // The narrow answer widened from the ANSI code page.
  Error GetModuleFileNameW(platform::ModuleHandle module, std::u16string& path) override;
  platform::ModuleHandle ThisModule() override { return platform::ModuleHandle::None; }
  Error LoadLibrary(const std::string& fullPath, platform::ModuleHandle& module) override;
  Error LoadLibraryW(const std::u16string& fullPath, platform::ModuleHandle& module) override;
  Error GetProcAddress(platform::ModuleHandle module, const char* name, void*& address) override;

  Faults<Op> faults;

 private:
  struct Library {
    std::string path;  // as added
    std::string key;   // platform::winrules::PathKey of the path
    std::map<std::string, void*> exports;
  };
  std::vector<Library> libraries_;  // handle = index + 1
  std::set<std::size_t> loaded_;
  Error Load(const std::string& fullPath, platform::ModuleHandle& module);
};

}  // namespace testsupport
