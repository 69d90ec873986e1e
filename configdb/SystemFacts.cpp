#include <string>

#include "ConfigDb.h"
#include "platform/Modules.h"

namespace {

constexpr std::size_t kPathChars = 260;

struct ModulePathCache {
  std::string ownModule;   // file name of the module that carries the service
  std::string executable;  // file name of the process executable
};

ModulePathCache& Cache() {
  static ModulePathCache cache;
  return cache;
}

// Drive and directory of a file name, as the C library's path splitter gives them
// (the directory keeps its trailing separator).
std::string DriveAndDirectory(const std::string& fileName) {
  const auto lastSeparator = fileName.find_last_of("\\/");
  if (lastSeparator != std::string::npos) return fileName.substr(0, lastSeparator + 1);
  if (fileName.size() >= 2 && fileName[1] == ':') return fileName.substr(0, 2);
  return std::string();
}

}  // namespace

std::string CDB_GetModuleDir(platform::ModuleHandle module) {
  auto& modules = platform::Port<platform::Modules>();
  const platform::ModuleHandle own = modules.ThisModule();
  std::string* cached = nullptr;
  if (module == platform::ModuleHandle::None)
    cached = &Cache().executable;
  else if (module == own)
    cached = &Cache().ownModule;

  std::string fileName;
  if (cached != nullptr && !cached->empty()) {
    fileName = *cached;
  } else {
    if (modules.GetModuleFileName(module, fileName) != platform::err::kSuccess) fileName.clear();
    if (fileName.size() >= kPathChars) fileName.resize(kPathChars - 1);  // GetModuleFileNameA cuts to the buffer
    if (cached != nullptr) *cached = fileName;
  }

  std::string dir = DriveAndDirectory(fileName);
  if (dir.compare(0, 4, "\\??\\") == 0) dir.erase(0, 4);
  return dir;
}

namespace configdb {
void ResetForTests() { Cache() = ModulePathCache(); }
}  // namespace configdb
