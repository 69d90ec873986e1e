#include "SystemLibrary.h"

namespace platform {
namespace win32 {

Error LoadSystemLibrary(const wchar_t* name, HMODULE& module) {
  // LOAD_LIBRARY_SEARCH_SYSTEM32 alone: neither the application directory, nor the
  // current directory, nor PATH is searched, whatever the process-wide defaults are.
  module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    const DWORD error = ::GetLastError();
    return error != 0 ? error : static_cast<Error>(ERROR_MOD_NOT_FOUND);
  }
  return err::kSuccess;
}

}  // namespace win32
}  // namespace platform
