// The support tool's install verb against the fakes: one row per package and
// machine, checked for exit code, standard output, standard error and what the
// stores hold afterwards; and the same package run by the installer (answered
// Yes) and by the tool, which must leave the same stores and trace the same import.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ConfigDb.h"
#include "CryptFuncs.h"
#include "FakeMachine.h"
#include "SupportTool.h"
#include "platform/Entry.h"

namespace {

using platform::cert::kSystemStoreCurrentUser;
using platform::cert::kSystemStoreLocalMachine;
using testsupport::FakeMachine;
using CertOp = testsupport::FakeCertStores::Op;
using FileOp = testsupport::FakeFileSystem::Op;
namespace err = platform::err;

constexpr char kPkg[] = "C:\\Pakete\\Zertifikate";
constexpr std::uint32_t kMachine = kSystemStoreLocalMachine;
constexpr std::uint32_t kUser = kSystemStoreCurrentUser;

// Certificates come from the fake, keyed by id, so the same id gives the same bytes in both runs
// of DoesWhatTheInstallerDoesAfterYes.
std::vector<std::uint8_t> Cert(std::uint8_t id) { return testsupport::FakeCertStores::Certificate(id); }
// Plain text bytes that do not parse as a certificate, used for the "not a certificate" rows.
const std::vector<std::uint8_t> kText = {'k', 'e', 'i', 'n', ' ', 'Z', 'e', 'r', 't', '\r', '\n'};

// A package file: its path below the package folder and its content.
using PackageFile = std::pair<std::string, std::vector<std::uint8_t>>;
const std::vector<PackageFile> kThree = {
    {"Root\\root.der", Cert(1)}, {"Intermediate\\int.der", Cert(2)}, {"TrustedPublisher\\pub.der", Cert(3)}};

// How many certificates one store holds afterwards.
struct Holds {
  // Either kMachine or kUser, compared against each entry of kStores.
  std::uint32_t scope;
  const char16_t* store;
  std::size_t count;
};
const std::vector<Holds> kThreeInMachine = {{kMachine, u"Root", 1}, {kMachine, u"CA", 1},
                                            {kMachine, u"TrustedPublisher", 1}};
const std::vector<Holds> kThreeInUser = {{kUser, u"Root", 1}, {kUser, u"CA", 1}, {kUser, u"TrustedPublisher", 1}};
const std::string kThreeLines =
    "Root root.der 0x00000000\nIntermediate int.der 0x00000000\nTrustedPublisher pub.der 0x00000000\n";

// kUnknown also leaves elevated at 0, and the token's elevation query is made to fail on top of
// that.
constexpr int kElevated = 1, kLimited = 0, kUnknown = -1;  // the token; unknown: its query fails

struct Row {
  const char* name;
  int token;
  std::vector<PackageFile> files;
  // Packages writes "install" in front of these before calling Run.
  std::vector<std::string> args;  // after "install"
  int exitCode;
  std::string out;
  const char* errHas;  // in standard error; "" when it must stay empty
  // Packages expects every store of kStores that is missing from this list to hold nothing, unless
  // it held something before the run.
  std::vector<Holds> holds;  // every store not named holds nothing
  // Runs after the package and token are set up and before the store counts are taken.
  void (*setUp)(FakeMachine&) = nullptr;
};

const Row kRows[] = {
    // every certificate lands: the installer's stores for the token
    {"elevated: the machine's stores", kElevated, kThree, {kPkg}, 0, kThreeLines + "installed 3 of 3\n", "",
     kThreeInMachine},
    {"limited: the user's stores", kLimited, kThree, {kPkg}, 0, kThreeLines + "installed 3 of 3\n", "", kThreeInUser},
    {"folder with a trailing backslash", kElevated, kThree, {std::string(kPkg) + "\\"}, 0,
     kThreeLines + "installed 3 of 3\n", "", kThreeInMachine},
    {"folder with a trailing slash", kLimited, kThree, {std::string(kPkg) + "/"}, 0, kThreeLines + "installed 3 of 3\n",
     "", kThreeInUser},
    {"elevation unknown: limited, as the installer", kUnknown, kThree, {kPkg}, 0,
     kThreeLines + "installed 3 of 3\n", "", kThreeInUser},
    {"limited, root already in the user's store: landed", kLimited, kThree, {kPkg}, 0,
     kThreeLines + "installed 3 of 3\n", "", kThreeInUser,
     [](FakeMachine& m) {
       platform::CertContext context;
       platform::CertStore store;
       const auto root = Cert(1);
       m.certs.CreateCertificateContext(1, root.data(), root.size(), context);
       m.certs.OpenSystemStore(kUser, u"Root", store);
       // This copy is added during setup, before callsBefore is taken, so its disposition is left
       // out of the disposition check.
       m.certs.AddCertificateContextToStore(store, context, platform::cert::kAddNew);
       m.certs.CloseStore(store, 0);
       m.certs.FreeCertificateContext(context);
     }},
    {"only a Root folder", kElevated, {{"Root\\a.der", Cert(1)}, {"Root\\b.der", Cert(2)}}, {kPkg}, 0,
     "Root a.der 0x00000000\nRoot b.der 0x00000000\ninstalled 2 of 2\n", "", {{kMachine, u"Root", 2}}},
    // the store writer refuses one: its result, the others still land, exit 1
    {"one add fails", kElevated, kThree, {kPkg}, 1,
     "Root root.der 0x80070005\nIntermediate int.der 0x00000000\nTrustedPublisher pub.der 0x00000000\n"
     "installed 2 of 3\n",
     "", {{kMachine, u"CA", 1}, {kMachine, u"TrustedPublisher", 1}},
     [](FakeMachine& m) { m.certs.faults.Fail(CertOp::AddCertificateContextToStore, err::kEAccessDenied, 1); }},
    {"machine stores not writable", kElevated, kThree, {kPkg}, 1,
     "Root root.der 0x80070005\nIntermediate int.der 0x80070005\nTrustedPublisher pub.der 0x80070005\n"
     "installed 0 of 3\n",
     "", {}, [](FakeMachine& m) { m.certs.machineWritable = false; }},
    {"limited, the user refuses the new root", kLimited, kThree, {kPkg}, 1,
     "Root root.der 0x000004c7\nIntermediate int.der 0x00000000\nTrustedPublisher pub.der 0x00000000\n"
     "installed 2 of 3\n",
     "", {{kUser, u"CA", 1}, {kUser, u"TrustedPublisher", 1}}, [](FakeMachine& m) { m.certs.confirmUserRoot = false; }},
    // bad files: a line each, the rest lands, exit 1
    {"not a certificate", kElevated, {{"Root\\bad.der", kText}, {"Root\\root.der", Cert(1)}}, {kPkg}, 1,
     "Root bad.der 0x8009310b\nRoot root.der 0x00000000\ninstalled 1 of 2\n", "", {{kMachine, u"Root", 1}}},
    {"empty file", kElevated, {{"Root\\leer.der", {}}, {"Root\\root.der", Cert(1)}}, {kPkg}, 1,
     "Root leer.der 0x80093102\nRoot root.der 0x00000000\ninstalled 1 of 2\n", "", {{kMachine, u"Root", 1}}},
    {"unreadable file", kLimited, kThree, {kPkg}, 1,
     "Root root.der 0x00000000\nIntermediate int.der 0x00000005\nTrustedPublisher pub.der 0x00000000\n"
     "installed 2 of 3\n",
     "", {{kUser, u"Root", 1}, {kUser, u"TrustedPublisher", 1}},
     [](FakeMachine& m) {
       // Only this one path fails to read; the other two files still land, which gives the
       // "installed 2 of 3" line.
       m.files.faults.Fail(FileOp::ReadFileHead, std::string(kPkg) + "\\Intermediate\\int.der", err::kAccessDenied);
     }},
    // no package to install: a message, exit 1
    {"missing package folder", kElevated, kThree, {"C:\\Pakete\\Fehlt"}, 1, "",
     "the package folder 'C:\\Pakete\\Fehlt' was not found (error 2)", {}},
    {"package folder on a missing path", kElevated, kThree, {"C:\\Nirgends\\Fehlt"}, 1, "",
     "the package folder 'C:\\Nirgends\\Fehlt' was not found (error 3)", {}},
    {"a file for the folder", kElevated, kThree, {std::string(kPkg) + "\\Root\\root.der"}, 1, "",
     "was not found (error 3)", {}},
    {"empty package folder", kElevated, {}, {kPkg}, 1, "installed 0 of 0\n",
     "no certificate files (*.der) in Root, Intermediate or TrustedPublisher of 'C:\\Pakete\\Zertifikate'", {}},
    {"folders without certificates", kElevated, {{"Root\\liesmich.txt", kText}, {"Intermediate\\x.cer", Cert(2)}}, {kPkg},
     1, "installed 0 of 0\n", "no certificate files", {}},
    // usage errors: exit 2, nothing looked at
    {"no folder", kElevated, kThree, {}, 2, "", "install takes one package folder", {}},
    {"empty folder argument", kElevated, kThree, {""}, 2, "", "install takes one package folder", {}},
    {"two folders", kElevated, kThree, {kPkg, kPkg}, 2, "", "install takes one package folder", {}},
    {"an option", kElevated, kThree, {"--machine"}, 2, "", "unknown option '--machine'", {}},
};

// Every store the passes could write to.
const std::pair<std::uint32_t, const char16_t*> kStores[] = {
    {kMachine, u"Root"}, {kMachine, u"CA"}, {kMachine, u"TrustedPublisher"}, {kMachine, u"MY"},
    {kUser, u"Root"},    {kUser, u"CA"},    {kUser, u"TrustedPublisher"},    {kUser, u"MY"}};

// Narrows each char16_t to char, which keeps the ASCII store names in kStores readable as map keys
// and messages.
std::string StoreName(std::uint32_t scope, const char16_t* name) {
  return (scope == kMachine ? "machine " : "user ") + std::string(name, name + std::char_traits<char16_t>::length(name));
}

void AddPackage(FakeMachine& m, const std::string& dir, const std::vector<PackageFile>& files) {
  m.files.AddDirectory(dir);
  // Each file path is joined below dir with a backslash, for example
  // "C:\Pakete\Zertifikate\Root\root.der".
  for (const auto& [path, content] : files) m.files.AddFile(dir + "\\" + path, content);
}

class Install : public ::testing::Test {
 protected:
  // The configuration and the sync section are static, so they are reset before each test and the
  // configuration is reset again afterwards.
  void SetUp() override {
    configdb::ResetForTests();
    ResetSyncSectionForTests();
  }
  void TearDown() override { configdb::ResetForTests(); }
};

TEST_F(Install, Packages) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // Packages runs every row inside one test, so the static state is reset here too, before each
    // row's machine is made.
    configdb::ResetForTests();
    ResetSyncSectionForTests();
    FakeMachine m;
    AddPackage(m, kPkg, row.files);
    // Both kLimited and kUnknown give 0. kUnknown differs only by the failing query that follows.
    m.token.elevated = row.token == kElevated ? 1 : 0;
    if (row.token == kUnknown)
      m.token.faults.Fail(testsupport::FakeProcessToken::Op::GetTokenElevation, err::kAccessDenied);
    if (row.setUp) row.setUp(m);
    // Marks where the run's calls start, so that the setUp's own add is not checked as the tool's
    // disposition.
    const std::size_t callsBefore = m.certs.faults.calls.size();
    std::map<std::string, std::size_t> before;
    // Counts each store before the run, so that stores filled by setUp can be told apart from what
    // the run added.
    for (const auto& [scope, name] : kStores) before[StoreName(scope, name)] = m.certs.Store(scope, name).size();
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "install");

    std::string out, err;
    EXPECT_EQ(CertificateSupport::Run("C:\\Tools\\CertificateSupport.exe", args, out, err), row.exitCode);
    EXPECT_EQ(out, row.out);
    // errHas is searched for, not compared whole. Any message must start with the program name
    // followed by ": ".
    if (*row.errHas == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(row.errHas), std::string::npos) << err;
      EXPECT_EQ(err.rfind("CertificateSupport: ", 0), 0u) << "message without the program's name";
    }
    // The usage text appears exactly when the exit code is 2; other failures print only their
    // reason.
    EXPECT_EQ(err.find("install <package folder>") != std::string::npos, row.exitCode == 2) << "usage text";
    EXPECT_TRUE(m.dialogs.shown.empty()) << "the tool showed a box";

    for (const auto& [scope, name] : kStores) {
      std::size_t expected = 0;
      for (const Holds& h : row.holds)
        if (h.scope == scope && std::u16string(h.store) == name) expected = h.count;
      const std::string store = StoreName(scope, name);
      // a store that held a copy before the run keeps it (limited: not replaced)
      EXPECT_EQ(m.certs.Store(scope, name).size(), std::max(expected, before[store])) << store;
      // new copies carry the product's friendly name; the one there before is left as it was
      for (const auto& stored : m.certs.Store(scope, name)) {
        // A store that was empty before holds only new copies, all carrying the friendly name. In
        // a store that was not, the copy from setUp has an empty name and no new one was added.
        EXPECT_EQ(stored.friendlyName, before[store] == 0 ? u"TOVAK eG" : u"") << store;
      }
    }
    // The installer's dispositions: elevated replaces, limited adds new ones only.
    for (std::size_t i = callsBefore; i < m.certs.faults.calls.size(); ++i) {
      const auto& call = m.certs.faults.calls[i];
      if (call.op == CertOp::AddCertificateContextToStore) {
        // Every add the run makes carries the same detail: "3" when elevated, "1" when limited or
        // unknown.
        EXPECT_EQ(call.detail, row.token == kElevated ? "3" : "1") << "disposition";
      }
    }
    // Usage errors and missing or wrong folders produce no output, and for them the package is
    // never searched, so the folder check comes before any FindFirst.
    if (row.exitCode == 2 || row.out.empty()) {
      EXPECT_EQ(m.files.faults.Count(FileOp::FindFirst), 0u) << "a package was searched";
    }
    // Contexts, stores and searches must all be closed again, including on the failing rows.
    EXPECT_EQ(m.certs.openContexts(), 0);
    EXPECT_EQ(m.certs.openStores(), 0);
    EXPECT_EQ(m.files.openSearches(), 0);
  }
}

