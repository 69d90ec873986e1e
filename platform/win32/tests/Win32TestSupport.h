// Helpers of the Win32 adapter tests: names, folders and files of the test's own
// below the temporary folder, a registry key of its own, and crypt32 as the test itself calls it to look at
// what an adapter did.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace win32test {

// A name no other test or run uses.
inline std::string UniqueName(const char* prefix) {
  static int counter = 0;
  return std::string(prefix) + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(::GetTickCount64()) + "-" + std::to_string(++counter);
}

// Whether the tests run under Wine (its ntdll names its version), for the few
// answers where Wine and Windows differ.
inline bool RunsOnWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// ANSI text (the code page of the A calls) as UTF-16.
inline std::wstring FromAnsi(const std::string& ansi) {
  if (ansi.empty()) return std::wstring();
  const int length = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], length);
  return wide;
}

// Deletes a directory with everything in it. Wide, so that names the tests make
// outside the ANSI code page go too.
inline void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring full = dir + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        ::DeleteFileW(full.c_str());
      }
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(dir.c_str());
}

// A fresh folder under GetTempPathA, removed with everything in it. A folder left
// over by a crashed run is never taken over.
class TempFolder {
 public:
  TempFolder() {
    char base[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathA(sizeof base, base);
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = std::string(base, length) + UniqueName("certinst-test");
      if (::CreateDirectoryA(path_.c_str(), nullptr)) return;
      if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot create " + path_);
  }
  ~TempFolder() { RemoveTree(FromAnsi(path_)); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string Path(const std::string& relative) const { return path_ + "\\" + relative; }

 private:
  std::string path_;
};

// Writes a file of these bytes, replacing one of that name.
inline bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = bytes.empty() || (::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                                nullptr) &&
                                    written == bytes.size());
  ::CloseHandle(file);
  return ok;
}

// A file's content (up to 64 KiB), read while others may read and write it;
// nullopt when it cannot be opened.
inline std::optional<std::string> ReadBytes(const std::string& path) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  // The whole file, however long: one ReadFile gives at most what was asked.
  std::string content;
  for (;;) {
    const std::size_t have = content.size();
    content.resize(have + (1 << 16));
    DWORD read = 0;
    const BOOL ok = ::ReadFile(file, &content[have], 1 << 16, &read, nullptr);
    content.resize(have + (ok ? read : 0));
    if (!ok || read == 0) break;
  }
  ::CloseHandle(file);
  return content;
}

// A key of the test's own, HKLM\SOFTWARE\<unique name> in the 32-bit view (the
// tests run elevated under Wine), deleted at the end with everything below it.
class TempRegistryKey {
 public:
  explicit TempRegistryKey(const char* prefix) : name_(UniqueName(prefix)), path_("SOFTWARE\\" + name_) {
    DWORD disposition = 0;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                          &key_, &disposition) != ERROR_SUCCESS) {
      key_ = nullptr;
    }
    createdNew_ = key_ != nullptr && disposition == REG_CREATED_NEW_KEY;
  }
  ~TempRegistryKey() {
    if (key_ == nullptr) return;
    EXPECT_EQ(::RegDeleteTreeA(key_, nullptr), ERROR_SUCCESS);
    ::RegCloseKey(key_);
    EXPECT_EQ(::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &gone),
              ERROR_FILE_NOT_FOUND);
  }
  TempRegistryKey(const TempRegistryKey&) = delete;
  TempRegistryKey& operator=(const TempRegistryKey&) = delete;
  // False when the key was there before: a key left over would hide faults.
  bool createdNew() const { return createdNew_; }
  HKEY key() const { return key_; }
  const std::string& name() const { return name_; }
  // "SOFTWARE\<name>"
  const std::string& path() const { return path_; }

 private:
  std::string name_, path_;
  HKEY key_ = nullptr;
  bool createdNew_ = false;
};

// crypt32 as the test itself uses it, from System32 like the adapter; `complete`
// when every function was found.
struct Crypt32 {
  Crypt32() {
    module = ::LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    complete = module != nullptr;
    if (module == nullptr) return;
    Resolve("CertOpenStore", openStore);
    Resolve("CertCloseStore", closeStore);
    Resolve("CertCreateCertificateContext", createContext);
    Resolve("CertFreeCertificateContext", freeContext);
    Resolve("CertFindCertificateInStore", findInStore);
    Resolve("CertEnumCertificatesInStore", enumCertificates);
    Resolve("CertDeleteCertificateFromStore", deleteFromStore);
    Resolve("CertGetCertificateContextProperty", getProperty);
    Resolve("CertGetEnhancedKeyUsage", getEnhancedKeyUsage);
  }
  template <class Fn>
  void Resolve(const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
    complete = complete && fn != nullptr;
  }

  HMODULE module = nullptr;
  bool complete = false;
  decltype(&::CertOpenStore) openStore = nullptr;
  decltype(&::CertCloseStore) closeStore = nullptr;
  decltype(&::CertCreateCertificateContext) createContext = nullptr;
  decltype(&::CertFreeCertificateContext) freeContext = nullptr;
  decltype(&::CertFindCertificateInStore) findInStore = nullptr;
  decltype(&::CertEnumCertificatesInStore) enumCertificates = nullptr;
  decltype(&::CertDeleteCertificateFromStore) deleteFromStore = nullptr;
  decltype(&::CertGetCertificateContextProperty) getProperty = nullptr;
  decltype(&::CertGetEnhancedKeyUsage) getEnhancedKeyUsage = nullptr;
};

inline Crypt32& Crypt() {
  static Crypt32 api;
  return api;
}

}  // namespace win32test
