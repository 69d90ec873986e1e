// Zertifikate.ini of the product, as the store writer reads it: template in the
// configuration directory, working copy in the data directory, both found by the
// configuration service on the fake machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "CertificateINISettings.h"
#include "ConfigDb.h"
#include "FakeMachine.h"

namespace {

using testsupport::FakeMachine;
using testsupport::TraceLine;
using FileOp = testsupport::FakeFileSystem::Op;

// Where the service finds the product's directories on a machine without its
// registry entries: below the program files and ProgramData folders.
constexpr char kKonfigDir[] = "C:\\Program Files (x86)\\Tovak\\Konfig\\WeXoCompact\\";
constexpr char kDataDir[] = "C:\\ProgramData\\Tovak\\Daten\\Z3310804\\Data\\";
// Both paths end in the same file name and differ only in directory, so the settings lines, which
// name the file that was read, show which of the two was used.
const std::string kTemplate = std::string(kKonfigDir) + "Zertifikate.ini";
const std::string kWorkingCopy = std::string(kDataDir) + "Zertifikate.ini";

// Builds settings text with CRLF line ends. An empty version leaves out the [FILEVERSION] section,
// and the [ZERTIFIKATE] header always comes before the settings, so Ini("1", "Provider=cng\r\n")
// has four lines: [FILEVERSION], Version=1, [ZERTIFIKATE], Provider=cng.
std::string Ini(const std::string& version, const std::string& settings) {
  return (version.empty() ? "" : "[FILEVERSION]\r\nVersion=" + version + "\r\n") + "[ZERTIFIKATE]\r\n" + settings;
}

// Each row on a machine of its own, with the service state reset around it.
class CertificateSettingsTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps the directories the service found in one test from carrying over
  // into the next.
  void SetUp() override { configdb::ResetForTests(); }
  void TearDown() override { configdb::ResetForTests(); }

  // Called once per row because each row uses a fresh machine inside one test, and the reset drops
  // what the service found on the previous row's machine. Only C:\ProgramData is added, not the
  // data directory below it.
  static void Prepare(FakeMachine& m) {
    configdb::ResetForTests();
    m.modules.executablePath = "C:\\Programme\\App\\app.exe";
    m.files.AddDirectory("C:\\Programme\\App");
    m.files.AddDirectory(kKonfigDir);
    m.files.AddDirectory("C:\\ProgramData");
  }

  // The three result lines, in order.
  static std::vector<TraceLine> SettingsLines(const FakeMachine& m) {
    std::vector<TraceLine> out;
    for (const auto& line : m.trace.lines()) {
      // rfind from position 0 can only match at the start, so this keeps just the lines that begin
      // with the prefix.
      if (line.text.rfind("Tried to read from <", 0) == 0) out.push_back(line);
    }
    return out;
  }
  static std::vector<TraceLine> Expected(const std::string& path, const char* exportWord, const char* removeWord,
                                         const char* providerWord) {
    // Every expected line is at level 8 and names the file that was read, in the order export,
    // remove, provider.
    const std::string head = "Tried to read from <" + path + ">: ";
    return {{8, "WeXo.Cert.Ini", head + "bFlagExport=" + exportWord},
            {8, "WeXo.Cert.Ini", head + "eFlagRemoveUserCerts=" + removeWord},
            {8, "WeXo.Cert.Ini", head + "ProviderTyp=" + providerWord}};
  }
};

