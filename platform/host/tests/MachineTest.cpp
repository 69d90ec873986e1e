/*
 * Checks how a Machine maps Windows paths to host paths and back, and how it judges the directory
 * named by SIMWIN_MACHINE. The path tests build a TempMachine, which is a prepared machine under a
 * temporary directory. They feed tables of cases to ToHostPath and ToWindowsPath and compare the
 * results as fs::path or string. The setting tests give FromSetting a directory's value and then
 * check usable(), the problem text, and what the call left on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "HostTestSupport.h"
#include "platform/host/Machine.h"

namespace {

namespace fs = std::filesystem;
using hosttest::TempDir;
using hosttest::TempMachine;
using platform::host::Machine;

// Drive letters land in drive_<lowercase letter> below root, Z: is the host's "/", and a path
// without a drive passes through with its slashes turned. For example, "C:\a\.\b\..\c" drops "."
// and cancels "b\.." to give drive_c/a/c, while ".." above "C:\" stays at drive_c.
TEST(MachinePathTest, WindowsPathsMapIntoTheMachineLikeWine) {
  TempMachine m;
  const fs::path root = m.root();
  struct Case {
    const char* windows;
    fs::path host;
  };
  const Case cases[] = {
      {"C:\\a\\b", root / "drive_c/a/b"},
      {"c:/a/b", root / "drive_c/a/b"},
      {"C:\\a/b\\c.der", root / "drive_c/a/b/c.der"},
      {"C:\\", root / "drive_c"},
      {"C:", root / "drive_c"},
      {"C:\\dir\\\\file", root / "drive_c/dir/file"},
      {"C:\\a\\.\\b\\..\\c", root / "drive_c/a/c"},
      {"C:\\..\\..\\etc\\passwd", root / "drive_c/etc/passwd"},  // ".." stays on the drive
      {"D:\\data\\x", root / "drive_d/data/x"},
      {"e:\\x", root / "drive_e/x"},
      {"Z:\\definitely-missing-dir\\f", "/definitely-missing-dir/f"},
      {"z:/", "/"},
      {"C:\\Gr\xFC\xDF" "e\\\x80.txt", root / "drive_c" / u8"Grüße" / u8"€.txt"},  // ANSI in, UTF-8 out
      {"sub\\file.der", "sub/file.der"},
      {"/usr/lib", "/usr/lib"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows);
    EXPECT_EQ(m.machine().ToHostPath(c.windows), c.host);
  }
}

// Only parts that already exist on the host take their host spelling. Below the last existing
// entry the tail keeps the spelling it was asked in, so "new\file" stays lower-case under
// System32.
TEST(MachinePathTest, ExistingEntriesAreFoundWhateverTheCase) {
  TempMachine m;
  fs::create_directories(m.root() / "drive_c/Windows/System32");
  hosttest::WriteFile(m.root() / "drive_c/Windows/System32/Crypt32.DLL", "");
  hosttest::WriteFile(m.root() / "drive_c" / u8"Übung.txt", "");
  struct Case {
    const char* windows;
    fs::path host;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\system32\\crypt32.dll", m.root() / "drive_c/Windows/System32/Crypt32.DLL"},
      {"c:\\windows\\SYSTEM32\\new\\file", m.root() / "drive_c/Windows/System32/new/file"},  // missing tail kept
      {"C:\\\xFC" "BUNG.TXT", m.root() / "drive_c" / u8"Übung.txt"},  // Latin-1 letters fold too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows);
    EXPECT_EQ(m.machine().ToHostPath(c.windows), c.host);
  }
}

// ToWindowsPath runs the mapping backwards: a host path below drive_x becomes "X:\" with its UTF-8
// turned back into ANSI bytes, and any other host path becomes "Z:" plus the full path in
// backslashes.
TEST(MachinePathTest, HostPathsShowAsTheWindowsPathsAProgramSees) {
  TempMachine m;
  struct Case {
    fs::path host;
    std::string windows;
  };
  const Case cases[] = {
      {m.root() / "drive_c/Program Files/app.exe", "C:\\Program Files\\app.exe"},
      {m.root() / "drive_c", "C:\\"},
      {m.root() / "drive_d/x", "D:\\x"},
      {"/usr/bin/env", "Z:\\usr\\bin\\env"},
      {"/", "Z:\\"},
      {m.root() / "drive_c" / u8"Grüße", "C:\\Gr\xFC\xDF" "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.string());
    EXPECT_EQ(m.machine().ToWindowsPath(c.host), c.windows);
    // The round trip is checked for drive paths only.
    if (c.windows.rfind("Z:", 0) != 0) {
      EXPECT_EQ(m.machine().ToHostPath(c.windows), c.host);  // and back
    }
  }
  // The machine's own files outside the drives are host files like any other.
  const std::string stores = m.machine().ToWindowsPath(m.root() / "certstores");
  EXPECT_EQ(stores.rfind("Z:\\", 0), 0u) << stores;
  EXPECT_EQ(m.machine().ToHostPath(stores), m.root() / "certstores");
}

// FromSetting takes the variable's value, with null meaning unset, and writes a problem that names
// SIMWIN_MACHINE and the reason. Each case must also leave the machine unusable.
TEST(MachineSettingTest, ExplainsWhyTheNamedDirectoryIsUnusable) {
  TempDir dir;
  hosttest::WriteFile(dir.path() / "plain-file", "x");
  struct Case {
    const char* label;
    const char* value;  // null: variable not set
    std::string expectedProblem;
  };
  const std::string missing = (dir.path() / "missing").string();
  const std::string file = (dir.path() / "plain-file").string();
  const Case cases[] = {
      {"not set", nullptr, "not set"},
      {"empty", "", "is empty"},
      {"missing directory", missing.c_str(), "does not exist"},
      {"a file", file.c_str(), "is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string problem;
    const Machine m = Machine::FromSetting(c.value, problem);
    EXPECT_FALSE(m.usable());
    EXPECT_NE(problem.find("SIMWIN_MACHINE"), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.expectedProblem), std::string::npos) << problem;
  }
  // The "missing" case must leave nothing behind, so judging a setting never creates the
  // directory.
  EXPECT_FALSE(fs::exists(dir.path() / "missing")) << "an unusable machine must not be created";
}

// `problem` starts non-empty, so the empty result shows that a usable setting clears it. The
// drive_c and certstores folders are made in the named directory itself.
TEST(MachineSettingTest, AUsableDirectoryGetsItsLayout) {
  TempDir dir;
  std::string problem = "unchanged";
  const Machine m = Machine::FromSetting(dir.path().c_str(), problem);
  EXPECT_TRUE(m.usable());
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(fs::is_directory(dir.path() / "drive_c"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "certstores"));
}

}  // namespace
