/*
 * Covers the service's system facts on the fake machine: classification of the OS version into
 * numeric codes with matching names, the version read from a file's version resource,
 * remote-session and terminal-server checks, path helpers, the cached module directory and the
 * temporary directory. Cases change the machine's facts and call the service, checking both the
 * returned value and the message that carries it. `StartOn` resets the service between cases so a
 * value it cached earlier does not hide the new input.
 */
#include "ConfigDbFixture.h"

namespace {

using configdbtest::ConfigDb;

// Rows differing only in the last field, like the two 6.0.6002 rows, show that field chooses
// between client and server names; the fifth field is the service pack.
TEST_F(ConfigDb, OsVersionClassification) {
  struct Case {
    platform::OsVersion v;
    int code;
    const char* name;
  } cases[] = {
      {{10, 0, 22631, 2, 0, 1}, 18, "Windows 10"},
      {{10, 0, 20348, 2, 0, 3}, 19, "Windows 2016 Server"},
      {{6, 1, 7601, 2, 1, 1}, 12, "Windows 7 SP1"},
      {{6, 1, 7600, 2, 0, 1}, 11, "Windows 7"},
      {{6, 0, 6002, 2, 2, 1}, 9, "Windows VISTA SP2"},
      {{6, 0, 6002, 2, 2, 2}, 10, "Windows 2008 Server"},
      {{6, 3, 9600, 2, 0, 3}, 17, "Windows 2012 Server R2"},
      {{5, 1, 2600, 2, 0, 1}, 1, "Windows XP"},
      {{5, 1, 2600, 2, 2, 1}, 3, "Windows XP SP2"},
      {{11, 0, 1, 2, 0, 1}, 100, "Windows Major > 10 und Minor x (nach Win10)"},
      {{5, 0, 2195, 2, 4, 1}, 0, "Windows Version UNKNOWN"},
      {{6, 4, 9841, 2, 0, 1}, 0, "Windows Version UNKNOWN"},
      {{10, 0, 1, 1, 0, 1}, 0, "Windows Version UNKNOWN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the service so the previous case's classification is not reused.
    StartOn(m);
    m.facts.osVersion = c.v;
    EXPECT_EQ(CDB_GetOsVersion(), c.code);
    EXPECT_TRUE(HasMessage(0, "CDB_GetOsVersion: \"" + std::to_string(c.code) + "\" (" + c.name + ")"));
  }
}

TEST_F(ConfigDb, OsVersionServerR2AndFailures) {
  m.facts.osVersion = {5, 2, 3790, 2, 2, 3};
  // The metric index 89 is set to 1 only for this case; with a 5.2 server version it gives code 6.
  m.facts.metrics[89] = 1;
  EXPECT_EQ(CDB_GetOsVersion(), 6);

  StartOn(m);
  // The version call fails once only, so only the first call after the reset sees it.
  m.facts.faults.Fail(testsupport::FakeSystemFacts::Op::RtlGetVersion, platform::err::kProcNotFound, 1);
  EXPECT_EQ(CDB_GetOsVersion(), 0);
  EXPECT_TRUE(HasMessage(1, "CDB_GetOsVersion: Funktionszeiger f\xFCr <RtlGetVersion> konnte nicht ermittelt werden!"));
  // The machine's facts are kept, so reclassifying gives 6 again.
  EXPECT_EQ(CDB_GetOsVersion(), 6) << "0 is not remembered: the next call classifies again";
}

TEST_F(ConfigDb, FileVersionTakesProductMajorMinorAndFileBuildRevision) {
  m.files.AddFile("C:\\x\\lib.dll", "MZ");
  m.facts.SetFileVersion("C:\\x\\lib.dll", "3.4.5.6", "1.2.7.8");
  // The result takes major and minor from the product version (1.2) and build and revision from
  // the file version (5.6).
  EXPECT_EQ(CDB_GetOsBuildNr(u"C:\\x\\lib.dll"), u"1.2.5.6");
  // Each MS value packs major in the upper 16 bits and minor in the lower: 3 and 4 give
  // `0x00030004`.
  EXPECT_TRUE(HasMessage(0, "_GetFileVersionFromFile: FileVersionMS <0x00030004> != ProductVersionMS <0x00010002>!"));
  EXPECT_TRUE(HasMessage(0, "_GetFileVersionFromFile: <1><2><5><6>"));

  m.files.AddFile("C:\\x\\plain.txt", "text");
  EXPECT_EQ(CDB_GetOsBuildNr(u"C:\\x\\plain.txt"), u"0.0.0.0");
  EXPECT_TRUE(HasMessage(1, "_GetFileVersionFromFile: GetLastError <1813>, die FileVersionInfoSize konnte nicht ermittelt werden!"));
  EXPECT_TRUE(HasMessage(1, "CDB_GetOsBuildNr: Die BuildNr konnte nicht ermittelt werden!"));
  // A missing file is caught before the resource is read.
  EXPECT_EQ(CDB_GetOsBuildNr(u"C:\\x\\missing.dll"), u"0.0.0.0");
  EXPECT_TRUE(HasMessage(1, "_GetFileVersionFromFile: Der Dateiname <C:\\x\\missing.dll> existiert nicht!"));
}

TEST_F(ConfigDb, RemoteAndTerminalServerSessions) {
  const std::string ts = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
  struct Case {
    const char* name;
    int metric;
    std::uint32_t glass;
    std::uint32_t session;
    bool remote;
  } cases[] = {
      {"console, no glass session", 0, 0, 1, false},
      {"console session equals the glass session", 0, 1, 1, false},
      {"session differs from the glass session", 0, 1, 2, true},
      {"system metric says remote", 1, 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-zero metric at index 0x1000 alone makes the session remote.
    m.facts.metrics[0x1000] = c.metric;
    // With the metric zero, a non-zero glass session id that differs from the current session id
    // means remote; 0 disables the comparison.
    m.registry.SetDword(ts, "GlassSessionId", c.glass);
    m.facts.sessionId = c.session;
    EXPECT_EQ(CDB_IsRemoteSession(), c.remote);
  }
  m.facts.suites = platform::suite::kTerminal;
  EXPECT_TRUE(CDB_IsWTSServer());
  // The single-user flag with the terminal flag means not a terminal server.
  m.facts.suites = platform::suite::kTerminal | platform::suite::kSingleUserTs;
  EXPECT_FALSE(CDB_IsWTSServer());
  m.facts.suites = 0;
  EXPECT_FALSE(CDB_IsWTSServer());
}

TEST_F(ConfigDb, PathHelpers) {
  struct Case {
    const char* path;
    bool full;
  } cases[] = {{"C:\\dir\\file", true}, {"\\\\server\\share\\file", true}, {"dir\\file", false},
               {"\\dir\\file", false},  {"C:file", false},                  {"", false},
               {"C:/dir/file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(_IsFullPath(std::string(c.path)), c.full);
    // The wide overload must agree with the narrow one on every case.
    EXPECT_EQ(_IsFullPath(text::CrtToWide(c.path)), c.full);
  }
  m.files.AddDirectory("C:\\da");
  EXPECT_TRUE(_PathExists(std::string("C:\\da")));
  EXPECT_TRUE(_PathExists(std::u16string(u"C:\\da")));
  // An empty path never exists.
  EXPECT_FALSE(_PathExists(std::string()));
  // The narrow bytes 0xFC and 0xDF become the characters U+00FC and U+00DF.
  EXPECT_EQ(_ConvertToUnicode(std::string("Gr\xFC\xDF")), u"Gr\u00FC\u00DF");
  // A character the narrow form cannot hold makes the whole conversion return empty.
  EXPECT_EQ(_ConvertToUnicode(std::u16string(u"\u0416")), "");
}

TEST_F(ConfigDb, ModuleDirectories) {
  m.modules.executablePath = "\\??\\C:\\Start\\prog.exe";
  // The module directory is cached, so the service is reset to make it read the new path.
  configdb::ResetForTests();
  EXPECT_EQ(CDB_GetModuleDir(platform::ModuleHandle::None), "C:\\Start\\");
  m.modules.executablePath = "C:\\Other\\prog.exe";
  // Changing the path without a reset has no effect.
  EXPECT_EQ(CDB_GetModuleDir(platform::ModuleHandle::None), "C:\\Start\\") << "cached for the process";
  // On the fake machine the library directory is the executable's directory.
  EXPECT_EQ(CDB_GetThisDllDir(), "C:\\Start\\");
}

TEST_F(ConfigDb, TemporaryDirectory) {
  // The temporary folder does not exist yet, so the result is empty.
  EXPECT_EQ(CBD_GetTempDir(), "") << "does not exist";
  m.files.AddDirectory("C:\\Users\\test\\AppData\\Local\\Temp");
  // Once the folder exists it comes back with a trailing backslash.
  EXPECT_EQ(CBD_GetTempDir(), "C:\\Users\\test\\AppData\\Local\\Temp\\");
  EXPECT_TRUE(HasMessage(0, "CBD_GetTempDir: Tempor\xE4rer Pfad = \"C:\\Users\\test\\AppData\\Local\\Temp\\\""));
}

}  // namespace
