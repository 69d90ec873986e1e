// The Win32 Modules adapter, the System32 loader helper and the DLL search
// hardening, against the real loader.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <memory>
#include <string>

#include "../../platform/win32/SystemLibrary.h"
#include "platform/Modules.h"
#include "platform/Process.h"

namespace {

using platform::Error;
using platform::ModuleHandle;
namespace err = platform::err;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string SystemDirectoryA() {
  char dir[MAX_PATH + 1] = {};
  const UINT length = ::GetSystemDirectoryA(dir, sizeof dir);
  return std::string(dir, length);
}

ModuleHandle Kernel32() {
  return static_cast<ModuleHandle>(reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(L"kernel32.dll")));
}

std::string TempDirectoryA() {
  char dir[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathA(sizeof dir, dir);
  return std::string(dir, length);
}

std::string ProgramDirectoryA() {
  char path[MAX_PATH + 1] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, length);
  return dir.substr(0, dir.find_last_of('\\'));
}

// A file that looks like a DLL by name but is no image, in a fresh directory under
// GetTempPathA or, for the application-directory case, beside the test program.
// Removed again at the end, with the directory if it was made for it.
class PlantedDll {
 public:
  static constexpr const char* kName = "certinst_planted_test.dll";
  enum Where { kTempDirectory, kProgramDirectory };

  explicit PlantedDll(Where where = kTempDirectory) {
    if (where == kTempDirectory) {
      // Process ids come back, and a directory left over by a crashed run must not
      // be taken over: find a name nobody uses.
      static int counter = 0;
      for (int attempt = 0; attempt < 100 && !ownsDir_; ++attempt) {
        dir_ = TempDirectoryA() + "certinst-mod-" + std::to_string(::GetCurrentProcessId()) + "-" +
               std::to_string(++counter);
        ownsDir_ = ::CreateDirectoryA(dir_.c_str(), nullptr) != FALSE;
        if (!ownsDir_ && ::GetLastError() != ERROR_ALREADY_EXISTS) return;
      }
      if (!ownsDir_) return;
    } else {
      dir_ = ProgramDirectoryA();
    }
    HANDLE file = ::CreateFileA(path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    ownsFile_ = true;
    const char junk[] = "this is not a portable executable";
    DWORD written = 0;
    ready_ = ::WriteFile(file, junk, sizeof junk, &written, nullptr) && written == sizeof junk;
    ::CloseHandle(file);
  }
  ~PlantedDll() {
    if (ownsFile_) ::DeleteFileA(path().c_str());
    if (ownsDir_) ::RemoveDirectoryA(dir_.c_str());
  }
  bool ready() const { return ready_; }
  const std::string& dir() const { return dir_; }
  std::string path() const { return dir_ + "\\" + kName; }

 private:
  std::string dir_;
  bool ownsDir_ = false;
  bool ownsFile_ = false;
  bool ready_ = false;
};

// Makes `dir` the current directory -- which the classic DLL search order includes --
// for the lifetime of the object.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& dir) {
    char previous[MAX_PATH + 1] = {};
    const DWORD length = ::GetCurrentDirectoryA(sizeof previous, previous);
    previous_.assign(previous, length);
    changed_ = ::SetCurrentDirectoryA(dir.c_str()) != 0;
  }
  ~CurrentDirectory() { ::SetCurrentDirectoryA(previous_.c_str()); }
  bool changed() const { return changed_; }

 private:
  std::string previous_;
  bool changed_ = false;
};

Error LoadError(HMODULE module) { return module != nullptr ? err::kSuccess : ::GetLastError(); }

class Win32ModulesTest : public ::testing::Test {
 protected:
  platform::Modules& modules_ = platform::DefaultPort<platform::Modules>();
};

