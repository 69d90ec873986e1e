// The port contracts (tests/contract) against the Win32 adapters: files in a
// temporary folder of the test's own, a registry key below HKLM\SOFTWARE in the
// 32-bit view, and a current user's certificate store named for the test, all
// removed at the end.
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Contracts.h"
#include "Win32TestSupport.h"

namespace {

std::wstring WideOf(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

using win32test::Crypt;
using win32test::Crypt32;
using win32test::TempFolder;
using win32test::UniqueName;
using win32test::WriteBytes;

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
  void MakeFileW(const std::u16string& relative) override {
    ASSERT_TRUE(WriteBytes(WideOf(folder_.path()) + L"\\" + W(relative), ""));
  }
  std::optional<std::string> ReadFile(const std::string& relative) override {
    return win32test::ReadBytes(Path(relative));
  }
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
  std::string WriteFile(const std::string& name, const std::string& bytes) override {
    const std::string path = folder_.path() + "\\" + name;
    EXPECT_TRUE(WriteBytes(WideOf(path), bytes));
    return path;
  }
  std::string MissingFile() override { return folder_.path() + "\\missing.ini"; }

 private:
  TempFolder folder_;
};

// The store is a key of the current user's registry, where crypt32 keeps system
// stores; deleting the key removes the store with all it holds.
class Win32CertStoresEnv final : public contract::CertStoresEnv {
 public:
  Win32CertStoresEnv() : name_(UniqueName("CertInstContract")) {}
  ~Win32CertStoresEnv() override {
    ::RegDeleteTreeA(HKEY_CURRENT_USER, ("Software\\Microsoft\\SystemCertificates\\" + name_).c_str());
    ::RegDeleteKeyA(HKEY_CURRENT_USER, ("Software\\Microsoft\\SystemCertificates\\" + name_).c_str());
  }
  platform::CertStores& stores() override { return platform::DefaultPort<platform::CertStores>(); }
  std::u16string StoreName() override { return std::u16string(name_.begin(), name_.end()); }
  std::vector<std::string> Thumbprints(const std::u16string& store) override {
    std::vector<std::string> out;
    Crypt32& api = Crypt();
    if (!api.complete) {
      ADD_FAILURE() << "crypt32 not usable by the test itself";
      return out;
    }
    HCERTSTORE handle = api.openStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, W(store));
    if (handle == nullptr) return out;
    PCCERT_CONTEXT context = nullptr;
    while ((context = api.enumCertificates(handle, context)) != nullptr) {
      BYTE hash[20];
      DWORD size = sizeof hash;
      if (!api.getProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &size)) continue;
      static const char digits[] = "0123456789ABCDEF";
      std::string hex;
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
  Win32RegistryEnv() { EXPECT_TRUE(key_.createdNew()) << "a key left over would hide faults"; }
  platform::Registry& registry() override { return platform::DefaultPort<platform::Registry>(); }
  std::string Base() override { return key_.path(); }
  void AddKey(const std::string& relative) override {
    HKEY sub = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(key_.key(), relative.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(sub);
  }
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

template <class Env, class Base>
contract::Impl<Base> Win32() {
  return {"Win32", [] { return std::unique_ptr<Base>(new Env()); }};
}

}  // namespace

namespace contract {

INSTANTIATE_TEST_SUITE_P(Win32, FileSystemContract, ::testing::Values(Win32<Win32FileSystemEnv, FileSystemEnv>()),
                         ImplName<FileSystemEnv>);
INSTANTIATE_TEST_SUITE_P(Win32, ProfileFilesContract,
                         ::testing::Values(Win32<Win32ProfileFilesEnv, ProfileFilesEnv>()), ImplName<ProfileFilesEnv>);
INSTANTIATE_TEST_SUITE_P(Win32, CertStoresContract, ::testing::Values(Win32<Win32CertStoresEnv, CertStoresEnv>()),
                         ImplName<CertStoresEnv>);
INSTANTIATE_TEST_SUITE_P(Win32, RegistryContract, ::testing::Values(Win32<Win32RegistryEnv, RegistryEnv>()),
                         ImplName<RegistryEnv>);

}  // namespace contract
