// Small helpers shared by the end-to-end helper programs: wide command line,
// UTF-8 output that bash can compare byte for byte (no CRLF translation).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace e2e {

// Splits the process's own wide command line, with element 0 being the program. Gives an empty
// vector when splitting fails, and frees the one block the call allocated.
inline std::vector<std::wstring> arguments() {
  std::vector<std::wstring> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

inline std::string utf8(const std::wstring& text) {
  // Empty input returns early because a zero-length conversion fails. Otherwise the first call
  // measures the UTF-8 size and the second fills the buffer.
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

inline void writeTo(HANDLE handle, const std::string& bytes) {
  DWORD written = 0;
  size_t offset = 0;
  // WriteFile may write fewer bytes than asked, so the loop continues from the offset. It gives up
  // on failure or a zero-byte write rather than spinning.
  while (offset < bytes.size()) {
    if (!WriteFile(handle, bytes.data() + offset, static_cast<DWORD>(bytes.size() - offset), &written, nullptr) || written == 0)
      return;
    offset += written;
  }
}

inline void out(const std::string& bytes) { writeTo(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }
inline void err(const std::string& bytes) { writeTo(GetStdHandle(STD_ERROR_HANDLE), bytes); }

inline bool writeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  writeTo(file, bytes);
  CloseHandle(file);
  return true;
}

// Reads GetLastError, so it must run straight after the failing call, before another API call
// changes the value.
inline std::string lastError(const char* what) {
  return std::string(what) + " failed, error " + std::to_string(GetLastError()) + "\n";
}

}  // namespace e2e
