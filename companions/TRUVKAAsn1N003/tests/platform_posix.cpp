/*
 * The POSIX loader behind platform.h: dlopen, dlsym and dlclose, with dlerror's message kept when
 * opening fails.
 */
#include <dlfcn.h>

#include "platform.h"

namespace asn1test {

void* OpenLibrary(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) error = dlerror();
  return handle;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

}  // namespace asn1test
