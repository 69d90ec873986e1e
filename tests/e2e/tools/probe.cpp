// probe: a stand-in program for checking the other helpers and the Wine prefix
// before the installer is run, so that a broken helper shows up as such and not
// as a failing installer scenario.
//
//   probe elevation          exit 10 when the token is elevated, 11 when limited
//   probe box CAPTION ok|yesno|plain   shows a message box with a fixed two-line text
//                            (umlauts included); exit code is the button pressed
//   probe load NAME          LoadLibraryW(NAME) with the default search order;
//                            prints the path loaded from, exit 0 loaded, 1 not
//   probe locale             prints system language id and ANSI code page
#include "ToolSupport.h"

#include <cstdio>

namespace {

// Shared with test_helpers.py, which expects exactly this text back from answer_box.
const wchar_t kBoxText[] = L"Erste Zeile: \u00c4rger \u00fcber \u00f6de Stra\u00dfen \u20ac\r\nZweite Zeile";

int elevation() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 1;
  TOKEN_ELEVATION value = {};
  DWORD size = 0;
  BOOL ok = GetTokenInformation(token, TokenElevation, &value, sizeof value, &size);
  CloseHandle(token);
  if (!ok) return 1;
  e2e::out(value.TokenIsElevated ? "elevated\n" : "limited\n");
  return value.TokenIsElevated ? 10 : 11;
}

}  // namespace

int main() {
  std::vector<std::wstring> args = e2e::arguments();
  if (args.size() == 2 && args[1] == L"elevation") return elevation();
  if (args.size() == 4 && args[1] == L"box") {
    UINT type = args[3] == L"yesno" ? MB_YESNO | MB_ICONQUESTION
                : args[3] == L"ok"  ? MB_OK | MB_ICONINFORMATION
                                    : MB_OK;
    return MessageBoxW(nullptr, kBoxText, args[2].c_str(), type);
  }
  if (args.size() == 3 && args[1] == L"load") {
    HMODULE module = LoadLibraryW(args[2].c_str());
    if (!module) return 1;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    e2e::out(e2e::utf8(path) + "\n");
    return 0;
  }
  if (args.size() == 2 && args[1] == L"locale") {
    char line[64];
    snprintf(line, sizeof line, "lang=0x%04X acp=%u\n", GetSystemDefaultLangID(), GetACP());
    e2e::out(line);
    return 0;
  }
  e2e::err("usage: probe elevation | box CAPTION ok|yesno|plain | load NAME | locale\n");
  return 64;
}
