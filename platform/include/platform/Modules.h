// Loaded modules: the program's own file, run-time libraries and their entry points.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"
#include "platform/Ports.h"

namespace platform {

// A module handle; None stands for the process executable where Windows takes NULL.
enum class ModuleHandle : std::uintptr_t { None = 0 };

class Modules {
 public:
  virtual ~Modules() = default;

  // GetModuleFileNameA: full path of a loaded module (None: the executable).
  virtual Error GetModuleFileName(ModuleHandle module, std::string& path) = 0;
  // GetModuleFileNameW: the same in UTF-16.
  virtual Error GetModuleFileNameW(ModuleHandle module, std::u16string& path) = 0;
  // The module that holds the calling code (for a program: the executable).
  virtual ModuleHandle ThisModule() = 0;
  // LoadLibraryA with a full path. Libraries are never unloaded by this system.
  virtual Error LoadLibrary(const std::string& fullPath, ModuleHandle& module) = 0;
  // LoadLibraryW with a full path; otherwise as LoadLibrary.
  virtual Error LoadLibraryW(const std::u16string& fullPath, ModuleHandle& module) = 0;
  // GetProcAddress by name; err::kProcNotFound when the export is missing.
  virtual Error GetProcAddress(ModuleHandle module, const char* name, void*& address) = 0;
};

template <>
Modules& DefaultPort<Modules>();

}  // namespace platform
