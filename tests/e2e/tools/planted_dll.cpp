// A DLL planted beside the installer under the name of a system DLL. When any
// process loads it, it leaves "<its file name>.loaded" in %E2E_MARKER_DIR%, or
// beside itself when that is not set. The marker holds one line, UTF-8:
//   static|dynamic <path of the loading program>
// "static" when the loader mapped it while resolving imports at process start
// (DllMain gets a non-NULL reserved pointer then), "dynamic" for a LoadLibrary
// call later on. It exports nothing, so a process that really used it would
// also fail visibly.
#include <windows.h>

namespace {

void leaveMarker(HINSTANCE self, bool atProcessStart) {
  wchar_t dll[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(self, dll, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const wchar_t* name = dll;
  for (const wchar_t* p = dll; *p; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;

  wchar_t dir[MAX_PATH] = {};
  DWORD dirLength = GetEnvironmentVariableW(L"E2E_MARKER_DIR", dir, MAX_PATH);
  if (dirLength == 0 || dirLength >= MAX_PATH) {
    lstrcpynW(dir, dll, static_cast<int>(name - dll) + 1);
  } else {
    lstrcatW(dir, L"\\");
  }
  wchar_t marker[2 * MAX_PATH + 16] = {};
  lstrcpyW(marker, dir);
  lstrcatW(marker, name);
  lstrcatW(marker, L".loaded");

  wchar_t program[MAX_PATH] = {};
  DWORD programLength = GetModuleFileNameW(nullptr, program, MAX_PATH);
  char line[4 * MAX_PATH + 16] = {};
  lstrcpyA(line, atProcessStart ? "static " : "dynamic ");
  int prefix = lstrlenA(line);
  int pathBytes = WideCharToMultiByte(CP_UTF8, 0, program, static_cast<int>(programLength), line + prefix,
                                      static_cast<int>(sizeof line) - prefix - 2, nullptr, nullptr);
  line[prefix + pathBytes] = '\n';
  HANDLE file = CreateFileW(marker, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(prefix + pathBytes + 1), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) leaveMarker(self, reserved != nullptr);
  return TRUE;
}