TEST_F(CertificateSettingsTest, Rows) {
  // A row gives the two file texts, each left out when nullopt, the three values expected
  // afterwards and the words traced for them in export, remove, provider order. The rows pair
  // remove values 0, 1 and 2 with AUTO, JA and NEIN.
  struct Case {
    const char* name;
    std::optional<std::string> konfig;
    std::optional<std::string> data;
    bool exportFlag;
    std::uint32_t remove;
    std::uint32_t provider;
    const char* words[3];
  } cases[] = {
      {"cng in small letters", std::nullopt, Ini("1", "Provider=cng\r\n"), false, 0, ProviderTypCNG,
       {"NEIN", "AUTO", "CNG"}},
      {"provider missing gives CSP", std::nullopt, Ini("1", "Export=NEIN\r\n"), false, 0, ProviderTypCSP,
       {"NEIN", "AUTO", "CSP"}},
      {"no file in either place", std::nullopt, std::nullopt, false, 0, ProviderTypUndefined,
       {"NEIN", "AUTO", "undefined"}},
      {"mixed-case NEIN", std::nullopt, Ini("1", "RemoveUserCerts=NeIn\r\n"), false, 2, ProviderTypCSP,
       {"NEIN", "NEIN", "CSP"}},
      {"ja in small letters", std::nullopt, Ini("1", "Export=ja\r\nRemoveUserCerts=jA\r\nProvider=Csp\r\n"), true, 1,
       ProviderTypCSP, {"JA", "JA", "CSP"}},
      {"1 is no yes, other words are automatic and undefined", std::nullopt,
       Ini("1", "Export=1\r\nRemoveUserCerts=vielleicht\r\nProvider=PKCS11\r\n"), false, 0, ProviderTypUndefined,
       {"NEIN", "AUTO", "undefined"}},
      {"the missing-key marker as a value gives the default", std::nullopt,
       Ini("1", "Export=INI_FEHLER\r\nRemoveUserCerts=INI_FEHLER\r\nProvider=INI_FEHLER\r\n"), false, 0,
       ProviderTypCSP, {"NEIN", "AUTO", "CSP"}},
      {"no section: every default", std::nullopt, "[FILEVERSION]\r\nVersion=1\r\n", false, 0, ProviderTypCSP,
       {"NEIN", "AUTO", "CSP"}},
      {"template with a higher version wins", Ini("2", "Export=JA\r\nProvider=CNG\r\n"),
       Ini("1", "Export=NEIN\r\nProvider=CSP\r\n"), true, 0, ProviderTypCNG, {"JA", "AUTO", "CNG"}},
      {"template with a lower version does not", Ini("1", "Export=JA\r\nProvider=CNG\r\n"),
       Ini("2", "Export=NEIN\r\nProvider=CSP\r\n"), false, 0, ProviderTypCSP, {"NEIN", "AUTO", "CSP"}},
      {"1.9 is no higher than 1.2", Ini("1.9", "Provider=CNG\r\n"), Ini("1.2", "Provider=CSP\r\n"), false, 0,
       ProviderTypCSP, {"NEIN", "AUTO", "CSP"}},
      {"only the template: it becomes the working copy", Ini("1", "RemoveUserCerts=JA\r\nProvider=cng\r\n"),
       std::nullopt, false, 1, ProviderTypCNG, {"NEIN", "JA", "CNG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine per row, so files written by one row's copy never reach the next.
    FakeMachine m;
    Prepare(m);
    if (c.konfig) m.files.AddFile(kTemplate, *c.konfig);
    if (c.data) m.files.AddFile(kWorkingCopy, *c.data);

    // Values the caller set beforehand do not survive.
    CertificateSettings settings;
    // Each field starts at a value no row expects: the opposite export flag, and 7 for the others.
    // A field the read left untouched therefore fails the checks below.
    settings.bFlagExport = !c.exportFlag;
    settings.eFlagRemoveUserCerts = 7;
    settings.ProviderTyp = 7;
    // The call returns 0 in every row, even when neither file exists. With no file at all the
    // provider ends as undefined, while a file without the section gives CSP.
    EXPECT_EQ(settings.ReadCertificateSettings(), 0);
    EXPECT_EQ(settings.bFlagExport, c.exportFlag);
    EXPECT_EQ(settings.eFlagRemoveUserCerts, c.remove);
    EXPECT_EQ(settings.ProviderTyp, c.provider);
    // Even with no file present, the lines name the working copy, not the template.
    EXPECT_EQ(SettingsLines(m), Expected(kWorkingCopy, c.words[0], c.words[1], c.words[2]));

    // The working copy is expected to hold the template when there was no working copy, or when
    // the template carries Version=2. Among the rows only the "higher version wins" template does,
    // so the lower-version and 1.9 rows keep the working copy.
    const bool copied = c.konfig && (!c.data || c.konfig->find("Version=2") != std::string::npos);
    if (copied) {
      EXPECT_EQ(m.files.FileText(kWorkingCopy), *c.konfig);
    } else if (c.data) {
      EXPECT_EQ(m.files.FileText(kWorkingCopy), *c.data);
    } else {
      EXPECT_FALSE(m.files.IsFile(kWorkingCopy));
    }
    // The first and last trace texts frame the run with the method's entry and end lines.
    EXPECT_EQ(m.trace.texts().front(),
              "---> Beginn: ReadCertificateSettings (12) CertFunctions\\CertificateExportLib\\CertificateINISettings");
    EXPECT_EQ(m.trace.texts().back(), "<--- Ende: ReadCertificateSettings (0 msec)");
  }
}

TEST_F(CertificateSettingsTest, AFailedRefreshIsTracedAndTheOldWorkingCopyIsRead) {
  const platform::Error errors[] = {platform::err::kAccessDenied, platform::err::kSharingViolation,
                                    platform::err::kDiskFull};
  for (platform::Error error : errors) {
    SCOPED_TRACE(error);
    FakeMachine m;
    Prepare(m);
    m.files.AddFile(kTemplate, Ini("2", "Provider=CNG\r\n"));
    m.files.AddFile(kWorkingCopy, Ini("1", "Provider=CSP\r\n"));
    // Copying onto the working copy fails with the given error, so the refresh from the version 2
    // template cannot replace the version 1 working copy.
    m.files.faults.Fail(FileOp::CopyFileA, kWorkingCopy, error, 1);
    CertificateSettings settings;
    settings.ReadCertificateSettings();
    // The template's CNG does not apply; the settings come from the old working copy.
    EXPECT_EQ(settings.ProviderTyp, ProviderTypCSP);
    // The failure is traced at level 2, with the error as a decimal number from std::to_string.
    const TraceLine line{2, "WeXo.Cert.Ini",
                         "Beim Kopieren der Konfig-Datei <" + kTemplate + "> nach <" + kWorkingCopy +
                             "> trat Fehler <" + std::to_string(error) + "> auf!"};
    const auto lines = m.trace.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    EXPECT_EQ(SettingsLines(m), Expected(kWorkingCopy, "NEIN", "AUTO", "CSP"));
  }
}

}  // namespace
