/*
 * Runs ProgramMain end to end against a FakeMachine. The machine holds a package folder next to
 * the executable, with one certificate file in each of Root, Intermediate and TrustedPublisher,
 * and a config.ini with English message texts. Each test sets the token's elevation, the scripted
 * dialog answers or injected faults. It then checks the message boxes shown, which machine or user
 * stores received certificates, and which trace lines were written. The fixture resets the config
 * database and sync section before populating, so every test starts from the same package.
 * EarlyEnds instead builds and populates a fresh FakeMachine per case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigDb.h"
#include "CryptFuncs.h"
#include "FakeMachine.h"
#include "platform/Entry.h"

namespace {

using platform::cert::kSystemStoreCurrentUser;
using platform::cert::kSystemStoreLocalMachine;
using testsupport::FakeMachine;

// The ini path is the executable's directory plus config.ini. This is why Populate sets the
// executable path: the program finds its texts and folders beside itself.
constexpr char kExe[] = "C:\\Download\\Paket\\CertificateInstaller.exe";
constexpr char kIni[] = "C:\\Download\\Paket\\config.ini";
constexpr int kYesNoQuestion = 0x24;
constexpr int kOkInformation = 0x40;

// A fake encoded certificate chosen by id, so each folder's file can be recognised in the stores.
// Root holds 1, Intermediate 2 and TrustedPublisher 3.
std::vector<std::uint8_t> Cert(std::uint8_t id) { return testsupport::FakeCertStores::Certificate(id); }

// A package with one certificate per folder and a complete English config.ini.
void Populate(FakeMachine& m) {
    m.modules.executablePath = kExe;
    m.files.AddFile("C:\\Download\\Paket\\Root\\root.der", Cert(1));
    m.files.AddFile("C:\\Download\\Paket\\Intermediate\\int.der", Cert(2));
    m.files.AddFile("C:\\Download\\Paket\\TrustedPublisher\\pub.der", Cert(3));
    m.profiles.Set(kIni, "MESSAGES_Eng", "CAPTION", "Certificates");
    m.profiles.Set(kIni, "MESSAGES_Eng", "PREINSTALLMESSAGE-ADMIN", "Install for all users?");
    m.profiles.Set(kIni, "MESSAGES_Eng", "PREINSTALLMESSAGE-USER", "Install for you?");
    // The "$" is expected to arrive as a line feed in the closing box, as "Done.\nBye." in the
    // elevated test shows.
    m.profiles.Set(kIni, "MESSAGES_Eng", "POSTINSTALLMESSAGE", "Done.$Bye.");
}

// Counts the three stores the import passes fill within one scope. A sum of zero over both scopes
// means nothing at all was imported.
std::size_t StoredIn(FakeMachine& m, std::uint32_t scope) {
  return m.certs.Store(scope, u"Root").size() + m.certs.Store(scope, u"CA").size() +
         m.certs.Store(scope, u"TrustedPublisher").size();
}

class InstallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    configdb::ResetForTests();
    ResetSyncSectionForTests();
    Populate(m);
  }
  void TearDown() override { configdb::ResetForTests(); }

  std::size_t StoredIn(std::uint32_t scope) { return ::StoredIn(m, scope); }

  FakeMachine m;
};

// Elevated and answering Yes: the admin question comes first, then the closing text. Root goes to
// the machine Root store, Intermediate to CA and TrustedPublisher to TrustedPublisher, and the
// user scope stays empty.
TEST_F(InstallRun, ElevatedYesImportsIntoTheMachineStoresAndCloses) {
  m.token.elevated = 1;
  m.dialogs.answers = {platform::mb::kIdYes};
  EXPECT_EQ(ProgramMain(platform::ModuleHandle::None), 0);

  ASSERT_EQ(m.dialogs.shown.size(), 2u);
  EXPECT_EQ(m.dialogs.shown[0].text, "Install for all users?");
  EXPECT_EQ(m.dialogs.shown[0].caption, "Certificates");
  EXPECT_EQ(m.dialogs.shown[0].style, kYesNoQuestion);
  EXPECT_EQ(m.dialogs.shown[1].text, "Done.\nBye.");
  EXPECT_EQ(m.dialogs.shown[1].caption, "Certificates");
  EXPECT_EQ(m.dialogs.shown[1].style, kOkInformation);

  ASSERT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"Root").size(), 1u);
  EXPECT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"Root")[0].encoded, Cert(1));
  EXPECT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"CA")[0].encoded, Cert(2));
  EXPECT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"TrustedPublisher")[0].encoded, Cert(3));
  EXPECT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"Root")[0].friendlyName, u"TOVAK eG");
  EXPECT_EQ(StoredIn(kSystemStoreCurrentUser), 0u);
}

// Not elevated: the user question is asked and the certificates go to the current-user stores. A
// root already present there is kept rather than overwritten.
TEST_F(InstallRun, LimitedRunAsksTheUserTextAndAddsToTheUserStoresWithoutReplacing) {
  m.token.elevated = 0;
  // An older copy of the root already in the user's store stays as it is.
  platform::CertContext ctx;
  platform::CertStore store;
  const auto root = Cert(1);
  ASSERT_EQ(m.certs.CreateCertificateContext(1, root.data(), root.size(), ctx), 0u);
  ASSERT_EQ(m.certs.OpenSystemStore(kSystemStoreCurrentUser, u"Root", store), 0u);
  ASSERT_EQ(m.certs.AddCertificateContextToStore(store, ctx, platform::cert::kAddNew), 0u);
  m.certs.CloseStore(store, 0);
  m.certs.FreeCertificateContext(ctx);

  m.dialogs.answers = {platform::mb::kIdYes};
  EXPECT_EQ(ProgramMain(platform::ModuleHandle::None), 0);
  EXPECT_EQ(m.dialogs.shown.at(0).text, "Install for you?");
  EXPECT_EQ(StoredIn(kSystemStoreLocalMachine), 0u);
  // Still one entry with an empty friendly name. The pass added nothing over the existing copy and
  // did not rewrite it.
  ASSERT_EQ(m.certs.Store(kSystemStoreCurrentUser, u"Root").size(), 1u);
  EXPECT_EQ(m.certs.Store(kSystemStoreCurrentUser, u"Root")[0].friendlyName, u"") << "existing copy left alone";
  EXPECT_EQ(m.certs.Store(kSystemStoreCurrentUser, u"CA").size(), 1u);
  EXPECT_EQ(m.certs.Store(kSystemStoreCurrentUser, u"TrustedPublisher").size(), 1u);
  EXPECT_EQ(m.dialogs.shown.size(), 2u);
}

// Exit code 13 without any box when no caption is found in the English section. Exit code 0 with
// one box when the answer is No or the box fails (answer 0). In every case no store changes and
// the fake file system records no calls.
TEST_F(InstallRun, EarlyEnds) {
  struct Case {
    const char* name;
    void (*setUp)(FakeMachine&);
    int exitCode;
    std::size_t boxes;
  } cases[] = {
      {"no config.ini", [](FakeMachine& m) { m.profiles = testsupport::FakeProfileFiles(); }, 13, 0},
      {"caption only in the other language",
       [](FakeMachine& m) {
         m.profiles = testsupport::FakeProfileFiles();
         // Only the German section has a caption. With the English section chosen, the caption
         // therefore counts as missing.
         m.profiles.Set(kIni, "MESSAGES", "CAPTION", "Zertifikate");
       },
       13, 0},
      {"answer No", [](FakeMachine& m) { m.dialogs.answers = {platform::mb::kIdNo}; }, 0, 1},
      {"box could not be shown", [](FakeMachine& m) { m.dialogs.answers = {0}; }, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine run;
    Populate(run);
    c.setUp(run);
    EXPECT_EQ(ProgramMain(platform::ModuleHandle::None), c.exitCode);
    EXPECT_EQ(run.dialogs.shown.size(), c.boxes);
    EXPECT_EQ(::StoredIn(run, kSystemStoreLocalMachine) + ::StoredIn(run, kSystemStoreCurrentUser), 0u);
    EXPECT_TRUE(run.files.faults.calls.empty()) << "no folder was looked at";
  }
}

// Only the caption is present. Without a question text the run imports without asking, and the
// closing box is still shown with empty text. All three certificates land in the machine stores.
TEST_F(InstallRun, MissingQuestionSkipsTheQuestionAndMissingClosingTextShowsAnEmptyBox) {
  m.profiles = testsupport::FakeProfileFiles();
  m.profiles.Set(kIni, "MESSAGES_Eng", "CAPTION", "Certificates");
  EXPECT_EQ(ProgramMain(platform::ModuleHandle::None), 0);
  ASSERT_EQ(m.dialogs.shown.size(), 1u);
  EXPECT_EQ(m.dialogs.shown[0].text, "");
  EXPECT_EQ(m.dialogs.shown[0].style, kOkInformation);
  EXPECT_EQ(StoredIn(kSystemStoreLocalMachine), 3u);
}

TEST_F(InstallRun, MissingFolderIsSkippedAndTheOtherPassesRun) {
  // A fresh file system without the Intermediate folder. Its pass traces the unreachable path,
  // while the Root and TrustedPublisher passes still import.
  m.files = testsupport::FakeFileSystem();
  m.files.AddFile("C:\\Download\\Paket\\Root\\root.der", Cert(1));
  m.files.AddFile("C:\\Download\\Paket\\TrustedPublisher\\pub.der", Cert(3));
  m.dialogs.answers = {platform::mb::kIdYes};
  EXPECT_EQ(ProgramMain(platform::ModuleHandle::None), 0);
  EXPECT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"Root").size(), 1u);
  EXPECT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"CA").size(), 0u);
  EXPECT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"TrustedPublisher").size(), 1u);
  const auto texts = m.trace.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Pfad <C:\\Download\\Paket\\Intermediate> ist nicht erreichbar!"),
            texts.end());
  EXPECT_EQ(m.dialogs.shown.size(), 2u);
}

TEST_F(InstallRun, FailedElevationTestCountsAsLimited) {
  // The elevation query fails with access denied. The run must then act as limited: it asks the
  // user question, imports into the user stores, closes the token it opened, and traces error 5 at
  // level 2 under the thread-control category.
  m.token.faults.Fail(testsupport::FakeProcessToken::Op::GetTokenElevation, platform::err::kAccessDenied);
  m.dialogs.answers = {platform::mb::kIdYes};
  EXPECT_EQ(ProgramMain(platform::ModuleHandle::None), 0);
  EXPECT_EQ(m.dialogs.shown.at(0).text, "Install for you?");
  EXPECT_EQ(StoredIn(kSystemStoreCurrentUser), 3u);
  EXPECT_EQ(m.token.openTokens, 0) << "the token is closed again";
  const auto lines = m.trace.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      testsupport::TraceLine{2, "WeXo.ThreadControl",
                                             "GetTokenInformation() f\xFCr den aktuellen Prozesshandle schlug mit "
                                             "Fehler <5> fehl!"}),
            lines.end());
}

TEST_F(InstallRun, ProgramDirectoryTooLongForTheFolderBufferSkipsOnlyThatPass) {
  // 245 characters of directory: "Root" and "Intermediate" still fit the 260-byte
  // folder buffer, "TrustedPublisher" does not.
  const std::string dir = "C:\\" + std::string(241, 'p') + "\\";
  ASSERT_EQ(dir.size(), 245u);
  // Worked lengths: 245 + "Root" (4) = 249 and 245 + "Intermediate" (12) = 257 both fit. 245 +
  // "TrustedPublisher" (16) = 261 does not. Intermediate has no folder here, so only
  // TrustedPublisher can report the overlong path. config.ini at 255 fits.
  configdb::ResetForTests();
  m.modules.executablePath = dir + "i.exe";
  m.files = testsupport::FakeFileSystem();
  m.files.AddFile(dir + "Root\\r.der", Cert(1));
  m.files.AddFile(dir + "TrustedPublisher\\t.der", Cert(3));
  // Only a caption and no question, so no box asks anything and no dialog answer has to be
  // scripted.
  m.profiles.Set(dir + "config.ini", "MESSAGES_Eng", "CAPTION", "C");
  EXPECT_EQ(ProgramMain(platform::ModuleHandle::None), 0);
  EXPECT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"Root").size(), 1u);
  EXPECT_EQ(m.certs.Store(kSystemStoreLocalMachine, u"TrustedPublisher").size(), 0u);
  const auto lines = m.trace.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      testsupport::TraceLine{2, "WeXo.Cert.Export",
                                             "Ordnerpfad zu lang, Import \xFC" "bersprungen: <" + dir +
                                                 "TrustedPublisher>"}),
            lines.end());
}

}  // namespace