TEST_F(Win32ModulesTest, FileNameOfNoneIsTheTestProgram) {
  std::string path = "stale";
  ASSERT_EQ(modules_.GetModuleFileName(ModuleHandle::None, path), err::kSuccess);
  EXPECT_TRUE(EndsWith(Lower(path), "\\win32_tests.exe")) << path;
  EXPECT_EQ(::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << path;
}

TEST_F(Win32ModulesTest, FileNameOfASystemLibraryLiesInTheSystemDirectory) {
  std::string path;
  ASSERT_EQ(modules_.GetModuleFileName(Kernel32(), path), err::kSuccess);
  EXPECT_EQ(Lower(path), Lower(SystemDirectoryA() + "\\kernel32.dll"));
}

TEST_F(Win32ModulesTest, FileNameOfSomethingNotAModuleFails) {
  // The address of a stack variable is no module base.
  int local = 0;
  std::string path = "stale";
  const Error error =
      modules_.GetModuleFileName(static_cast<ModuleHandle>(reinterpret_cast<std::uintptr_t>(&local)), path);
  EXPECT_EQ(error, err::kModNotFound);
  EXPECT_TRUE(path.empty());
}

TEST_F(Win32ModulesTest, ThisModuleOfCodeLinkedIntoTheProgramIsNone) {
  EXPECT_EQ(modules_.ThisModule(), ModuleHandle::None);
}

TEST_F(Win32ModulesTest, LoadLibraryByFullPath) {
  PlantedDll planted;
  ASSERT_TRUE(planted.ready());
  struct Case {
    std::string path;
    Error expected;
  };
  const Case cases[] = {
      {planted.dir() + "\\missing.dll", err::kModNotFound},
      {planted.dir() + "\\nosuchdir\\missing.dll", err::kModNotFound},
      {planted.path(), err::kBadExeFormat},
  };
  // The narrow and the wide form answer alike.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ModuleHandle module = static_cast<ModuleHandle>(1);
    EXPECT_EQ(modules_.LoadLibrary(c.path, module), c.expected);
    EXPECT_EQ(module, ModuleHandle::None);
    module = static_cast<ModuleHandle>(1);
    EXPECT_EQ(modules_.LoadLibraryW(std::u16string(c.path.begin(), c.path.end()), module), c.expected);
    EXPECT_EQ(module, ModuleHandle::None);
  }

  // A library already loaded by the process: the same handle comes back.
  ModuleHandle kernel32 = ModuleHandle::None, kernel32W = ModuleHandle::None;
  const std::string path = SystemDirectoryA() + "\\kernel32.dll";
  ASSERT_EQ(modules_.LoadLibrary(path, kernel32), err::kSuccess);
  EXPECT_EQ(kernel32, Kernel32());
  ASSERT_EQ(modules_.LoadLibraryW(std::u16string(path.begin(), path.end()), kernel32W), err::kSuccess);
  EXPECT_EQ(kernel32W, Kernel32());
}

TEST_F(Win32ModulesTest, GetProcAddressFindsExportsAndAnswersProcNotFoundOtherwise) {
  void* address = nullptr;
  ASSERT_EQ(modules_.GetProcAddress(Kernel32(), "GetTickCount", address), err::kSuccess);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address, reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTickCount")));
  auto getTickCount = reinterpret_cast<DWORD(WINAPI*)()>(address);
  const DWORD before = ::GetTickCount();
  const DWORD now = getTickCount();
  EXPECT_LT(now - before, 60000u);

  address = reinterpret_cast<void*>(&Lower);
  EXPECT_EQ(modules_.GetProcAddress(Kernel32(), "CertinstNoSuchExport", address), err::kProcNotFound);
  EXPECT_EQ(address, nullptr);
}

TEST(Win32SystemLibraryTest, LoadsFromTheSystemDirectory) {
  HMODULE module = nullptr;
  ASSERT_EQ(platform::win32::LoadSystemLibrary(L"version.dll", module), err::kSuccess);
  ASSERT_NE(module, nullptr);
  char path[MAX_PATH + 1] = {};
  ASSERT_NE(::GetModuleFileNameA(module, path, sizeof path), 0u);
  EXPECT_EQ(Lower(path), Lower(SystemDirectoryA() + "\\version.dll"));

  decltype(&::GetTickCount) getTickCount = nullptr;
  EXPECT_TRUE(platform::win32::ResolveProc(::GetModuleHandleW(L"kernel32.dll"), "GetTickCount", getTickCount));
  EXPECT_NE(getTickCount, nullptr);
  EXPECT_FALSE(platform::win32::ResolveProc(module, "CertinstNoSuchExport", getTickCount));
  EXPECT_EQ(getTickCount, nullptr);
}

