/*
 * Tests ExportCertificatesToStore and the six pass functions against the fake file system,
 * certificate stores and trace of a FakeMachine. They cover which files in a folder are imported
 * and in what order, what result the import returns after failures, how much of a file reaches the
 * store writer, which paths are too long, and how the sync section is entered and left. The
 * fixture holds one machine and resets the sync section before each of its tests, while looping
 * tests build a machine per row and read its trace, stores and files. Checks compare whole trace
 * lines, so category, level and text must all match.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CertificateStore.h"
#include "CryptFuncs.h"
#include "FakeMachine.h"

namespace {

using platform::cert::kSystemStoreLocalMachine;
using testsupport::FakeCertStores;
using testsupport::FakeFileSystem;
using testsupport::FakeMachine;
using testsupport::TraceLine;
namespace err = platform::err;

// No trailing backslash; the search pattern traced below is this folder plus \*.der.
constexpr char kFolder[] = "C:\\Paket\\Root";

// Certificate bytes from the fake store helper, ten bytes long unless a size is given.
std::vector<std::uint8_t> Cert(std::uint8_t id, std::size_t size = 10) {
  return testsupport::FakeCertStores::Certificate(id, size);
}

class FolderImport : public ::testing::Test {
 protected:
  // Resetting the sync section lets the first call of a test trace the initialization line that
  // SyncSectionLines expects.
  void SetUp() override { ResetSyncSectionForTests(); }

  std::vector<TraceLine> LinesOf(const char* category) const {
    std::vector<TraceLine> out;
    for (const auto& l : m.trace.lines())
      if (l.category == category) out.push_back(l);
    return out;
  }
  bool Has(const TraceLine& line) const {
    const auto lines = m.trace.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The local machine Root store, which the fixture's folder imports fill.
  const std::vector<testsupport::FakeCertStores::StoredCert>& Root() {
    return m.certs.Store(kSystemStoreLocalMachine, u"Root");
  }

  FakeMachine m;
};

TEST_F(FolderImport, ImportsEveryDerFileInSearchOrderAndTracesEachStep) {
  // Files are added out of order. The import follows the order the fake search returns (A.DER,
  // b.der, c.der) and matches the extension in any case, while readme.txt and sub\d.der stay out.
  m.files.AddFile("C:\\Paket\\Root\\b.der", Cert(2));
  m.files.AddFile("C:\\Paket\\Root\\A.DER", Cert(1));
  m.files.AddFile("C:\\Paket\\Root\\c.der", Cert(3));
  m.files.AddFile("C:\\Paket\\Root\\readme.txt", Cert(9));
  m.files.AddFile("C:\\Paket\\Root\\sub\\d.der", Cert(4));

  // A result of 0 with three certificates stored; the first and last stored certificates show the
  // search order.
  EXPECT_EQ(ExportCertificatesToStore(kFolder, 2, true, true), 0u);
  ASSERT_EQ(Root().size(), 3u);
  EXPECT_EQ(Root()[0].encoded, Cert(1));
  EXPECT_EQ(Root()[2].encoded, Cert(3));

  std::vector<std::string> folderLines;
  // Only folder lines and per-file lines are kept, picked by their prefixes. Each found file is
  // followed by the result line of its store write.
  for (const auto& l : LinesOf("WeXo.Cert.Export"))
    if (l.text.rfind("Pfad", 0) == 0 || l.text.rfind("Versuche", 0) == 0 ||
        l.text.rfind("PutAllCACertificatesInStore", 0) == 0)
      folderLines.push_back(l.text);
  const std::vector<std::string> expected = {
      "Versuche, Pfad <C:\\Paket\\Root> zu \xF6" "ffnen.",
      "Pfad <C:\\Paket\\Root> ist erreichbar.",
      "PutAllCACertificatesInStore, FindFiles: <C:\\Paket\\Root\\*.der>",
      "PutAllCACertificatesInStore, FindFiles: <C:\\Paket\\Root\\A.DER>",
      "PutAllCACertificatesInStore, PutCertificateIntoStore lieferte 0x0",
      "PutAllCACertificatesInStore, FindFiles: <C:\\Paket\\Root\\b.der>",
      "PutAllCACertificatesInStore, PutCertificateIntoStore lieferte 0x0",
      "PutAllCACertificatesInStore, FindFiles: <C:\\Paket\\Root\\c.der>",
      "PutAllCACertificatesInStore, PutCertificateIntoStore lieferte 0x0",
  };
  EXPECT_EQ(folderLines, expected);
  EXPECT_EQ(m.files.openSearches(), 0) << "the search is closed";
}

TEST_F(FolderImport, ResultIsTheLastCertificatesAndFailuresAreTraced) {
  // Each row lists files in search order. The result is that of the last file that reached the
  // store writer, and a row's lines need only appear somewhere in the trace.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::uint32_t expected;
    std::vector<TraceLine> lines;  // each must be among the trace lines
    std::size_t stored;
    bool secondFileReportedFailing;
  } cases[] = {
      {"failure followed by a valid file",
       {{"a.der", {'t', 'e', 'x', 't'}}, {"b.der", Cert(2)}},
       0,
       {{2, "WeXo.Cert.Export", "Berechtigungsfehler beim Schreiben von <C:\\Paket\\Root\\a.der> aufgetreten!"}},
       1,
       false},
      {"last file fails to decode",
       {{"a.der", Cert(1)}, {"b.der", {'x', 'y'}}},
       err::kCryptAsn1BadTag,
       {{8, "WeXo.Cert.Export", "PutAllCACertificatesInStore, PutCertificateIntoStore lieferte 0x8009310B"},
        {2, "WeXo.Cert.Export", "Berechtigungsfehler beim Schreiben von <C:\\Paket\\Root\\b.der> aufgetreten!"}},
       1,
       true},
      {"empty file after a failing one is skipped silently",
       {{"a.der", {'x', 'y'}}, {"b.der", {}}},
       err::kCryptAsn1BadTag,
       {},
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine run;
    for (const auto& [name, bytes] : c.files) run.files.AddFile(std::string(kFolder) + "\\" + name, bytes);
    // In the first row a.der fails, yet b.der makes the result 0. In the third, an empty b.der is
    // skipped without a trace line, so a.der's decode error stays the result and nothing is
    // stored.
    EXPECT_EQ(ExportCertificatesToStore(kFolder, 2, true, true), c.expected);
    EXPECT_EQ(run.certs.Store(kSystemStoreLocalMachine, u"Root").size(), c.stored);
    const auto lines = run.trace.lines();
    for (const auto& want : c.lines) EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    // Counts the lines reporting b.der as failed: one when it fails to decode, none when it is
    // valid or empty.
    const auto secondFailing = std::count_if(lines.begin(), lines.end(), [](const TraceLine& l) {
      return l.text.find("b.der> aufgetreten") != std::string::npos;
    });
    EXPECT_EQ(secondFailing, c.secondFileReportedFailing ? 1 : 0);
  }
}

TEST_F(FolderImport, AccessDeniedOnTheLastFileIsAWarning) {
  // With the machine store not writable, the last file's access denial becomes the result, and its
  // line is traced at level 4 rather than the level 2 seen in the failure rows.
  m.certs.machineWritable = false;
  m.files.AddFile("C:\\Paket\\Root\\a.der", Cert(1));
  EXPECT_EQ(ExportCertificatesToStore(kFolder, 2, true, true), err::kEAccessDenied);
  EXPECT_TRUE(Has({4, "WeXo.Cert.Export", "Berechtigungsfehler beim Schreiben von <C:\\Paket\\Root\\a.der> aufgetreten!"}));
}

TEST_F(FolderImport, OnlyTheFirst4096BytesReachTheStoreWriter) {
  // A certificate of 4096 bytes with more after it: what is cut off never
  // reaches the store, so the certificate stays whole and goes in.
  std::vector<std::uint8_t> bytes = Cert(7, 4096);
  ASSERT_EQ(bytes.size(), 4096u);
  // 904 extra bytes make a 5000-byte file; the store receives exactly the first 4096.
  bytes.insert(bytes.end(), 904, 0xEE);
  m.files.AddFile("C:\\Paket\\Root\\big.der", bytes);
  EXPECT_EQ(ExportCertificatesToStore(kFolder, 2, true, true), 0u);
  ASSERT_EQ(Root().size(), 1u);
  EXPECT_EQ(Root()[0].encoded.size(), 4096u);
}

TEST_F(FolderImport, UnreadableFileIsSkippedWithoutChangingTheResult) {
  m.files.AddFile("C:\\Paket\\Root\\a.der", Cert(1));
  m.files.AddFile("C:\\Paket\\Root\\b.der", Cert(2));
  // Reading b.der fails, so it is skipped: a.der alone is stored, the result stays 0, and the open
  // failure is traced at level 2.
  m.files.faults.Fail(FakeFileSystem::Op::ReadFileHead, "C:\\Paket\\Root\\b.der", err::kSharingViolation);
  EXPECT_EQ(ExportCertificatesToStore(kFolder, 2, true, true), 0u);
  EXPECT_EQ(Root().size(), 1u);
  EXPECT_TRUE(Has({2, "WeXo.Cert.Export", "PutAllCACertificatesInStore, Datei \xF6" "ffnen fehlgeschlagen, <0x00000020>"}));
}

TEST_F(FolderImport, FolderProblemsEndWithResultZero) {
  // Rows where the folder yields no import result: a null path, a missing folder, a path that
  // names a file (the search pattern is still traced), a folder without .der files, and a search
  // that breaks off on FindNext after a.der.
  struct Case {
    const char* name;
    const char* folder;
    void (*setUp)(FakeMachine&);
    TraceLine line;
  } cases[] = {
      {"null path", nullptr, [](FakeMachine&) {}, {2, "WeXo.Cert.Export", "Pfad ist NULL!"}},
      {"missing folder", kFolder, [](FakeMachine&) {},
       {2, "WeXo.Cert.Export", "Pfad <C:\\Paket\\Root> ist nicht erreichbar!"}},
      {"path names a file", kFolder, [](FakeMachine& m) { m.files.AddFile(kFolder, "x"); },
       {8, "WeXo.Cert.Export", "PutAllCACertificatesInStore, FindFiles: <C:\\Paket\\Root\\*.der>"}},
      {"no der files", kFolder, [](FakeMachine& m) { m.files.AddDirectory(kFolder); },
       {8, "WeXo.Cert.Export", "PutAllCACertificatesInStore, FindFiles: <C:\\Paket\\Root\\*.der>"}},
      {"search breaks off after the first file", kFolder,
       [](FakeMachine& m) {
         m.files.AddFile("C:\\Paket\\Root\\a.der", Cert(1));
         m.files.AddFile("C:\\Paket\\Root\\b.der", Cert(2));
         m.files.faults.Fail(FakeFileSystem::Op::FindNext, err::kNotEnoughMemory);
       },
       {8, "WeXo.Cert.Export", "PutAllCACertificatesInStore, FindFiles: <C:\\Paket\\Root\\a.der>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine run;
    c.setUp(run);
    // Result 0 in every row, including the one where a.der was found before the search broke off.
    EXPECT_EQ(ExportCertificatesToStore(c.folder, 2, true, true), 0u);
    const auto lines = run.trace.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    EXPECT_EQ(run.trace.texts().back(), "<--- Ende: ExportCertificatesToStore (0 msec)");
    // Lines containing "verlassen" mark leaving the sync section; exactly one per row shows that
    // it is left on each path.
    const auto leaves = std::count_if(lines.begin(), lines.end(),
                                      [](const TraceLine& l) { return l.text.find("verlassen") != std::string::npos; });
    EXPECT_EQ(leaves, 1) << "the sync section is left on every path";
    EXPECT_EQ(run.files.openSearches(), 0) << "a search that was opened is closed";
  }
}

TEST_F(FolderImport, PathsTooLongForThePathBufferAreSkippedInOrder) {
  // 252 characters of folder plus \*.der make 258, which fits. a.der gives the same 258, while
  // long-name.der gives 266 and is skipped with its name traced at level 2; a.der still goes in.
  const std::string folder = "C:\\" + std::string(249, 'f');  // 252 + "\\*.der" = 258: fits
  m.files.AddFile(folder + "\\a.der", Cert(1));                   // 258: fits
  m.files.AddFile(folder + "\\long-name.der", Cert(2));           // 266: does not
  EXPECT_EQ(ExportCertificatesToStore(folder.c_str(), 2, true, true), 0u);
  EXPECT_EQ(Root().size(), 1u);
  EXPECT_TRUE(Has({2, "WeXo.Cert.Export",
                   "PutAllCACertificatesInStore, Dateipfad zu lang, Datei \xFC" "bersprungen: <long-name.der>"}));

  // Three more characters make the pattern 261, which is too long. The whole folder is skipped,
  // nothing is added to Root, and the line names the folder.
  const std::string tooLong = "C:\\" + std::string(252, 'g');  // 255 + 6 = 261
  m.files.AddFile(tooLong + "\\a.der", Cert(3));
  EXPECT_EQ(ExportCertificatesToStore(tooLong.c_str(), 2, true, true), 0u);
  // Still the one certificate from the first folder, since both imports use the same machine.
  EXPECT_EQ(Root().size(), 1u);
  EXPECT_TRUE(Has({2, "WeXo.Cert.Export",
                   "PutAllCACertificatesInStore, Suchmuster zu lang, Ordner \xFC" "bersprungen: <" + tooLong + ">"}));
}

TEST_F(FolderImport, SyncSectionLines) {
  m.files.AddDirectory(kFolder);
  // Two calls: the section is initialized on the first only, and each call enters and leaves it
  // once.
  ExportCertificatesToStore(kFolder, 2, true, true);
  ExportCertificatesToStore(kFolder, 2, true, true);
  std::vector<std::string> texts;
  for (const auto& l : LinesOf("WeXo.Cert.CryptLib")) {
    // Method entry and end lines of the crypt library are skipped; every remaining line must be at
    // level 16.
    if (l.text.rfind("--", 0) == 0 || l.text.rfind("<-", 0) == 0) continue;  // method traces
    EXPECT_EQ(l.level, 16);
    texts.push_back(l.text);
  }
  const std::vector<std::string> expected = {
      "Versuche, critical section in Funktion <ExportCertificatesToStore> zu betreten...",
      "critical section initialisiert von <ExportCertificatesToStore>...",
      "critical section betreten von Funktion <ExportCertificatesToStore>...",
      "critical section verlassen von Funktion <ExportCertificatesToStore>...",
      "Versuche, critical section in Funktion <ExportCertificatesToStore> zu betreten...",
      "critical section betreten von Funktion <ExportCertificatesToStore>...",
      "critical section verlassen von Funktion <ExportCertificatesToStore>...",
  };
  EXPECT_EQ(texts, expected);
}

// Not in the fixture, so each row builds its own machine. Each pass runs twice on one file to show
// how it treats a certificate already in its store.
TEST(PassOperations, EachPassUsesItsStoreScopeAndReplaceFlag) {
  struct Case {
    void (*pass)(const char*);
    const char16_t* store;
    std::uint32_t scope;
    bool replaces;
    std::string methodLine;
  } cases[] = {
      {PutAllCACertificatesInStore, u"Root", kSystemStoreLocalMachine, true, "PutAllCACertificatesInStore (540)"},
      {PutAllIntermediateCACertificatesInStore, u"CA", kSystemStoreLocalMachine, true,
       "PutAllIntermediateCACertificatesInStore (550)"},
      {PutAllTrustedPublisherCertificatesInStore, u"TrustedPublisher", kSystemStoreLocalMachine, true,
       "PutAllTrustedPublisherCertificatesInStore (560)"},
      {PutAllCACertificatesInUserStore, u"Root", platform::cert::kSystemStoreCurrentUser, false,
       "PutAllCACertificatesInUserStore (570)"},
      {PutAllIntermediateCACertificatesInUserStore, u"CA", platform::cert::kSystemStoreCurrentUser, false,
       "PutAllIntermediateCACertificatesInUserStore (580)"},
      {PutAllTrustedPublisherCertificatesInUserStore, u"TrustedPublisher", platform::cert::kSystemStoreCurrentUser,
       false, "PutAllTrustedPublisherCertificatesInUserStore (590)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.methodLine);
    FakeMachine m;
    m.files.AddFile("C:\\P\\F\\x.der", Cert(1));
    c.pass("C:\\P\\F");  // a first import
    // Recorded store calls are cleared, so the check below sees only the second pass.
    m.certs.faults.calls.clear();
    c.pass("C:\\P\\F");  // the same certificate again
    // One copy remains after two imports, whether the pass replaces or adds.
    ASSERT_EQ(m.certs.Store(c.scope, c.store).size(), 1u);
    // The second add passes "3" for the replacing local machine passes and "1" for the adding
    // current user passes.
    EXPECT_TRUE(m.certs.faults.Called(FakeCertStores::Op::AddCertificateContextToStore, c.replaces ? "3" : "1"));
    const auto texts = m.trace.texts();
    EXPECT_EQ(texts.front(), "---> Beginn: " + c.methodLine + " CertFunctions\\CertificateExportLib\\CertificateStore");
    // A replacing pass overwrites; an adding pass meets "exists" and counts it as done.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "PutAllCACertificatesInStore, PutCertificateIntoStore lieferte 0x0"), 2);
  }
}

}  // namespace
