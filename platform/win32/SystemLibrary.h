// Loading libraries that belong to Windows itself (crypt32, winscard, version,
// dbghelp, ...) at run time, from the system directory only.
//
// The program runs elevated from a download folder, where anyone may have left a
// DLL named like a system library. Such libraries are therefore never imported at
// link time (the loader would look in the application directory first) and never
// loaded by bare name through the default search order.
#pragma once

#include <windows.h>

#include "platform/Error.h"

namespace platform {
namespace win32 {

// LoadLibraryExW(name, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32). `name` is a file name
// without directory. Answers 0 and the module, or GetLastError() of the failed load.
// The module stays loaded until process exit.
Error LoadSystemLibrary(const wchar_t* name, HMODULE& module);

// GetProcAddress into a typed function pointer: `ResolveProc(module, "CertOpenStore",
// pCertOpenStore)` with `decltype(&CertOpenStore) pCertOpenStore`. Answers false and
// leaves `fn` null when the export is missing.
template <class Fn>
bool ResolveProc(HMODULE module, const char* name, Fn& fn) {
  FARPROC address = ::GetProcAddress(module, name);
  // FARPROC is the generic function pointer type of GetProcAddress; converting it
  // to the real signature is how every caller of GetProcAddress works.
  fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
  return address != nullptr;
}

}  // namespace win32
}  // namespace platform