TEST(Win32SystemLibraryTest, IgnoresALibraryPlantedInTheCurrentDirectory) {
  PlantedDll planted;
  ASSERT_TRUE(planted.ready());
  CurrentDirectory cwd(planted.dir());
  ASSERT_TRUE(cwd.changed());

  // Taken by full path, the planted file is tried and rejected as no image ...
  EXPECT_EQ(LoadError(::LoadLibraryExA(planted.path().c_str(), nullptr, 0)), err::kBadExeFormat);
  // ... by name through the helper it is never even looked at.
  HMODULE module = reinterpret_cast<HMODULE>(1);
  EXPECT_EQ(platform::win32::LoadSystemLibrary(L"certinst_planted_test.dll", module), err::kModNotFound);
  EXPECT_EQ(module, nullptr);
}

// The only test that hardens this process (the restriction cannot be undone); the
// other tests load by full path or through the helper, which are unaffected.
TEST(Win32HardenDllSearchTest, BareNamesComeFromSystem32Only) {
  struct Case {
    const char* where;
    PlantedDll::Where planted;
    bool addAsDllDirectory;  // AddDllDirectory: searched under LOAD_LIBRARY_SEARCH_USER_DIRS
    bool makeCurrentDirectory;
  };
  const Case cases[] = {
      {"program directory", PlantedDll::kProgramDirectory, false, false},
      {"current directory", PlantedDll::kTempDirectory, false, true},
      {"added DLL directory", PlantedDll::kTempDirectory, true, false},
  };
  struct Setting {
    std::unique_ptr<PlantedDll> planted;
    std::unique_ptr<CurrentDirectory> cwd;
    DLL_DIRECTORY_COOKIE cookie = nullptr;
    ~Setting() {
      if (cookie != nullptr) ::RemoveDllDirectory(cookie);
    }
  };
  auto arrange = [](const Case& c, Setting& setting) {
    setting.planted = std::make_unique<PlantedDll>(c.planted);
    ASSERT_TRUE(setting.planted->ready()) << setting.planted->path();
    if (c.makeCurrentDirectory) {
      setting.cwd = std::make_unique<CurrentDirectory>(setting.planted->dir());
      ASSERT_TRUE(setting.cwd->changed());
    }
    if (c.addAsDllDirectory) {
      const std::wstring wide(setting.planted->dir().begin(), setting.planted->dir().end());
      setting.cookie = ::AddDllDirectory(wide.c_str());
      ASSERT_NE(setting.cookie, nullptr);
    }
  };

  // Before: the classic search order (program directory, current directory) finds
  // the planted file, which then fails to load as no image.
  for (const Case& c : cases) {
    if (c.addAsDllDirectory) continue;  // only searched once search flags are in force
    SCOPED_TRACE(std::string("before, ") + c.where);
    Setting setting;
    arrange(c, setting);
    EXPECT_EQ(LoadError(::LoadLibraryA(PlantedDll::kName)), err::kBadExeFormat);
  }

  ASSERT_EQ(platform::HardenDllSearch(), err::kSuccess);

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("after, ") + c.where);
    Setting setting;
    arrange(c, setting);
    EXPECT_EQ(LoadError(::LoadLibraryA(PlantedDll::kName)), err::kModNotFound);
  }

  // System libraries by bare name still load, from System32.
  HMODULE version = ::LoadLibraryA("version.dll");
  ASSERT_NE(version, nullptr);
  char path[MAX_PATH + 1] = {};
  ASSERT_NE(::GetModuleFileNameA(version, path, sizeof path), 0u);
  EXPECT_EQ(Lower(path), Lower(SystemDirectoryA() + "\\version.dll"));
  // Calling it again is harmless.
  EXPECT_EQ(platform::HardenDllSearch(), err::kSuccess);
}

}  // namespace
