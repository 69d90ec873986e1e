/*
 * Tests the configuration database's registry lookups: choosing the highest version subkey,
 * reading version fields of components and products, and resolving program and system directories.
 * The directory lookups are tested in both the string-returning form and the caller-buffer form.
 * The ConfigDb fixture supplies a fake machine m, the product key and captured messages checked
 * through HasMessage. Tests that need a machine with different contents create one and switch to
 * it with StartOn.
 */
#include "ConfigDbFixture.h"

namespace configdb {
// Declared here so the test can call it directly. The cases show it returns a subkey name led by a
// backslash, or "\\1.0" when nothing higher is found.
std::string _GetHighestVersionKey(const std::string& versionsKey);
}

namespace {

using configdbtest::ConfigDb;
using configdbtest::kProductKey;

constexpr char kVersions[] = "SOFTWARE\\ZOVIZed\\Components\\Z3310706\\Versions";

// Subkey names are compared as decimal numbers, so 10.0 beats 2.5 and 1.9 beats 1.10, while "abc"
// is ignored. Nothing above 1.0 (only 0.5, no subkeys, or a missing key) yields "\\1.0". Among
// equal values the first enumerated wins, so "02.0" sorts before "2.0" and wins.
TEST_F(ConfigDb, HighestVersionSubkeyComparesAsDecimalNumbers) {
  struct Case {
    std::vector<std::string> subKeys;
    const char* expected;
  } cases[] = {
      {{"1.0", "2.5", "10.0", "abc"}, "\\10.0"},
      {{"0.5"}, "\\1.0"},
      {{}, "\\1.0"},
      // Of equal versions the first enumerated wins; subkeys enumerate sorted.
      {{"2.0", "2.00"}, "\\2.0"},
      {{"2.00", "2.0"}, "\\2.0"},
      {{"2.0", "02.0"}, "\\02.0"},
      {{"1.9", "1.10"}, "\\1.9"},
      {{"1.0"}, "\\1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.subKeys));
    testsupport::FakeRegistry registry;
    platform::ScopedPort<platform::Registry> scope(registry);
    // The parent key is created only when there are subkeys to put under it.
    if (!c.subKeys.empty()) registry.AddKey(kVersions);
    for (const auto& k : c.subKeys) registry.AddKey(std::string(kVersions) + "\\" + k);
    EXPECT_EQ(configdb::_GetHighestVersionKey(kVersions), c.expected);
    // Every key opened during the search must be closed again.
    EXPECT_EQ(registry.openKeys(), 0);
  }
  EXPECT_EQ(configdb::_GetHighestVersionKey("SOFTWARE\\Missing\\Versions"), "\\1.0");
}

TEST_F(ConfigDb, RegistryIsReadInTheThirtyTwoBitView) {
  m.registry.SetString(kProductKey, "ProgKey", "C:\\P\\");
  CDB_GetProgDir(std::string("Z3310804"), false);
  ASSERT_FALSE(m.registry.accessSeen.empty());
  // Every registry access recorded while reading the program directory must use exactly this
  // combined access mask.
  for (std::uint32_t access : m.registry.accessSeen) EXPECT_EQ(access, 0x20019u | 0x200u);
}

TEST_F(ConfigDb, VersionKinds) {
  const std::string comp = std::string(kVersions) + "\\2.0";
  const std::string pack = "SOFTWARE\\ZOVIZed\\Packages\\Z3310706\\Versions\\1.0";
  m.registry.AddKey(comp);
  m.registry.SetString(comp, "CompVersion", "5.3");
  m.registry.SetDword(comp, "BuildNumber", 1234);
  m.registry.SetString(comp, "FileVersion", "5.3.0.1234");
  m.registry.SetString(pack, "CompVersion", "7.1");
  m.registry.SetDword(pack, "BuildNumber", 99);
  m.registry.SetString(kProductKey, "CompVersion", "3.2");
  m.registry.SetDword(kProductKey, "BuildNumber", 17);
  m.registry.SetString(kProductKey, "FileVersion", "3.2.0.17");
  struct Case {
    const char* id;
    int kind;
    const char* expected;
  } cases[] = {
      {"Z3310706", 0, "5.3.1234"}, {"Z3310706", 1, "7.1.99"}, {"Z3310706", 2, "5.3"},  {"Z3310706", 3, "7.1"},
      {"Z3310706", 4, "1234"},     {"Z3310706", 5, "99"},     {"Z3310706", 6, "5.3.0.1234"}, {"Z3310706", 7, ""},
      {"Z3310804", 0, "3.2.17"},   {"Z3310804", 1, ""},       {"Z3310804", 2, "3.2"},  {"Z3310804", 4, "17"},
      {"Z3310804", 6, "3.2.0.17"}, {"Z3310804", 5, ""},       {"Z9999999", 0, ""},     {"Z9999999", 4, "0"},
  };
  // Z3310706 reads kinds 0, 2, 4 and 6 from its component Versions subkey and kinds 1, 3 and 5
  // from its package key. Kind 0 joins CompVersion and BuildNumber (5.3 and 1234 give "5.3.1234"),
  // and kind 7 is empty. Z3310804 has no package, so kinds 1 and 5 are empty. An unknown id gives
  // "" for kind 0 but "0" for kind 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " kind " + std::to_string(c.kind));
    EXPECT_EQ(CDB_GetVersion(c.id, c.kind), c.expected);
  }
}

TEST_F(ConfigDb, VersionWithoutCompVersionIsEmptyEvenWithABuildNumber) {
  m.registry.SetDword(std::string(kVersions) + "\\1.0", "BuildNumber", 5);
  // A BuildNumber alone yields no version, and the component does not count as installed until
  // CompVersion exists, even with the value "1".
  EXPECT_EQ(CDB_GetVersion("Z3310706", 0), "");
  EXPECT_TRUE(HasMessage(0, "CDB_GetVersion: Via Registry keine Version ermittelbar."));
  EXPECT_FALSE(CDB_IsComponentInstalled("Z3310706"));
  m.registry.SetString(std::string(kVersions) + "\\1.0", "CompVersion", "1");
  EXPECT_TRUE(CDB_IsComponentInstalled("Z3310706"));
  EXPECT_TRUE(HasMessage(0, "CDB_IsComponentInstalled: Komponente <Z3310706> <TRUE>"));
}

TEST_F(ConfigDb, ProgramDirectoryOfTheProduct) {
  struct Case {
    const char* name;
    const char* progKey;  // null: no value
    bool progKeyExists;
    bool useDefault;
    std::string expected;
  } cases[] = {
      {"registered, without backslash", "C:\\TOVAK\\Prog", true, false, "C:\\TOVAK\\Prog\\"},
      {"missing, default asked", nullptr, false, true, "C:\\Program Files (x86)\\TOVAK\\PROGRAMM\\WeXoCompacT\\"},
      {"missing, no default: the running module's directory", nullptr, false, false, "C:\\Programme\\App\\"},
      {"registered but absent, no default", "D:\\Weg", false, false, "C:\\Programme\\App\\"},
  };
  // Each row runs on its own machine, so the registry and directories of one row never reach
  // another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeMachine run;
    StartOn(run);
    if (c.progKey) run.registry.SetString(kProductKey, "ProgKey", c.progKey);
    if (c.progKey && c.progKeyExists) run.files.AddDirectory(c.progKey);
    // A registered ProgKey is used only if that directory exists, and it gains a trailing
    // backslash. Otherwise the fixed default is returned when asked, else the running module's
    // directory.
    EXPECT_EQ(CDB_GetProgDir(std::string("Z3310804"), c.useDefault), c.expected);
  }
}