std::vector<testsupport::TraceLine> ImportLines(FakeMachine& m) {
  std::vector<testsupport::TraceLine> lines;
  // Only the import's category is kept, so that the entry lines of the installer and of the tool,
  // which differ, do not spoil the comparison.
  for (const auto& line : m.trace.lines())
    if (line.category == "WeXo.Cert.Export") lines.push_back(line);
  return lines;
}

// The installer answered Yes and the tool on the same package and machine state:
// the same stores, the same dispositions, the same import trace line for line.
TEST_F(Install, DoesWhatTheInstallerDoesAfterYes) {
  const std::string dir = "C:\\Download\\Paket";
  // One file of each kind: a.der fails its add through the planned fault, b.der is not a
  // certificate, leer.der is empty, and i.der and p.der land.
  const std::vector<PackageFile> files = {{"Root\\a.der", Cert(1)},     {"Root\\b.der", kText},
                                          {"Intermediate\\i.der", Cert(2)}, {"TrustedPublisher\\p.der", Cert(3)},
                                          {"TrustedPublisher\\leer.der", {}}};
  for (const bool elevated : {true, false}) {
    SCOPED_TRACE(elevated ? "elevated" : "limited");
    auto prepare = [&](FakeMachine& m) {
      AddPackage(m, dir, files);
      m.token.elevated = elevated ? 1 : 0;
      // The count of 1 makes the fault answer only the first add, which is a.der, so both runs
      // lose the same certificate.
      m.certs.faults.Fail(CertOp::AddCertificateContextToStore, err::kEAccessDenied, 1);  // the first add
    };
    configdb::ResetForTests();
    ResetSyncSectionForTests();
    FakeMachine installer;
    prepare(installer);
    // The installer takes its package folder and its config.ini from its own executable's path, so
    // it is placed inside dir.
    installer.modules.executablePath = dir + "\\CertificateInstaller.exe";
    installer.profiles.Set(dir + "\\config.ini", "MESSAGES_Eng", "CAPTION", "Certificates");
    installer.profiles.Set(dir + "\\config.ini", "MESSAGES_Eng", "PREINSTALLMESSAGE-ADMIN", "All users?");
    installer.profiles.Set(dir + "\\config.ini", "MESSAGES_Eng", "PREINSTALLMESSAGE-USER", "You?");
    installer.dialogs.answers = {platform::mb::kIdYes};
    // Both dialogs must have been shown for the runs to be comparable, so the test stops here if
    // they were not.
    ASSERT_EQ(ProgramMain(platform::ModuleHandle::None), 0);
    ASSERT_EQ(installer.dialogs.shown.size(), 2u);
    const auto installerLines = ImportLines(installer);

    // The tool runs on a second, fresh machine with the static state reset, so nothing from the
    // installer's run carries over.
    configdb::ResetForTests();
    ResetSyncSectionForTests();
    FakeMachine tool;
    prepare(tool);
    std::string out, err;
    EXPECT_EQ(CertificateSupport::Run("certificate-support", {"install", dir}, out, err), 1);
    // Files are listed folder by folder and in name order within a folder, so leer.der comes
    // before p.der. Only 2 of the 5 land, which gives exit code 1.
    EXPECT_EQ(out,
              "Root a.der 0x80070005\nRoot b.der 0x8009310b\nIntermediate i.der 0x00000000\n"
              "TrustedPublisher leer.der 0x80093102\nTrustedPublisher p.der 0x00000000\ninstalled 2 of 5\n");

    ASSERT_FALSE(installerLines.empty());
    // Line-for-line equality includes order and every message of the import category.
    EXPECT_EQ(ImportLines(tool), installerLines);
    for (const auto& [scope, name] : kStores) {
      const auto& a = installer.certs.Store(scope, name);
      const auto& b = tool.certs.Store(scope, name);
      ASSERT_EQ(a.size(), b.size()) << StoreName(scope, name);
      for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].encoded, b[i].encoded);
        EXPECT_EQ(a[i].friendlyName, b[i].friendlyName);
      }
    }
    const std::uint32_t scope = elevated ? kMachine : kUser;
    // i.der and p.der are the two that land; a.der's Root add was refused, so both runs must leave
    // exactly these in the token's scope.
    EXPECT_EQ(installer.certs.Store(scope, u"CA").size() + installer.certs.Store(scope, u"TrustedPublisher").size(),
              2u)
        << "not the stores of the installer's rules";
    const std::string disposition = elevated ? "3" : "1";
    EXPECT_TRUE(tool.certs.faults.Called(CertOp::AddCertificateContextToStore, disposition));
    // A run must use only its token's disposition, never the other one.
    EXPECT_FALSE(tool.certs.faults.Called(CertOp::AddCertificateContextToStore, elevated ? "1" : "3"));
  }
}

