// run_limited PROGRAM [ARGS...]
//
// Starts PROGRAM the way a standard user would have it: with the limited token
// linked to this (elevated) process's token. Waits for it and exits with its exit
// code; 99 when the program cannot be started that way.
#include "ToolSupport.h"

namespace {

// Quotes one argument so that CommandLineToArgvW / the MSVC runtime give it back unchanged.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out += c;
      backslashes = 0;
    } else {
      out.append(backslashes, L'\\');
      out += c;
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

int fail(const char* what) {
  e2e::err("run_limited: " + e2e::lastError(what));
  return 99;
}

}  // namespace

int main() {
  std::vector<std::wstring> args = e2e::arguments();
  if (args.size() < 2) {
    e2e::err("usage: run_limited PROGRAM [ARGS...]\n");
    return 99;
  }

  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return fail("OpenProcessToken");
  TOKEN_LINKED_TOKEN linked = {};
  DWORD size = 0;
  if (!GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size)) return fail("GetTokenInformation(TokenLinkedToken)");
  CloseHandle(own);

  // If this process were already the limited one, its linked token would be the
  // elevated one: refuse rather than run the program with the wrong rights.
  TOKEN_ELEVATION elevation = {};
  if (!GetTokenInformation(linked.LinkedToken, TokenElevation, &elevation, sizeof elevation, &size))
    return fail("GetTokenInformation(TokenElevation)");
  if (elevation.TokenIsElevated) {
    e2e::err("run_limited: the linked token is the elevated one; run this from an elevated process\n");
    return 99;
  }

  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary))
    return fail("DuplicateTokenEx");
  CloseHandle(linked.LinkedToken);

  std::wstring commandLine;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i > 1) commandLine += L' ';
    commandLine += quote(args[i]);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessAsUserW(primary, args[1].c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &process))
    return fail("CreateProcessAsUserW");
  CloseHandle(primary);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 99;
  if (!GetExitCodeProcess(process.hProcess, &code)) return fail("GetExitCodeProcess");
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
