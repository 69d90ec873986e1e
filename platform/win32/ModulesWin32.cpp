// Modules over kernel32's loader functions (ANSI paths).
#include <windows.h>

#include "platform/Modules.h"

namespace platform {
namespace {

HMODULE ToHmodule(ModuleHandle module) { return reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(module)); }
ModuleHandle FromHmodule(HMODULE module) { return static_cast<ModuleHandle>(reinterpret_cast<std::uintptr_t>(module)); }

// Its address identifies the module this adapter is linked into.
void AnchorOfThisModule() {}

class Win32Modules final : public Modules {
 public:
  Error GetModuleFileName(ModuleHandle module, std::string& path) override {
    path.clear();
    // GetModuleFileNameA truncates silently to the buffer (answering its size), so
    // grow until the name fits, up to the longest path Windows has.
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
      const DWORD size = static_cast<DWORD>(buffer.size());
      const DWORD length = ::GetModuleFileNameA(ToHmodule(module), &buffer[0], size);
      if (length == 0) return ::GetLastError();
      if (length < size) {
        buffer.resize(length);
        path.swap(buffer);
        return err::kSuccess;
      }
      if (size >= 32768) return ERROR_INSUFFICIENT_BUFFER;
      buffer.resize(size * 2);
    }
  }

  Error GetModuleFileNameW(ModuleHandle module, std::u16string& path) override {
    path.clear();
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD size = static_cast<DWORD>(buffer.size());
      const DWORD length = ::GetModuleFileNameW(ToHmodule(module), &buffer[0], size);
      if (length == 0) return ::GetLastError();
      if (length < size) {
        path.assign(reinterpret_cast<const char16_t*>(buffer.data()), length);
        return err::kSuccess;
      }
      if (size >= 32768) return ERROR_INSUFFICIENT_BUFFER;
      buffer.resize(size * 2);
    }
  }

  ModuleHandle ThisModule() override {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(&AnchorOfThisModule), &module)) {
      return ModuleHandle::None;
    }
    // The executable is spelt None, as Windows spells it NULL.
    return module == ::GetModuleHandleA(nullptr) ? ModuleHandle::None : FromHmodule(module);
  }

  Error LoadLibrary(const std::string& fullPath, ModuleHandle& module) override {
    // A full path is loaded from exactly there; the process-wide search restriction
    // (HardenDllSearch) still keeps that library's own imports in System32.
    HMODULE loaded = ::LoadLibraryA(fullPath.c_str());
    if (loaded == nullptr) {
      module = ModuleHandle::None;
      return ::GetLastError();
    }
    module = FromHmodule(loaded);
    return err::kSuccess;
  }

  Error LoadLibraryW(const std::u16string& fullPath, ModuleHandle& module) override {
    HMODULE loaded = ::LoadLibraryW(reinterpret_cast<const wchar_t*>(fullPath.c_str()));
    if (loaded == nullptr) {
      module = ModuleHandle::None;
      return ::GetLastError();
    }
    module = FromHmodule(loaded);
    return err::kSuccess;
  }

  Error GetProcAddress(ModuleHandle module, const char* name, void*& address) override {
    FARPROC proc = ::GetProcAddress(ToHmodule(module), name);
    if (proc == nullptr) {
      address = nullptr;
      return ::GetLastError();
    }
    address = reinterpret_cast<void*>(proc);
    return err::kSuccess;
  }
};

}  // namespace

template <>
Modules& DefaultPort<Modules>() {
  static Win32Modules instance;
  return instance;
}

}  // namespace platform
