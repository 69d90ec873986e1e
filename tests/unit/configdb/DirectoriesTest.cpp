/*
 * Drives the service's directory lookups on the fixture's fake machine `m`: log, configuration,
 * data, per-user configuration and special-folder paths, plus directory creation. Each test
 * prepares folders, registry values and injected faults, calls the service, then checks the
 * returned string, whether the fake file system now holds the directory, and the messages the
 * trace callback collected. Fallback chains are reached by making the earlier candidates fail, so
 * the value that comes back is the first step that still works.
 */
#include "ConfigDbFixture.h"

namespace {

using configdbtest::ConfigDb;
using configdbtest::kProductKey;
using FilesOp = testsupport::FakeFileSystem::Op;
using ShellOp = testsupport::FakeShellFolders::Op;

// Base of the expected log directory; adding it as an existing directory lets the service build
// its sub-path below it.
constexpr char kLocalLow[] = "C:\\Users\\test\\AppData\\LocalLow";

TEST_F(ConfigDb, LogDirectoriesLandInLocalLowAndAreCreated) {
  m.files.AddDirectory(kLocalLow);
  // The first two ids share one product sub-folder, while the third gets a folder named after the
  // id itself.
  struct Case {
    const char* id;
    const char* expected;
  } cases[] = {
      {"Z3310804", "C:\\Users\\test\\AppData\\LocalLow\\Tovak\\Log\\WeXo\\"},
      {"Z3310805", "C:\\Users\\test\\AppData\\LocalLow\\Tovak\\Log\\WeXo\\"},
      {"Z3310706", "C:\\Users\\test\\AppData\\LocalLow\\Tovak\\Log\\Z3310706\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(CDB_GetLogDir(std::string(c.id), true), c.expected);
    // The second argument `true` asked for creation, so `Access` returning 0 proves the directory
    // now exists.
    EXPECT_EQ(m.files.Access(c.expected), 0) << "created";
  }
  // The note names the first level below the existing LocalLow, so creation starts at the first
  // missing level and works downwards.
  EXPECT_TRUE(HasMessage(0, "_CreateDirectory: Pfad '<C:\\Users\\test\\AppData\\LocalLow\\Tovak>' soll angelegt werden"));
}

TEST_F(ConfigDb, AlternativeLogDirectoryServesOnlyTheProduct) {
  m.files.AddDirectory(kLocalLow);
  m.files.AddDirectory("D:\\Logs");
  // A value named `ConfigDBLogDir` plus the id overrides the log directory for that one id.
  m.registry.SetString(kProductKey, "ConfigDBLogDirZ3310804", "D:\\Logs");
  EXPECT_EQ(CDB_GetLogDir(std::string("Z3310804"), true), "D:\\Logs\\");
  // The default sub-folder was never made, so the override returns before any other candidate is
  // tried.
  EXPECT_EQ(m.files.Access("C:\\Users\\test\\AppData\\LocalLow\\Tovak"), platform::crt::kENOENT) << "no other step ran";
  // The other id has no override value and still gets the default LocalLow path.
  EXPECT_EQ(CDB_GetLogDir(std::string("Z3310805"), true), "C:\\Users\\test\\AppData\\LocalLow\\Tovak\\Log\\WeXo\\");
}

// Trace: the known-folder query fails, the registered `LogDir` points at `Q:\Logs\Z`, creating
// `Q:\Logs` fails with path-not-found, and the service retries the same path on the drive of
// `FixedProgDir` (`C:\Prog`).
TEST_F(ConfigDb, LogDirectoryFallsBackToTheRegistryThenTheDriveOfTheProgramThenTemp) {
  // No shell folder; the registered log directory lies on a drive that is not
  // there, the component's program directory on C:.
  m.shellFolders.faults.Fail(ShellOp::GetKnownFolderPath, platform::hr::kFileNotFound);
  const std::string versions = "SOFTWARE\\ZOVIZed\\Components\\Z3310706\\Versions\\1.0";
  m.registry.SetString(versions + "\\LogDir", "", "Q:\\Logs\\Z");
  m.registry.SetString(versions + "\\ProtectedDirectories", "FixedProgDir", "C:\\Prog");
  m.files.AddDirectory("C:\\Prog");
  m.files.faults.Fail(FilesOp::CreateDirectory, "Q:\\Logs", platform::err::kPathNotFound);  // no drive Q:
  // The retry spells the drive in lower case (`c:`), and the comparison is exact, so the expected
  // string must match that case.
  EXPECT_EQ(CDB_GetLogDir(std::string("Z3310706"), true), "c:\\Logs\\Z\\");
  EXPECT_EQ(m.files.Access("c:\\Logs\\Z"), 0);

}

TEST_F(ConfigDb, LogDirectoryEndsInTheTemporaryFolderWhenNothingElseCanBeMade) {
  m.shellFolders.faults.Fail(ShellOp::GetKnownFolderPath, platform::hr::kFileNotFound);
  m.registry.SetString("SOFTWARE\\ZOVIZed\\Components\\Z3310706\\Versions\\1.0\\LogDir", "", "Q:\\Logs\\Z");
  m.files.faults.Fail(FilesOp::CreateDirectory, "Q:\\Logs", platform::err::kPathNotFound);
  // The fault is keyed on the lower-case spelling because that is how the retry names the path.
  m.files.faults.Fail(FilesOp::CreateDirectory, "c:\\Logs", platform::err::kAccessDenied);  // the retry on the program's drive
  m.files.AddDirectory("C:\\Users\\test\\AppData\\Local\\Temp");
  EXPECT_EQ(CDB_GetLogDir(std::string("Z3310706"), true),
            "C:\\Users\\test\\AppData\\Local\\Temp\\Low\\Tovak\\Log\\Z3310706\\");
  // With both the registered path and its retry gone, the temporary folder plus a fixed sub-path
  // is the last candidate.
  EXPECT_TRUE(HasMessage(0, "_GuessLocalLogDir: Immer noch kein Log-Verzeichnis, versuchen es mit TempDir + TovakPfad"));
  // `<5>` is the code of the injected access-denied fault, reported at error level 1.
  EXPECT_TRUE(HasMessage(1, "CDB_CreateDirectory: Fehler <5> beim Anlegen des Verzeichnisses <c:\\Logs\\Z\\>!"));
}

// The buffer form returns numeric results instead of a string: 0 on success, 1002 for a short
// buffer, 1001 for a null parameter, 1003 when no directory could be created.
TEST_F(ConfigDb, LogDirectoryCallerBufferForm) {
  m.files.AddDirectory(kLocalLow);
  const std::u16string answer = u"C:\\Users\\test\\AppData\\LocalLow\\Tovak\\Log\\WeXo\\";
  char16_t buffer[80];
  // `exact` excludes the terminator, so `exact + 1` is the smallest size that fits and `exact` is
  // one unit short.
  const unsigned exact = static_cast<unsigned>(answer.size());
  EXPECT_EQ(CDB_GetLogDir(u"Z3310804", buffer, exact + 1, 1), 0u);
  EXPECT_EQ(std::u16string(buffer), answer);
  // One unit short gives 1002 and leaves an empty string rather than a truncated path.
  EXPECT_EQ(CDB_GetLogDir(u"Z3310804", buffer, exact, 1), 1002u);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_TRUE(HasMessage(1, "CDB_GetLogDir: L\xE4nge <" + std::to_string(exact) + "> von pszDir ist zu klein, ben\xF6tigte L\xE4nge <" +
                                std::to_string(exact) + "> "));
  // A null component id gives 1001; the message shows the id as `<NULL>`.
  EXPECT_EQ(CDB_GetLogDir(nullptr, buffer, 80, 1), 1001u);
  EXPECT_TRUE(HasMessage(1, "CDB_GetLogDir: Mindestens ein Parameter ist NULL: pszDir <>, pszCompID <NULL>!"));

  // A fault without a path hits every `CreateDirectory`, so even the temporary-folder fallback
  // fails.
  m.files.faults.Fail(FilesOp::CreateDirectory, platform::err::kAccessDenied);
  EXPECT_EQ(CDB_GetLogDir(u"Z3310706", buffer, 80, 1), 1003u) << "nothing could be created";
}

// The configuration directory is only looked up among existing directories; every case checks that
// no creation was attempted.
TEST_F(ConfigDb, KonfigDirectoryChainNeverCreates) {
  const std::string progFilesKonfig = "C:\\Program Files (x86)\\Tovak\\Konfig\\WeXoCompact";
  struct Case {
    const char* name;
    bool konfigExists;
    bool progDirExists;
    const char* expected;
  } cases[] = {
      {"program files sub-path", true, true, "C:\\Program Files (x86)\\Tovak\\Konfig\\WeXoCompact\\"},
      {"program directory", false, true, "C:\\TOVAK\\Prog\\"},
      {"running module", false, false, "C:\\Programme\\App\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own machine because the directories it adds would leak into later cases;
    // `StartOn` resets the service and sets the running module again.
    testsupport::FakeMachine run;
    StartOn(run);
    run.files.AddDirectory("C:\\Program Files (x86)");
    if (c.konfigExists) run.files.AddDirectory(progFilesKonfig);
    run.registry.SetString(kProductKey, "ProgKey", "C:\\TOVAK\\Prog");
    if (c.progDirExists) run.files.AddDirectory("C:\\TOVAK\\Prog");
    // Order: the Program Files sub-path if it exists, else the registry `ProgKey` directory if it
    // exists, else the running module's directory set by `StartOn`.
    EXPECT_EQ(CDB_GetKonfigDir("Z3310804"), c.expected);
    EXPECT_EQ(run.files.faults.Count(FilesOp::CreateDirectory), 0u);
  }
}

TEST_F(ConfigDb, DataDirectoryOutsideTheProductEnvironmentIsCreatedLevelByLevel) {
  m.files.AddDirectory("C:\\ProgramData");
  // Only `C:\ProgramData` exists, so four levels below it must be made for the call to succeed.
  EXPECT_EQ(CDB_GetDataDir("Z3310706", true, "Data", "1.0"), "C:\\ProgramData\\Tovak\\Daten\\Z3310706\\Data\\");
  // Each intermediate level is checked, proving creation walked down level by level.
  for (const char* level : {"C:\\ProgramData\\Tovak", "C:\\ProgramData\\Tovak\\Daten",
                            "C:\\ProgramData\\Tovak\\Daten\\Z3310706", "C:\\ProgramData\\Tovak\\Daten\\Z3310706\\Data"})
    EXPECT_EQ(m.files.Access(level), 0) << level;
}

TEST_F(ConfigDb, UserKonfigDirectory) {
  m.files.AddDirectory("C:\\Users\\test\\AppData\\Roaming");
  EXPECT_EQ(CDB_GetKonfigDirCurrentUser("Z3310804", true),
            "C:\\Users\\test\\AppData\\Roaming\\Tovak\\Konfig\\WeXoCompact\\");
  // Same suffix as the temporary-folder fallback of the log directory, but with no prefix:
  // `CBD_GetTempDir` returns empty when the folder is missing (see TemporaryDirectory).
  EXPECT_EQ(CDB_GetKonfigDirCurrentUser("Z3310706", false), "Low\\Tovak\\Konfig\\Z3310706\\")
      << "not created, and no temporary folder either: the last candidate, relative";
}

TEST_F(ConfigDb, SpecialFolders) {
  // Type 6 is rejected: empty result plus an error message naming the type.
  EXPECT_EQ(CDB_GetSpecialFolderPath(6), "");
  EXPECT_TRUE(HasMessage(1, "CDB_GetSpecialFolderPath: Falscher ConfigDBDirType <6> wurde \xFC" "bergeben!"));
  EXPECT_EQ(CDB_GetSpecialFolderPath(2), "C:\\Users\\test\\AppData\\Roaming\\");
  // The first request passes flags 0x8000; the retry below passes 0x8400, adding 0x0400.
  EXPECT_EQ(m.shellFolders.lastKnownFolderFlags, 0x8000u);

  // The retry asks ProgramData for the program-files types, with the default path.
  m.shellFolders.faults.Fail(ShellOp::GetKnownFolderPath, "ProgramFilesX86", platform::hr::kFileNotFound);
  // Type 4 first asks for `ProgramFilesX86`, which fails here, and the retry with the added flag
  // asks `ProgramData` instead.
  EXPECT_EQ(CDB_GetSpecialFolderPath(4), "C:\\ProgramData\\");
  EXPECT_EQ(m.shellFolders.lastKnownFolderFlags, 0x8400u);
  // `0x80070002` is the injected not-found result printed in hex.
  EXPECT_TRUE(HasMessage(1, "CDB_GetSpecialFolderPath: Fehler <0x80070002> von SHGetKnownFolderPath ConfigDBDirType <4> - "
                            "versuche mit 'KF_Flag_Default_Path'"));
}

TEST_F(ConfigDb, SpecialFoldersOnOlderSystemsUseTheCsidlInterface) {
  m.facts.osVersion = {5, 1, 2600, 2, 3, 1};  // XP SP3
  // This version classifies as 4; see the table in SystemFactsTest, where the same release without
  // a service pack is 1.
  EXPECT_EQ(CDB_GetOsVersion(), 4);
  EXPECT_EQ(CDB_GetSpecialFolderPath(0), "C:\\Users\\test\\AppData\\Local\\");
  // The older interface records the CSIDL value it was given; type 0 passes 0x801C.
  EXPECT_EQ(m.shellFolders.lastCsidl, 0x801C);
  m.shellFolders.faults.Fail(ShellOp::GetFolderPathA, platform::hr::kFail);
  EXPECT_EQ(CDB_GetSpecialFolderPath(3), "");
  // The injected failure is printed as a signed decimal in this message.
  EXPECT_TRUE(HasMessage(1, "CDB_GetSpecialFolderPath: Fehler <-2147467259> von SHGetFolderPathA ConfigDBDirType <3>"));
}

TEST_F(ConfigDb, CreateDirectoryMakesParentsFirstAndStopsAtAFile) {
  m.files.AddDirectory("C:\\");
  EXPECT_TRUE(CDB_CreateDirectory("C:\\a\\b\\c\\"));
  // `C:\` exists, so exactly one call per new level: `a`, `b` and `c`.
  EXPECT_EQ(m.files.faults.Count(FilesOp::CreateDirectory), 3u);
  EXPECT_EQ(m.files.Access("C:\\a\\b\\c"), 0);

  // A file in the middle of the path makes every deeper level impossible.
  m.files.AddFile("C:\\x\\b", "a file");
  EXPECT_FALSE(CDB_CreateDirectory("C:\\x\\b\\c"));
  // The file is reported by the inner helper, and the outer call then reports the failing full
  // path with error `<80>`.
  EXPECT_TRUE(HasMessage(1, "_CreateDirectory: Angeforderter Pfad ist eine Datei (<C:\\x\\b>)"));
  EXPECT_TRUE(HasMessage(1, "CDB_CreateDirectory: Fehler <80> beim Anlegen des Verzeichnisses <C:\\x\\b\\c>!"));
  // An empty path fails at once with its own message.
  EXPECT_FALSE(CDB_CreateDirectory(""));
  EXPECT_TRUE(HasMessage(1, "CDB_CreateDirectory: Kein Pfad \xFC" "bergeben!"));
}

}  // namespace
