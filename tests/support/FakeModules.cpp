/*
 * Simulates module lookup. AddLibrary registers libraries by path, LoadLibrary and LoadLibraryW
 * find one by its winrules::PathKey and mark its index as loaded, and GetModuleFileName and
 * GetProcAddress answer only for handles whose library was loaded. A handle is the library's index
 * plus one, and ModuleHandle::None names the executable. Each public call first lets `faults` fail
 * it.
 */
#include "FakeModules.h"

#include "platform/WinRules.h"
#include "text/Text.h"

namespace testsupport {

namespace err = platform::err;
using Op = FakeModules::Op;

const char* OpName(FakeModules::Op op) {
  switch (op) {
    case Op::GetModuleFileName: return "GetModuleFileName";
    case Op::GetModuleFileNameW: return "GetModuleFileNameW";
    case Op::LoadLibrary: return "LoadLibrary";
    case Op::LoadLibraryW: return "LoadLibraryW";
    case Op::GetProcAddress: return "GetProcAddress";
  }
  return "?";
}

void FakeModules::AddLibrary(const std::string& path, std::map<std::string, void*> exports) {
  // The key is computed once here so that Load compares keys, not spellings. Adding the same path
  // twice keeps both entries, and Load finds the first.
  libraries_.push_back({path, platform::winrules::PathKey(path), std::move(exports)});
}

Error FakeModules::GetModuleFileName(platform::ModuleHandle module, std::string& path) {
  if (Error e = faults.Take(Op::GetModuleFileName)) return e;
  if (module == platform::ModuleHandle::None) {
    path = executablePath;
    return err::kSuccess;
  }
  const auto index = static_cast<std::size_t>(module) - 1;
  // A library that was added but never loaded answers kModNotFound, as does any handle outside the
  // table.
  if (!loaded_.count(index)) return err::kModNotFound;
  path = libraries_[index].path;
  return err::kSuccess;
}

Error FakeModules::GetModuleFileNameW(platform::ModuleHandle module, std::u16string& path) {
  path.clear();
  if (Error e = faults.Take(Op::GetModuleFileNameW)) return e;
  std::string narrow;
  // One call in the log: the narrow lookup below is this call's own work.
  const std::size_t logged = faults.calls.size();
  Error e = GetModuleFileName(module, narrow);
  // Truncating the log drops the entry the inner GetModuleFileName wrote, so the log shows only
  // GetModuleFileNameW.
  faults.calls.resize(logged);
  if (e == err::kSuccess) path = text::AnsiToWide(narrow);
  return e;
}

Error FakeModules::LoadLibrary(const std::string& fullPath, platform::ModuleHandle& module) {
  if (Error e = faults.Take(Op::LoadLibrary, fullPath)) return e;
  return Load(fullPath, module);
}

Error FakeModules::LoadLibraryW(const std::u16string& fullPath, platform::ModuleHandle& module) {
  // The narrowed path is both the fault detail and what Load matches, so a name outside the ANSI
  // code page is looked up in its narrowed form.
  const std::string narrow = text::WideToAnsi(fullPath);
  if (Error e = faults.Take(Op::LoadLibraryW, narrow)) return e;
  return Load(narrow, module);
}

Error FakeModules::Load(const std::string& fullPath, platform::ModuleHandle& module) {
  module = platform::ModuleHandle::None;
  const std::string key = platform::winrules::PathKey(fullPath);
  for (std::size_t i = 0; i < libraries_.size(); ++i) {
    if (libraries_[i].key == key) {
      loaded_.insert(i);
      // Example: with two libraries added, loading the second gives handle 2, which GetProcAddress
      // maps back to index 1.
      module = static_cast<platform::ModuleHandle>(i + 1);
      return err::kSuccess;
    }
  }
  return err::kModNotFound;
}

Error FakeModules::GetProcAddress(platform::ModuleHandle module, const char* name, void*& address) {
  address = nullptr;
  if (Error e = faults.Take(Op::GetProcAddress, name)) return e;
  const auto index = static_cast<std::size_t>(module) - 1;
  if (!loaded_.count(index)) return err::kInvalidHandle;
  // Export names match exactly, case included.
  auto it = libraries_[index].exports.find(name);
  if (it == libraries_[index].exports.end()) return err::kProcNotFound;
  address = it->second;
  return err::kSuccess;
}

}  // namespace testsupport
