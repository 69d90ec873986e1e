/*
 * Checks HostModules, which loads host shared libraries through machine paths and answers module
 * queries with Windows paths and Windows error codes. CryptoLibrary finds a real library this test
 * program is linked with. The loading test makes that library reachable under drive C and through
 * Z:. It then checks that both paths give one handle, that exports resolve to the addresses this
 * program already uses, that missing and non-library files fail in both the narrow and the wide
 * form, and that unknown handles are refused.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <filesystem>
#include <string>

#include "HostTestSupport.h"
#include "platform/host/HostModules.h"

namespace {

namespace fs = std::filesystem;
namespace err = platform::err;
using platform::ModuleHandle;
using platform::host::HostModules;

// The shared library that holds OpenSSL_version: a real library the tests
// are linked with, wherever the host keeps it.
fs::path CryptoLibrary() {
  // dladdr reports the file the symbol was loaded from. On failure the result is an empty path,
  // which the test asserts against; canonical resolves any links to the real file.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OpenSSL_version), &info) == 0 || info.dli_fname == nullptr) return {};
  return fs::canonical(info.dli_fname);
}

// The None handle names the executable. It lies outside the machine, so it shows under Z: with
// backslashes only, and its last part is this test program's name.
TEST(HostModulesTest, TheExecutableIsNamedAsAWindowsPath) {
  hosttest::TempMachine m;
  HostModules modules(m.machine());
  std::string path;
  ASSERT_EQ(modules.GetModuleFileName(ModuleHandle::None, path), err::kSuccess);
  EXPECT_EQ(path.rfind("Z:\\", 0), 0u) << path;
  EXPECT_EQ(path.find('/'), std::string::npos) << path;
  EXPECT_EQ(path.substr(path.rfind('\\') + 1), "host_tests") << path;
  // The adapter is linked into this test program, so its module is the executable.
  EXPECT_EQ(modules.ThisModule(), ModuleHandle::None);
}

TEST(HostModulesTest, LoadsLibrariesThroughMachinePathsAndFindsExports) {
  hosttest::TempMachine m;
  HostModules modules(m.machine());
  const fs::path crypto = CryptoLibrary();
  ASSERT_FALSE(crypto.empty());
  // The same library seen from drive C (case-insensitively) and through Z:.
  fs::create_directories(m.root() / "drive_c/Windows/System32");
  // A link makes the very same host file reachable as C:\Windows\System32\libcrypto.dll, so both
  // load paths below point at one library.
  fs::create_symlink(crypto, m.root() / "drive_c/Windows/System32/libcrypto.dll");
  // A file that exists but is no loadable library must give kBadExeFormat, not kModNotFound.
  hosttest::WriteFile(m.root() / "drive_c/Windows/System32/broken.dll", "MZ not really a library");

  ModuleHandle viaC = ModuleHandle::None, viaZ = ModuleHandle::None;
  ASSERT_EQ(modules.LoadLibrary("C:\\WINDOWS\\system32\\LIBCRYPTO.DLL", viaC), err::kSuccess);
  ASSERT_EQ(modules.LoadLibrary(m.machine().ToWindowsPath(crypto), viaZ), err::kSuccess);
  EXPECT_NE(viaC, ModuleHandle::None);
  // Handles belong to the library, not to the spelling or the drive of the path it was loaded by.
  EXPECT_EQ(viaC, viaZ) << "one library, one handle";

  void* address = nullptr;
  ASSERT_EQ(modules.GetProcAddress(viaC, "OpenSSL_version", address), err::kSuccess);
  // The export resolves to the address this program itself calls, because it is the same loaded
  // library.
  EXPECT_EQ(address, reinterpret_cast<void*>(&OpenSSL_version));
  EXPECT_EQ(modules.GetProcAddress(viaC, "NoSuchExport_4711", address), err::kProcNotFound);
  // A failed lookup also resets the address to nullptr.
  EXPECT_EQ(address, nullptr);
  std::string name;
  ASSERT_EQ(modules.GetModuleFileName(viaC, name), err::kSuccess);
  EXPECT_EQ(name.find('/'), std::string::npos) << name;

  struct Case {
    const char* path;
    platform::Error error;
  };
  const Case cases[] = {
      {"C:\\Windows\\System32\\missing.dll", err::kModNotFound},
      {"C:\\NoSuchDir\\missing.dll", err::kModNotFound},
      {"C:\\Windows\\System32\\broken.dll", err::kBadExeFormat},
  };
  // The narrow and the wide form answer alike.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ModuleHandle h = ModuleHandle::None;
    EXPECT_EQ(modules.LoadLibrary(c.path, h), c.error);
    EXPECT_EQ(h, ModuleHandle::None);
    const std::string path = c.path;
    // The wide path widens each byte on its own, which is enough here because every case path is
    // ASCII.
    EXPECT_EQ(modules.LoadLibraryW(std::u16string(path.begin(), path.end()), h), c.error);
    EXPECT_EQ(h, ModuleHandle::None);
  }
  ModuleHandle viaW = ModuleHandle::None;
  ASSERT_EQ(modules.LoadLibraryW(u"c:\\windows\\SYSTEM32\\libcrypto.dll", viaW), err::kSuccess);
  EXPECT_EQ(viaW, viaC);
  // 0x1234 is not a handle that any load in this test handed out.
  const auto unknown = static_cast<ModuleHandle>(0x1234);
  EXPECT_EQ(modules.GetProcAddress(unknown, "OpenSSL_version", address), err::kModNotFound);
  EXPECT_EQ(modules.GetModuleFileName(unknown, name), err::kModNotFound);
}

}  // namespace
