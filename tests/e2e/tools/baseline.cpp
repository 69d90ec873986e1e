// baseline: does nothing, with exactly the imports the installer is allowed at
// link time (kernel32, user32, advapi32, msvcrt). Run from a folder of planted
// DLLs it shows which of them Wine's own system DLLs pull in at process start,
// before any code of the program could have a say.
#include <windows.h>

int main() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) CloseHandle(token);
  return GetDesktopWindow() != nullptr ? 0 : 1;
}
