#include <windows.h>

#include "platform.h"

namespace asn1test {

void* OpenLibrary(const std::string& path, std::string& error) {
  // The paths are the build machine's ASCII paths; Wine maps "/..." to drive Z:.
  const std::wstring wide(path.begin(), path.end());
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) error = "LoadLibraryExW failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace asn1test