TEST_F(ConfigDb, ProgramDirectoryOfAComponent) {
  const std::string key = std::string(kVersions) + "\\1.0\\ProtectedDirectories";
  m.registry.SetString(key, "FixedProgDir", "C:\\Fixed");
  m.files.AddDirectory("C:\\Fixed");
  // FixedProgDir under ProtectedDirectories is used as is, and a ProgDir value set later is
  // appended as a subdirectory; both results end in a backslash.
  EXPECT_EQ(CDB_GetProgDir(std::string("Z3310706"), false), "C:\\Fixed\\") << "no ProgDir value";
  m.registry.SetString(key, "ProgDir", "Sub");
  m.files.AddDirectory("C:\\Fixed\\Sub");
  EXPECT_EQ(CDB_GetProgDir(std::string("Z3310706"), false), "C:\\Fixed\\Sub\\");
  EXPECT_TRUE(HasMessage(0, "CDB_GetProgDir: Programmpfad <Z3310706> = \"C:\\Fixed\\Sub\\\""));
}

TEST_F(ConfigDb, ProgramDirectoryCallerBufferForm) {
  m.registry.SetString(kProductKey, "ProgKey", "C:\\P");
  m.files.AddDirectory("C:\\P");  // answer "C:\P\" has 5 characters
  char buffer[16];
  struct Case {
    const char* name;
    const char* id;
    bool nullBuffer;
    unsigned length;
    std::uint8_t flag;
    unsigned result;
    std::string text;
    std::string message;
  } cases[] = {
      {"fits", "Z3310804", false, 6, 0, 0, "C:\\P\\", ""},
      {"exact length: no room for the zero", "Z3310804", false, 5, 0, 1002, "",
       "CDB_GetProgDir: L\xE4nge <5> von pszDir ist zu klein, ben\xF6tigte L\xE4nge <5>"},
      {"null buffer", "Z3310804", true, 6, 0, 1001, "",
       "CDB_GetProgDir: Mindestens ein Parameter ist NULL: pszDir <NULL>, pszCompID <Z3310804>!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configdbtest::Messages().clear();
    // Refills the buffer each round so the text check sees what this call wrote. The too-small row
    // expects an empty string, meaning a failed call still writes a terminator at the start.
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    // A length equal to the five-character answer fails with 1002 because the terminator needs a
    // sixth byte; a null buffer gives 1001.
    EXPECT_EQ(CDB_GetProgDir(c.id, c.nullBuffer ? nullptr : buffer, c.length, c.flag), c.result);
    if (!c.nullBuffer) {
      EXPECT_EQ(std::string(buffer), c.text);
    }
    if (!c.message.empty()) {
      EXPECT_TRUE(HasMessage(1, c.message)) << AllMessages();
    }
  }
  // A null id with a valid buffer also returns 1001, and the message prints the buffer as empty
  // text.
  EXPECT_EQ(CDB_GetProgDir(nullptr, buffer, 16, 0), 1001u);
  EXPECT_TRUE(HasMessage(1, "CDB_GetProgDir: Mindestens ein Parameter ist NULL: pszDir <>, pszCompID <NULL>!"));
}

TEST_F(ConfigDb, ProgramDirectoryCallerBufferWithoutAnyExistingDirectory) {
  testsupport::FakeMachine run;
  StartOn(run);
  run.modules.executablePath = "C:\\Gone\\app.exe";  // the running module's directory is gone too
  char buffer[64] = "untouched";
  // When neither a registered path nor the module directory exists, the call returns 1003, empties
  // the buffer, and names the module directory it checked.
  EXPECT_EQ(CDB_GetProgDir("Z3310706", buffer, sizeof buffer, 0), 1003u);
  EXPECT_EQ(std::string(buffer), "");
  EXPECT_TRUE(HasMessage(1, "CDB_GetProgDir: Das Programm-Verzeichnis <C:\\Gone\\> existiert nicht"));
}

TEST_F(ConfigDb, ProgramDirectoryCallerBufferCopiesAMissingDefaultWhenAsked) {
  char buffer[100];
  // Flag 1 plays the role of useDefault in the string form: the fixed default path is copied and 0
  // returned.
  EXPECT_EQ(CDB_GetProgDir("Z3310804", buffer, sizeof buffer, 1), 0u);
  EXPECT_EQ(std::string(buffer), "C:\\Program Files (x86)\\TOVAK\\PROGRAMM\\WeXoCompacT\\");
}

TEST_F(ConfigDb, SystemDirectory) {
  m.registry.SetString("Software\\Zovized\\ProtectedDirectories", "SystemDir", "C:\\Sys");
  // A registered SystemDir is used only once its directory exists; until then the running module's
  // directory is returned. Both results end in a backslash.
  EXPECT_EQ(CDB_GetSystemDir(1), "C:\\Programme\\App\\") << "registered but not existing";
  m.files.AddDirectory("C:\\Sys");
  EXPECT_EQ(CDB_GetSystemDir(1), "C:\\Sys\\");
  EXPECT_TRUE(HasMessage(0, "CDB_GetSystemDir: Systempfad = \"C:\\Sys\\\""));
}

}  // namespace
