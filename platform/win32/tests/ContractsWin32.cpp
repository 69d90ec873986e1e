// The port contracts (tests/contract) against the Win32 adapters: files in a
// temporary folder of the test's own, a registry key below HKLM\SOFTWARE in the
// 32-bit view, and a current user's certificate store named for the test, all
// removed at the end.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Contracts.h"
#include "Win32TestSupport.h"

namespace {

// Widens byte by byte, so only ASCII text keeps its meaning. W reinterprets UTF-16 as wchar_t,
// which is 16 bits on Windows.
std::wstring WideOf(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

using win32test::Crypt;
using win32test::Crypt32;
using win32test::TempFolder;
using win32test::UniqueName;
using win32test::WriteBytes;

// Each instance owns a TempFolder, and relative names are joined to its path with a backslash. An
// ASSERT in these helpers returns only from the helper, but the failure is still recorded for the
// case.
class Win32FileSystemEnv final : public contract::FileSystemEnv {
 public:
  platform::FileSystem& files() override { return platform::DefaultPort<platform::FileSystem>(); }
  std::string Root() override { return folder_.path(); }
  void MakeDir(const std::string& relative) override {
    ASSERT_TRUE(::CreateDirectoryA(Path(relative).c_str(), nullptr)) << relative;
  }
  void WriteFile(const std::string& relative, const std::string& bytes) override {
    ASSERT_TRUE(WriteBytes(WideOf(Path(relative)), bytes)) << relative;
  }
  // Takes a UTF-16 name so that the contract can check names outside ASCII. The file is created
  // empty.
  void MakeFileW(const std::u16string& relative) override {
    ASSERT_TRUE(WriteBytes(WideOf(folder_.path()) + L"\\" + W(relative), ""));
  }
  std::optional<std::string> ReadFile(const std::string& relative) override {
    return win32test::ReadBytes(Path(relative));
  }
  // A missing or unreadable path answers false, because INVALID_FILE_ATTRIBUTES is checked before
  // the directory bit.
  bool IsDirectory(const std::string& relative) override {
    const DWORD attributes = ::GetFileAttributesA(Path(relative).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

 private:
  std::string Path(const std::string& relative) const { return folder_.path() + "\\" + relative; }
  TempFolder folder_;
};

class Win32ProfileFilesEnv final : public contract::ProfileFilesEnv {
 public:
  platform::ProfileFiles& profiles() override { return platform::DefaultPort<platform::ProfileFiles>(); }
  // The full path is returned, so the contract can hand it to the port as it is.
  std::string WriteFile(const std::string& name, const std::string& bytes) override {
    const std::string path = folder_.path() + "\\" + name;
    EXPECT_TRUE(WriteBytes(WideOf(path), bytes));
    return path;
  }
  // No helper of this env writes missing.ini.
  std::string MissingFile() override { return folder_.path() + "\\missing.ini"; }

 private:
  TempFolder folder_;
};

// The store is a key of the current user's registry, where crypt32 keeps system
// stores; deleting the key removes the store with all it holds.
class Win32CertStoresEnv final : public contract::CertStoresEnv {
 public:
  // UniqueName gives each env a store of its own, so cases do not see each other's certificates.
  Win32CertStoresEnv() : name_(UniqueName("CertInstContract")) {}
  // Removes the store's key below SystemCertificates, and with it the store and everything the
  // case added.
  ~Win32CertStoresEnv() override {
    ::RegDeleteTreeA(HKEY_CURRENT_USER, ("Software\\Microsoft\\SystemCertificates\\" + name_).c_str());
    ::RegDeleteKeyA(HKEY_CURRENT_USER, ("Software\\Microsoft\\SystemCertificates\\" + name_).c_str());
  }
  platform::CertStores& stores() override { return platform::DefaultPort<platform::CertStores>(); }
  std::u16string StoreName() override { return std::u16string(name_.begin(), name_.end()); }
  // Reads the store through crypt32 directly, not through the port under test. Answers the SHA-1
  // hashes as uppercase hex, sorted so that the order of enumeration does not matter. A store that
  // cannot be opened answers an empty list.
  std::vector<std::string> Thumbprints(const std::u16string& store) override {
    std::vector<std::string> out;
    Crypt32& api = Crypt();
    // Failing the case here keeps an empty list from passing a contract check that expects no
    // certificates.
    if (!api.complete) {
      ADD_FAILURE() << "crypt32 not usable by the test itself";
      return out;
    }
    HCERTSTORE handle = api.openStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, W(store));
    if (handle == nullptr) return out;
    PCCERT_CONTEXT context = nullptr;
    // The previous context is handed back to continue the enumeration. A context whose hash cannot
    // be read is skipped.
    while ((context = api.enumCertificates(handle, context)) != nullptr) {
      BYTE hash[20];
      DWORD size = sizeof hash;
      if (!api.getProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &size)) continue;
      static const char digits[] = "0123456789ABCDEF";
      std::string hex;
      // Each byte becomes two digits, high nibble first: 0x3A gives "3A".
      for (DWORD i = 0; i < size; ++i) {
        hex += digits[hash[i] >> 4];
        hex += digits[hash[i] & 0xF];
      }
      out.push_back(hex);
    }
    api.closeStore(handle, 0);
    std::sort(out.begin(), out.end());
    return out;
  }
  bool RefuseUserRootConfirmation() override { return false; }

 private:
  std::string name_;
};

class Win32RegistryEnv final : public contract::RegistryEnv {
 public:
  // createdNew tells whether the key did not exist before. A key left from an earlier run could
  // hold values that let a broken adapter pass.
  Win32RegistryEnv() { EXPECT_TRUE(key_.createdNew()) << "a key left over would hide faults"; }
  platform::Registry& registry() override { return platform::DefaultPort<platform::Registry>(); }
  std::string Base() override { return key_.path(); }
  // Only the subkey's existence matters, so its handle is closed at once.
  void AddKey(const std::string& relative) override {
    HKEY sub = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(key_.key(), relative.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(sub);
  }
  // Creates the subkey if needed, then writes exactly data.size() bytes of the given type. No
  // terminating zero is added to string types.
  void SetValue(const std::string& relative, const std::string& name, std::uint32_t type,
                const std::string& data) override {
    HKEY sub = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(key_.key(), relative.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExA(sub, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    ::RegCloseKey(sub);
  }

 private:
  win32test::TempRegistryKey key_{"CertInstContract"};
};

// One key name of the test's own below HKLM\SOFTWARE, made in each view and
// deleted from both at the end.
class Win32RegistryViewsEnv final : public contract::RegistryViewsEnv {
 public:
  // Creates the same path once in the 32-bit view and once in the 64-bit view. A failed create
  // leaves that view's key null and is reported without stopping the constructor.
  Win32RegistryViewsEnv() : path_("SOFTWARE\\" + win32test::UniqueName("CertInstViews")) {
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      HKEY key = nullptr;
      DWORD disposition = 0;
      const LSTATUS status = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0,
                                               KEY_ALL_ACCESS | view, nullptr, &key, &disposition);
      EXPECT_EQ(status, ERROR_SUCCESS);
      EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY)) << "a key left over would hide faults";
      (view == KEY_WOW64_32KEY ? key32_ : key64_) = status == ERROR_SUCCESS ? key : nullptr;
    }
  }
  // RegDeleteTreeA with a null subkey empties the key but leaves the key itself. So the handle is
  // closed and the key is then deleted by path in its own view. A view whose create failed is
  // skipped.
  ~Win32RegistryViewsEnv() override {
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      HKEY& key = view == KEY_WOW64_32KEY ? key32_ : key64_;
      if (key == nullptr) continue;
      EXPECT_EQ(::RegDeleteTreeA(key, nullptr), ERROR_SUCCESS);
      ::RegCloseKey(key);
      EXPECT_EQ(::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), view, 0), ERROR_SUCCESS);
    }
  }
  platform::Registry& registry() override { return platform::DefaultPort<platform::Registry>(); }
  std::string Base() override { return path_; }
  // view32 picks which view's key the subkey is made under. The handle is closed at once, as in
  // the single-view env.
  void AddKey(bool view32, const std::string& relative) override {
    HKEY sub = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(view32 ? key32_ : key64_, relative.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &sub, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(sub);
  }
  void SetValue(bool view32, const std::string& relative, const std::string& name, std::uint32_t type,
                const std::string& data) override {
    HKEY sub = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(view32 ? key32_ : key64_, relative.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &sub, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExA(sub, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    ::RegCloseKey(sub);
  }

 private:
  const std::string path_;
  HKEY key32_ = nullptr, key64_ = nullptr;
};


// Hands every call to the adapter and closes the handles it gave at the end
// (the port itself has no close).
class ClosingMutexes final : public platform::NamedMutexes {
 public:
  // MutexHandle values are raw HANDLE values here, so each one kept is closed with CloseHandle
  // when the env is destroyed.
  ~ClosingMutexes() override {
    for (platform::MutexHandle m : handles_) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(m)));
  }
  platform::Error CreateMutex(const std::string& name, bool restricted, platform::MutexHandle& mutex) override {
    return Keep(port_.CreateMutex(name, restricted, mutex), mutex);
  }
  platform::Error OpenMutex(const std::string& name, platform::MutexHandle& mutex) override {
    return Keep(port_.OpenMutex(name, mutex), mutex);
  }
  std::uint32_t Wait(platform::MutexHandle mutex, std::uint32_t milliseconds, platform::Error& error) override {
    return port_.Wait(mutex, milliseconds, error);
  }
  platform::Error Release(platform::MutexHandle mutex) override { return port_.Release(mutex); }

 private:
  // Keeps any handle that the adapter filled in, whatever error came with it, so that every handle
  // it gave out gets closed.
  platform::Error Keep(platform::Error e, platform::MutexHandle mutex) {
    if (mutex != platform::MutexHandle::None) handles_.push_back(mutex);
    return e;
  }
  platform::NamedMutexes& port_ = platform::DefaultPort<platform::NamedMutexes>();
  std::vector<platform::MutexHandle> handles_;
};

