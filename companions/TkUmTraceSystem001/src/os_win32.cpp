// Windows.
#include <windows.h>

#include <string>

#include "os.h"

namespace tkum::os {
namespace {

// Set while the process ends (DLL_PROCESS_DETACH after ExitProcess): other threads
// are gone by then, possibly in the middle of a call.
bool g_processExiting = false;

std::wstring Widen(const std::string& utf8, UINT codePage = CP_UTF8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

const char kLineEnd[] = "\r\n";

std::string LibraryDirectory() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&LibraryDirectory), &module)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {  // long paths do not fit MAX_PATH
    const DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : Narrow(path.substr(0, slash));
}

bool IsAbsolutePath(const std::string& path) {
  if (!path.empty() && IsSeparator(path[0])) return true;  // \\server\share or \folder
  return path.size() >= 2 && path[1] == ':';                 // C:\folder (and C:folder)
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || IsSeparator(dir.back())) return dir + name;
  return dir + '\\' + name;
}

bool GetEnvironment(const std::string& name, std::string& value) {
  const std::wstring wname = Widen(name);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return false;
  std::wstring wide(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), &wide[0], n);
  if (got == 0 || got >= n) return false;
  wide.resize(got);
  value = Narrow(wide);
  return true;
}

bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes) {
  const HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes.clear();
  char buffer[8192];
  bool ok = true;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr) || bytes.size() + n > maxBytes) {
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  CloseHandle(file);
  return ok;
}

LocalTime Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

unsigned long ThreadId() { return GetCurrentThreadId(); }

FileHandle OpenForAppend(const std::string& path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every WriteFile goes to the end of the
  // file. Read access only for LockFileEx.
  const HANDLE file = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(file);
}

namespace {

bool WriteAll(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

bool Append(FileHandle file, const char* data, std::size_t size) {
  // Appends are atomic on Windows' own file systems, but not everywhere (network
  // shares, Wine): a lock on one byte far beyond any real end of file serializes
  // the writers of all processes without ever blocking readers.
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  OVERLAPPED region{};
  region.Offset = 0;
  region.OffsetHigh = 0x7FFFFFFF;
  const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region);
  const bool written = WriteAll(handle, data, size);
  if (locked) UnlockFileEx(handle, 0, 1, 0, &region);
  return written;
}

void Close(FileHandle file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

void WriteStandardError(const char* data, std::size_t size) {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    // A console shows its own code page; as UTF-16 the umlauts come out right.
    const std::wstring wide = Widen(std::string(data, size), 1252);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  WriteAll(handle, data, size);
}

bool ProcessIsExiting() { return g_processExiting; }

}  // namespace tkum::os

// Called by the C runtime's entry point before it runs the static destructors.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) tkum::os::g_processExiting = true;
  return TRUE;
}
