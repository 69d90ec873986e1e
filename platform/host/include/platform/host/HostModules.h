// Modules of the host process: the executable and shared libraries loaded with
// dlopen. A ModuleHandle is the dlopen handle of a library this adapter handed
// out; None stands for the executable.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "platform/Modules.h"
#include "platform/host/Machine.h"

namespace platform::host {

class HostModules final : public Modules {
 public:
  explicit HostModules(const Machine& machine) : machine_(machine) {}

  Error GetModuleFileName(ModuleHandle module, std::string& path) override;
  Error GetModuleFileNameW(ModuleHandle module, std::u16string& path) override;
  ModuleHandle ThisModule() override;
  // Unknown handles (never handed out here) answer err::kModNotFound.
  Error LoadLibrary(const std::string& fullPath, ModuleHandle& module) override;
  Error LoadLibraryW(const std::u16string& fullPath, ModuleHandle& module) override;
  Error GetProcAddress(ModuleHandle module, const char* name, void*& address) override;

 private:
  Error LoadHostFile(bool empty, const std::filesystem::path& host, ModuleHandle& module);
  bool Known(ModuleHandle module);
  ModuleHandle Remember(void* dl);

  const Machine& machine_;
  std::mutex mutex_;
  std::set<std::uintptr_t> handles_;
};

}  // namespace platform::host
