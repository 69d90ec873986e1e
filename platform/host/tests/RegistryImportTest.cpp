// Merging fixture .reg files into a machine's hive, by the library function and
// by the simwin-reg tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "platform/host/HostRegistry.h"
#include "text/Text.h"

namespace {

namespace fs = std::filesystem;
using platform::RegKey;
using platform::host::HostRegistry;
using platform::host::ImportRegFile;
using platform::host::LocalMachineHivePath;
namespace err = platform::err;
namespace reg = platform::reg;

// Imports .reg fixtures into a temporary machine's HKEY_LOCAL_MACHINE hive file, through
// ImportRegFile and through the simwin-reg executable. The results are checked in the hive file's
// text and through the HostRegistry adapter. The fixture's constructor writes kHiveBefore as the
// starting hive, and each test writes its inputs into the machine's scratch directory. The tests
// check the merged hive text, placement under Wow6432Node in the 32-bit view, errors naming file
// and line, that a failed import leaves the hive byte for byte unchanged, and the tool's exit
// codes and output. kRead32 asks the adapter to read in the 32-bit view.
constexpr std::uint32_t kRead32 = reg::kKeyRead | reg::kWow64_32Key;

// A version 5 file with CRLF endings. Tests write it either as UTF-16LE through Utf16File or with
// its bytes as they are.
const std::string kFixture =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\r\n"
    "@=\"Default text\"\r\n"
    "\"InstallDir\"=\"C:\\\\Program Files (x86)\\\\App\"\r\n"
    "\"Version\"=dword:00010002\r\n"
    "\"Flags\"=hex:01,02\r\n"
    "\"Paths\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App\\Plugins]\r\n";

// A starting hive in the layout the writer produces: the header, one section, and a blank line
// after it. Comparing the file with this text shows whether a failed import rewrote it.
const std::string kHiveBefore =
    "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Keep]\r\n\"v\"=\"1\"\r\n\r\n";

// As regedit saves files: UTF-16LE behind a byte order mark.
std::string Utf16File(const std::string& ascii) {
  // Pairs each byte with a zero byte, which gives UTF-16LE only for ASCII input. No UTF-8 decoding
  // is done.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::vector<std::string> DirectoryEntries(const fs::path& dir) {
  std::vector<std::string> names;
  // Entries come in directory_iterator order, which is unspecified. The one-entry comparison it
  // feeds does not depend on order.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

class RegistryImportTest : public ::testing::Test {
 protected:
  // Runs after m_ and hive_ are initialized, so the hive path already exists inside the temporary
  // machine.
  RegistryImportTest() { hosttest::WriteFile(hive_, kHiveBefore); }

  fs::path Fixture(const std::string& name, const std::string& content) const {
    const fs::path path = m_.scratch() / name;
    hosttest::WriteFile(path, content);
    return path;
  }

  hosttest::TempMachine m_;
  // Declared after m_, because members initialize in declaration order and this initializer calls
  // m_.machine().
  const fs::path hive_ = LocalMachineHivePath(m_.machine());
};

TEST_F(RegistryImportTest, MergesAFixtureIntoTheHiveAsRegImportDoes) {
  std::string error;
  // view32 true places every SOFTWARE key under Wow6432Node, as the expected text shows. The
  // existing SYSTEM\Keep section survives and is written after them.
  ASSERT_TRUE(ImportRegFile(m_.machine(), Fixture("app.reg", Utf16File(kFixture)), /*view32=*/true, error)) << error;
  EXPECT_EQ(hosttest::ReadFile(hive_),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Vendor\\App]\r\n"
            "@=\"Default text\"\r\n"
            "\"InstallDir\"=\"C:\\\\Program Files (x86)\\\\App\"\r\n"
            "\"Version\"=dword:00010002\r\n"
            "\"Flags\"=hex:01,02\r\n"
            "\"Paths\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Vendor\\App\\Plugins]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\Keep]\r\n\"v\"=\"1\"\r\n\r\n");
  // Replaced in one step: no temporary file is left beside the hive.
  EXPECT_EQ(DirectoryEntries(hive_.parent_path()), std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg"});

  HostRegistry registry(m_.machine());
  RegKey app = RegKey::None;
  // With kWow64_32Key the adapter finds the key under Wow6432Node. The plain kKeyRead open below
  // looks at the 64-bit path, which does not exist, and gets kFileNotFound.
  ASSERT_EQ(registry.OpenLocalMachineKey("SOFTWARE\\Vendor\\App", kRead32, app), err::kSuccess);
  char data[64];
  // size goes in as the buffer's capacity and comes back as the length of the data.
  std::uint32_t type = 0, size = sizeof data, count = 0;
  ASSERT_EQ(registry.QueryValue(app, "InstallDir", type, data, size), err::kSuccess);
  // 27 is the 26 characters of the path plus a zero byte, so the string comes back as narrow bytes
  // with its terminator.
  EXPECT_EQ(std::string(data, size), std::string("C:\\Program Files (x86)\\App", 27));
  EXPECT_EQ(registry.CloseKey(app), err::kSuccess);
  EXPECT_EQ(registry.OpenLocalMachineKey("SOFTWARE\\Vendor\\App", reg::kKeyRead, app), err::kFileNotFound);

  // A second fixture deletes a value and a key; the adapter sees the new hive.
  ASSERT_TRUE(ImportRegFile(m_.machine(),
                            Fixture("update.reg",
                                    "Windows Registry Editor Version 5.00\n\n"
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n\"Flags\"=-\n"
                                    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App\\Plugins]\n"),
                            true, error))
      << error;
  // update.reg has LF endings and no byte order mark and still imports. It was also imported with
  // view32 true, so its deletions reach the Wow6432Node keys this open sees.
  ASSERT_EQ(registry.OpenLocalMachineKey("SOFTWARE\\Vendor\\App", kRead32, app), err::kSuccess);
  // size must go back to the capacity, because the earlier query shrank it to 27.
  size = sizeof data;
  EXPECT_EQ(registry.QueryValue(app, "Flags", type, data, size), err::kFileNotFound);
  ASSERT_EQ(registry.QuerySubKeyCount(app, count), err::kSuccess);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(registry.CloseKey(app), err::kSuccess);
}

TEST_F(RegistryImportTest, AFailedImportNamesTheFileAndLineAndChangesNothing) {
  const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
  const fs::path missing = m_.scratch() / "missing.reg";
  const fs::path malformed = Fixture("malformed.reg", header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"v\"=hex:1x\r\n");
  const fs::path otherHive = Fixture("user.reg", header + "[HKEY_CURRENT_USER\\Software\\A]\r\n");
  struct Case {
    fs::path file;
    std::string error;
  } cases[] = {
      {malformed, malformed.string() + ": line 4: \"1x\" is not a hexadecimal byte"},
      {otherHive,
       otherHive.string() + ": line 3: only HKEY_LOCAL_MACHINE belongs to the simulated machine, not HKEY_CURRENT_USER"},
      {missing, "cannot read " + missing.string() + ": no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    std::string error;
    EXPECT_FALSE(ImportRegFile(m_.machine(), c.file, false, error));
    EXPECT_EQ(error, c.error);
    // Checked after every failure, so none of the three may touch the hive.
    EXPECT_EQ(hosttest::ReadFile(hive_), kHiveBefore);
  }

  // A malformed hive is not overwritten either.
  const std::string badHive = header + "[HKEY_LOCAL_MACHINE\\SYSTEM\nbroken\r\n";
  hosttest::WriteFile(hive_, badHive);
  std::string error;
  EXPECT_FALSE(ImportRegFile(m_.machine(), Fixture("app.reg", kFixture), false, error));
  EXPECT_EQ(error, hive_.string() + ": line 3: the key line does not end with ']'");
  EXPECT_EQ(hosttest::ReadFile(hive_), badHive);
}

// Uses SIMWIN_REG_EXE when the build defines it. Otherwise the path is found from the running test
// binary through /proc/self/exe, which exists on Linux.
std::string SimwinRegExe() {
#ifdef SIMWIN_REG_EXE
  return SIMWIN_REG_EXE;
#else
  // The build tree keeps the tool at platform/host/tools beside tests/.
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "platform/host/tools/simwin-reg").string();
#endif
}

TEST_F(RegistryImportTest, SimwinRegImportsAndListsLikeReg) {
  const std::string exe = SimwinRegExe();
  // Fails with a hint instead of running a missing program.
  ASSERT_TRUE(fs::exists(exe)) << exe << " is missing: build the simwin-reg target";
  const std::string machine = m_.root().string();
  const fs::path fixture = Fixture("app.reg", Utf16File(kFixture));
  auto run = [&](const std::vector<std::string>& args) { return hosttest::Run(m_.scratch(), exe, args); };

  // /reg:32 selects the 32-bit view. On success the tool prints the file, the view and the hive
  // path on stdout.
  hosttest::RunResult r = run({"--machine", machine, "import", fixture.string(), "/reg:32"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "imported " + fixture.string() + " (32-bit view) into " + hive_.string() + "\n");

  // HKLM is accepted on the command line, though the merge refuses it inside a .reg file. The
  // output lists values in file order with four-space separators. It shows a dword in hex without
  // leading zeros, binary data as run-together hex digits, and a multi-string with \0 between its
  // parts. After the values comes each subkey's full path.
  r = run({"--machine", machine, "query", "HKLM\\SOFTWARE\\Vendor\\App", "/reg:32"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App\n"
            "    (Default)    REG_SZ    Default text\n"
            "    InstallDir    REG_SZ    C:\\Program Files (x86)\\App\n"
            "    Version    REG_DWORD    0x10002\n"
            "    Flags    REG_BINARY    0102\n"
            "    Paths    REG_MULTI_SZ    a\\0b\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App\\Plugins\n");

  // Exit code 1 is for failures at run time: no such key, an unreadable or malformed file, or no
  // machine directory. Exit code 2 is for usage errors, most of which print the usage text after
  // the message. The first case queries without /reg:32, so the 64-bit path is not found.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // the start of the first line on stderr
  } cases[] = {
      {{"--machine", machine, "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App"},
       1,
       "simwin-reg: no key HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App\n"},
      {{"--machine", machine, "query", "HKCU\\Software"}, 2, "simwin-reg: the key must begin with HKLM"},
      {{"--machine", machine, "import", m_.scratch().string() + "/none.reg"},
       1,
       "simwin-reg: cannot read " + m_.scratch().string() + "/none.reg: no such file\n"},
      {{"--machine", machine, "import", Fixture("bad.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\nx\n").string()},
       1,
       "simwin-reg: " + (m_.scratch() / "bad.reg").string() + ": line 4: expected a [key] line"},
      {{"--machine", (m_.scratch() / "nowhere").string(), "query", "HKLM"}, 1, "simwin-reg: machine directory"},
      {{"--machine", machine, "import"}, 2, "simwin-reg: import takes exactly one FILE\nusage:"},
      {{"--machine", machine, "export", "x"}, 2, "simwin-reg: unknown command export\nusage:"},
      {{"--machine", machine, "query", "HKLM", "--force"}, 2, "simwin-reg: unknown option --force\nusage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Only the start of stderr is compared, so the usage text may change without breaking these
    // cases.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    // A failure writes nothing to stdout.
    EXPECT_EQ(r.out, "");
  }

  r = run({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  // rfind with position 0 equals 0 only when the usage line is a prefix of stdout.
  EXPECT_EQ(r.out.rfind("usage: simwin-reg [--machine DIR] import FILE", 0), 0u) << r.out;
}

}  // namespace