class Win32NamedMutexesEnv final : public contract::NamedMutexesEnv {
 public:
  platform::NamedMutexes& mutexes() override { return mutexes_; }
  // The leading :: reaches the file-level UniqueName, which this member of the same name would
  // otherwise hide.
  std::string UniqueName(const std::string& what) override { return ::UniqueName(("certinst-" + what).c_str()); }

 private:
  ClosingMutexes mutexes_;
};

// ntdll under Wine exports wine_get_version and ntdll on Windows does not, so GetProcAddress
// answers null there.
bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

bool IsDirectoryW(const std::u16string& path) {
  const DWORD attributes = ::GetFileAttributesW(W(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The folders are where the prefix keeps them; taking one away moves it aside
// (Wine only: on Windows they belong to a living user profile) and the end of
// the case puts it back.
class Win32ShellFoldersEnv final : public contract::ShellFoldersEnv {
 public:
  // For each folder moved aside, first removes the empty directory a create flag may have made at
  // the old path, then moves the original back. MoveFileW fails while that path is still taken.
  ~Win32ShellFoldersEnv() override {
    for (const std::u16string& folder : aside_) {
      ::RemoveDirectoryW(W(folder));  // what a create flag made, empty
      EXPECT_TRUE(::MoveFileW(W(folder + kAside), W(folder))) << ::GetLastError();
    }
  }
  platform::ShellFolders& folders() override { return platform::DefaultPort<platform::ShellFolders>(); }
  // Answers are cached in known_ by folder index, so a folder that was moved aside still answers
  // its first path. The GUID table is indexed by the KnownFolder value, so its order must follow
  // that enum.
  std::u16string Where(platform::KnownFolder folder) override {
    // Asked without the port, so that the adapter's answer is checked against
    // shell32's own.
    static const GUID ids[] = {
        {0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}},
        {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}},
        {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}},
        {0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}},
        {0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}},
    };
    const auto& known = known_[static_cast<int>(folder)];
    if (!known.empty()) return known;
    PWSTR path = nullptr;
    std::u16string out;
    // A failed lookup caches an empty string, which the check above treats as not cached, so the
    // next call asks shell32 again.
    if (SUCCEEDED(::SHGetKnownFolderPath(ids[static_cast<int>(folder)], 0, nullptr, &path)) && path != nullptr) {
      out = reinterpret_cast<const char16_t*>(path);
    }
    ::CoTaskMemFree(path);
    known_[static_cast<int>(folder)] = out;
    return out;
  }
  // Outside Wine it answers false at once. The first removal renames the folder to its path plus
  // kAside. A later removal of the same folder removes only the directory made again since then,
  // and RemoveDirectoryW fails unless that directory is empty.
  bool RemoveFolder(platform::KnownFolder folder) override {
    if (!UnderWine()) return false;
    const std::u16string path = Where(folder);
    if (std::find(aside_.begin(), aside_.end(), path) != aside_.end()) {
      return ::RemoveDirectoryW(W(path)) != 0;  // made again by a create flag
    }
    if (!::MoveFileW(W(path), W(path + kAside))) return false;
    aside_.push_back(path);
    return true;
  }
  bool IsDirectory(const std::u16string& path) override { return IsDirectoryW(path); }

 private:
  static constexpr const char16_t* kAside = u".certinst-aside";
  // One slot for each GUID in Where's table, indexed the same way.
  std::u16string known_[5];
  std::vector<std::u16string> aside_;
};

