// A window program with a message loop and no window: it becomes idle waiting
// for input, as the product's host process does, and ends after a few seconds.
// With an argument it first writes "started" into the file the argument names.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
  if (commandLine != nullptr && *commandLine != L'\0') {
    HANDLE file = ::CreateFileW(commandLine, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      ::WriteFile(file, "started", 7, &written, nullptr);
      ::CloseHandle(file);
    }
  }
  ::SetTimer(nullptr, 0, 5000, nullptr);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) break;
    ::DispatchMessageW(&msg);
  }
  return 0;
}
