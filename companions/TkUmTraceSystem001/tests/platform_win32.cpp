/*
 * Implements the platform interface on Windows. It uses LoadLibraryW and GetProcAddress for the
 * library, and CreateProcessW to start this program with a quoted wide command line and a Unicode
 * environment block. WaitForSingleObject with a timeout waits for the child's end, and
 * SetStdHandle points the standard error handle at a file.
 */
#include <windows.h>

#include "platform.h"

namespace tracetest {
namespace {

// Converts UTF-8 in two passes, first for the length and then into a buffer of that size. An empty
// input returns early because a zero length cannot be converted.
std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

// Quoting as the C runtime splits a command line again.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

void* OpenLibrary(const std::filesystem::path& file, std::string& error) {
  HMODULE module = LoadLibraryW(file.wstring().c_str());
  if (module == nullptr) error = "LoadLibraryW failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

unsigned long CurrentThreadId() { return GetCurrentThreadId(); }

std::intptr_t StartSelf(const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& extraEnvironment) {
  // The buffer holds 32768 wide characters, and the string is cut to the length the call reports.
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size())));
  std::wstring commandLine;
  AppendQuoted(commandLine, self);
  for (const auto& a : args) {
    commandLine += L' ';
    AppendQuoted(commandLine, Widen(a));
  }

  std::wstring environment;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      environment += p;
      environment += L'\0';
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : extraEnvironment) {
    environment += Widen(name + "=" + value);
    environment += L'\0';
  }
  // The block is a run of NUL-ended strings closed by one more NUL. CREATE_UNICODE_ENVIRONMENT
  // below declares it as wide characters.
  environment += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The command line is passed as a writable buffer, which CreateProcessW requires. Handles are
  // not inherited.
  if (!CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      &environment[0], nullptr, &startup, &process)) {
    return -1;
  }
  // Only the process handle is kept. It is the opaque handle that WaitForChild waits on and then
  // closes on every path.
  CloseHandle(process.hThread);
  return reinterpret_cast<std::intptr_t>(process.hProcess);
}

int WaitForChild(std::intptr_t child, int timeoutMs) {
  const HANDLE process = reinterpret_cast<HANDLE>(child);
  int result = -1;
  const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(timeoutMs));
  DWORD code = 0;
  // On timeout the child is terminated and waited for, so it has ended by the time -2 is returned.
  if (waited == WAIT_TIMEOUT) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    result = -2;
  } else if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) {
    result = static_cast<int>(code);
  }
  CloseHandle(process);
  return result;
}

void CaptureStandardError(const std::filesystem::path& file, const std::function<void()>& action) {
  const HANDLE target = CreateFileW(file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, target);
  action();
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(target);
}

std::string NarrowPath(const std::filesystem::path& path) { return path.string(); }

}  // namespace tracetest