// The console program of the build, beside this test program; it writes into a
// temporary folder of the test's own.
class Win32ProcessStarterEnv final : public contract::ProcessStarterEnv {
 public:
  platform::ProcessStarter& starter() override { return platform::DefaultPort<platform::ProcessStarter>(); }
  // Quoted so that a path with spaces stays one program name on the command line.
  std::u16string ChildProgram() override { return u"\"" + BesideThisProgram(u"start_child.exe") + u"\""; }
  // Each call names a new file (out1, out2, ...) in the folder and remembers it for ChildOutput.
  std::u16string OutputArgument() override {
    last_ = folder_.Path("out" + std::to_string(++count_));
    return std::u16string(last_.begin(), last_.end());
  }
  std::optional<std::vector<std::string>> ChildOutput() override {
    // Polls up to 200 times at 50 ms, about 10 seconds, for the child to create the file, then
    // leaves the result to ReadBytes.
    for (int i = 0; i < 200 && ::GetFileAttributesA(last_.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(50);
    const std::optional<std::string> bytes = win32test::ReadBytes(last_);
    if (!bytes) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    // Splits at '\n': text after the last newline is dropped and a '\r' stays in its line, so
    // "a\r\nb" gives {"a\r"}.
    for (char c : *bytes) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
  // Wine 8 answers WAIT_FAILED for a console program but sets no last error
  // (the adapter clears it before the call, so it reads 0); Windows documents
  // ERROR_NOT_GUI_PROCESS.
  std::pair<std::uint32_t, platform::Error> ConsoleWait() override {
    if (win32test::RunsOnWine()) return {platform::wait::kFailed, platform::err::kSuccess};
    return ProcessStarterEnv::ConsoleWait();
  }
  std::u16string MissingProgram() override { return Wide(folder_.Path("missing.exe")); }
  std::u16string ProgramInMissingDirectory() override { return Wide(folder_.Path("nodir\\start_child.exe")); }

  // Keeps the test program's own path up to and including its last backslash: C:\t\x.exe with
  // y.exe gives C:\t\y.exe.
  static std::u16string BesideThisProgram(const std::u16string& name) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::u16string self(reinterpret_cast<const char16_t*>(path), length);
    return self.substr(0, self.find_last_of(u'\\') + 1) + name;
  }

 private:
  static std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
  TempFolder folder_;
  std::string last_;
  int count_ = 0;
};

// Files signed by osslsigncode at build time (tests/CMakeLists.txt) in the folder
// "signed" beside this program: a console program and a library of the build, by the
// package's test signer (A) and by a second one (B), and the program with one byte
// of its DOS stub text changed after signing.
class Win32SignaturesEnv final : public contract::SignaturesEnv {
 public:
  platform::Signatures& signatures() override { return platform::DefaultPort<platform::Signatures>(); }
  // Every File value maps to a name in the signed folder. missing.exe is not among the files
  // described above.
  std::string Path(File file) override {
    switch (file) {
      case File::SignedByA: return Signed("a.exe");
      case File::OtherSignedByA: return Signed("a.dll");
      case File::SignedByB: return Signed("b.exe");
      case File::Unsigned: return Signed("unsigned.exe");
      case File::ChangedAfterSigning: return Signed("changed.exe");
      case File::Missing: return Signed("missing.exe");
    }
    return {};
  }
  // The file is named by the character itself, so 'a' reads signed\a.der.
  std::string Signer(char which) override {
    std::string bytes;
    EXPECT_TRUE(ReadAll(Signed(std::string(1, which) + ".der"), bytes)) << "signer " << which;
    return bytes;
  }

 private:
  static std::string Signed(const std::string& name) {
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string self(path, length);
    return self.substr(0, self.find_last_of('\\') + 1) + "signed\\" + name;
  }
  // Reads in 4096-byte chunks until ReadFile fails or reports 0 bytes at the end of the file. An
  // empty file counts as a failure.
  static bool ReadAll(const std::string& path, std::string& bytes) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    ::CloseHandle(file);
    return !bytes.empty();
  }
};

}  // namespace