TEST_F(Install, TracesTheDecisionAndTheCount) {
  FakeMachine m;
  AddPackage(m, kPkg, kThree);
  m.token.elevated = 0;
  std::string out, err;
  EXPECT_EQ(CertificateSupport::Run("CertificateSupport", {"install", kPkg}, out, err), 0);
  const auto texts = m.trace.texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "---> Beginn: CertificateSupport::Install (3) CertificateSupport\\SupportTool");
  // For a limited token the trace names the user stores with new copies only, and it shows the
  // folder with a trailing backslash added.
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "install: Paketordner <C:\\Pakete\\Zertifikate\\>, User-Stores (nur neue)"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "install: 3 von 3 Zertifikaten installiert"), texts.end());
  EXPECT_EQ(texts.back(), "<--- Ende: CertificateSupport::Install (0 msec)");
}

TEST_F(Install, PackagePathTooLongForAFolderSkipsItAndFails) {
  // 245 characters with the separator: "Root" fits the 260-byte path buffers,
  // "Intermediate" fits as a folder but not with its search pattern, and
  // "TrustedPublisher" not even as a folder.
  const std::string dir = "C:\\" + std::string(241, 'p');
  FakeMachine m;
  AddPackage(m, dir, kThree);
  std::string out, err;
  EXPECT_EQ(CertificateSupport::Run("CertificateSupport", {"install", dir}, out, err), 1);
  // Skipped folders do not enter the count, so the output reads "1 of 1", yet the exit code is 1
  // because of the too-long messages.
  EXPECT_EQ(out, "Root root.der 0x00000000\ninstalled 1 of 1\n");
  EXPECT_NE(err.find("the folder path '" + dir + "\\Intermediate' is too long"), std::string::npos) << err;
  EXPECT_NE(err.find("the folder path '" + dir + "\\TrustedPublisher' is too long"), std::string::npos) << err;
  EXPECT_EQ(m.certs.Store(kMachine, u"Root").size(), 1u);
  EXPECT_EQ(m.certs.Store(kMachine, u"CA").size() + m.certs.Store(kMachine, u"TrustedPublisher").size(), 0u);
}

}  // namespace
