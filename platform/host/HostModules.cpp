/*
 * Maps Windows-style module calls onto the dynamic loader. Each library opened with dlopen is
 * handed out as a ModuleHandle equal to the dlopen handle's address, and that address is recorded
 * in a set under a mutex so later calls accept only handles this object produced.
 * ModuleHandle::None stands for the executable: its file comes from /proc/self/exe and its symbols
 * come from the global dlopen(nullptr) handle. Paths pass between Windows and host form through
 * machine_, so loading needs a usable machine and file names are reported in Windows form.
 */
#include "platform/host/HostModules.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "text/Text.h"

namespace fs = std::filesystem;

namespace platform::host {

namespace {
// Any function of this file tells dladdr which object the adapter lives in.
void Anchor() {}
}  // namespace

bool HostModules::Known(ModuleHandle module) {
  std::lock_guard<std::mutex> lock(mutex_);
  return handles_.count(static_cast<std::uintptr_t>(module)) != 0;
}

// The handle value is the dlopen pointer itself, so reopening an already loaded library gives the
// same id, and the set keeps one entry for it.
ModuleHandle HostModules::Remember(void* dl) {
  const auto id = reinterpret_cast<std::uintptr_t>(dl);
  std::lock_guard<std::mutex> lock(mutex_);
  handles_.insert(id);
  return static_cast<ModuleHandle>(id);
}

Error HostModules::GetModuleFileName(ModuleHandle module, std::string& path) {
  path.clear();
  fs::path host;
  // None asks for the running executable, whose own link-map entry has no usable name.
  if (module == ModuleHandle::None) {
    std::error_code ec;
    host = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return err::kModNotFound;
  } else {
    if (!Known(module)) return err::kModNotFound;
    link_map* map = nullptr;
    // The link map's l_name is the file the loader opened for this object; an empty name is
    // treated as not found.
    if (::dlinfo(reinterpret_cast<void*>(static_cast<std::uintptr_t>(module)), RTLD_DI_LINKMAP, &map) != 0 ||
        map == nullptr || map->l_name == nullptr || *map->l_name == '\0') {
      return err::kModNotFound;
    }
    host = map->l_name;
  }
  // The host path is reported in Windows form, so callers never see host paths.
  path = machine_.ToWindowsPath(host);
  return err::kSuccess;
}

Error HostModules::GetModuleFileNameW(ModuleHandle module, std::u16string& path) {
  path.clear();
  std::string narrow;
  // On failure the error passes through unchanged and path stays empty.
  if (Error e = GetModuleFileName(module, narrow)) return e;
  path = text::AnsiToWide(narrow);
  return err::kSuccess;
}

// Finds the object that contains this code. If that object is the executable it answers None,
// otherwise it returns a handle to the library that is already loaded.
ModuleHandle HostModules::ThisModule() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || info.dli_fname == nullptr) return ModuleHandle::None;
  // The executable's own entry in the link map has the empty name; dladdr
  // reports its file, so compare the load addresses instead.
  void* self = ::dlopen(nullptr, RTLD_NOW);
  link_map* exe = nullptr;
  if (self != nullptr && ::dlinfo(self, RTLD_DI_LINKMAP, &exe) == 0 && exe != nullptr &&
      reinterpret_cast<void*>(exe->l_addr) == info.dli_fbase) {
    return ModuleHandle::None;
  }
  // Non-PIE executables load at their link address (l_addr 0).
  if (exe != nullptr && exe->l_addr == 0) {
    std::error_code ec;
    if (fs::equivalent(fs::read_symlink("/proc/self/exe", ec), info.dli_fname, ec)) return ModuleHandle::None;
  }
  // RTLD_NOLOAD only returns a handle for an object that is already loaded, so this never maps a
  // new copy.
  void* dl = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  return dl == nullptr ? ModuleHandle::None : Remember(dl);
}

Error HostModules::LoadLibrary(const std::string& fullPath, ModuleHandle& module) {
  module = ModuleHandle::None;
  if (!machine_.usable()) return err::kPathNotFound;
  // Emptiness is passed on separately so that LoadHostFile refuses an empty name before any stat.
  return LoadHostFile(fullPath.empty(), machine_.ToHostPath(fullPath), module);
}

Error HostModules::LoadLibraryW(const std::u16string& fullPath, ModuleHandle& module) {
  module = ModuleHandle::None;
  if (!machine_.usable()) return err::kPathNotFound;
  return LoadHostFile(fullPath.empty(), machine_.ToHostPath(fullPath), module);
}

Error HostModules::LoadHostFile(bool empty, const fs::path& host, ModuleHandle& module) {
  struct stat st;
  // A stat that fails for lack of permission reports access denied; any other failure reports
  // module not found.
  if (empty || ::stat(host.c_str(), &st) != 0) {
    if (errno == EACCES) return err::kAccessDenied;
    return err::kModNotFound;
  }
  // dlopen takes a name without a slash as a search; a mapped relative path
  // must stay a path.
  const std::string file = host.is_absolute() ? host.string() : (fs::path(".") / host).string();
  // RTLD_LOCAL keeps this library's symbols out of the resolution of libraries loaded later.
  void* dl = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The file exists (stat passed), so a refusal by dlopen is reported as a bad format.
  if (dl == nullptr) return err::kBadExeFormat;
  module = Remember(dl);
  return err::kSuccess;
}

Error HostModules::GetProcAddress(ModuleHandle module, const char* name, void*& address) {
  address = nullptr;
  void* dl = nullptr;
  // None searches the program's global symbol scope rather than one library.
  if (module == ModuleHandle::None) {
    dl = ::dlopen(nullptr, RTLD_NOW);
  } else if (Known(module)) {
    dl = reinterpret_cast<void*>(static_cast<std::uintptr_t>(module));
  } else {
    return err::kModNotFound;
  }
  if (dl == nullptr) return err::kModNotFound;
  if (name == nullptr || *name == '\0') return err::kProcNotFound;
  ::dlerror();
  // The dlerror call just before this clears any earlier error state ahead of the lookup.
  void* found = ::dlsym(dl, name);
  // A symbol whose address is null cannot be told apart from a missing one here, so both report
  // not found.
  if (found == nullptr) return err::kProcNotFound;
  address = found;
  return err::kSuccess;
}

}  // namespace platform::host