namespace contract {

// The label that MakeImpl and ImplName carry into each instantiated suite's parameter name.
constexpr char kWin32Impl[] = "Win32";

// Each contract suite is instantiated once, with its Win32 env as the only value.
INSTANTIATE_TEST_SUITE_P(Win32, ProcessStarterContract,
                         ::testing::Values(MakeImpl<Win32ProcessStarterEnv, ProcessStarterEnv>(kWin32Impl)),
                         ImplName<ProcessStarterEnv>);
INSTANTIATE_TEST_SUITE_P(Win32, FileSystemContract,
                         ::testing::Values(MakeImpl<Win32FileSystemEnv, FileSystemEnv>(kWin32Impl)),
                         ImplName<FileSystemEnv>);
INSTANTIATE_TEST_SUITE_P(Win32, ProfileFilesContract,
                         ::testing::Values(MakeImpl<Win32ProfileFilesEnv, ProfileFilesEnv>(kWin32Impl)),
                         ImplName<ProfileFilesEnv>);
INSTANTIATE_TEST_SUITE_P(Win32, CertStoresContract,
                         ::testing::Values(MakeImpl<Win32CertStoresEnv, CertStoresEnv>(kWin32Impl)),
                         ImplName<CertStoresEnv>);
INSTANTIATE_TEST_SUITE_P(Win32, RegistryContract,
                         ::testing::Values(MakeImpl<Win32RegistryEnv, RegistryEnv>(kWin32Impl)),
                         ImplName<RegistryEnv>);
INSTANTIATE_TEST_SUITE_P(Win32, RegistryViewsContract,
                         ::testing::Values(MakeImpl<Win32RegistryViewsEnv, RegistryViewsEnv>(kWin32Impl)),
                         ImplName<RegistryViewsEnv>);
INSTANTIATE_TEST_SUITE_P(Win32, NamedMutexesContract,
                         ::testing::Values(MakeImpl<Win32NamedMutexesEnv, NamedMutexesEnv>(kWin32Impl)),
                         ImplName<NamedMutexesEnv>);
INSTANTIATE_TEST_SUITE_P(Win32, ShellFoldersContract,
                         ::testing::Values(MakeImpl<Win32ShellFoldersEnv, ShellFoldersEnv>(kWin32Impl)),
                         ImplName<ShellFoldersEnv>);

INSTANTIATE_TEST_SUITE_P(Win32, SignaturesContract,
                         ::testing::Values(MakeImpl<Win32SignaturesEnv, SignaturesEnv>(kWin32Impl)),
                         ImplName<SignaturesEnv>);

}  // namespace contract
