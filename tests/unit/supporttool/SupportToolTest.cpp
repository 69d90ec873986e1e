// The support tool's command line against the fakes: one row per command line and
// file, checked for exit code, standard output, standard error and what reached
// the certificate stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FakeMachine.h"
#include "SupportTool.h"

namespace {

using platform::cert::kSystemStoreCurrentUser;
using platform::cert::kSystemStoreLocalMachine;
using testsupport::FakeMachine;
using CertOp = testsupport::FakeCertStores::Op;
using FileOp = testsupport::FakeFileSystem::Op;
namespace err = platform::err;

// Runs CertificateSupport::Run over a table of command lines, each in a fresh FakeMachine that
// holds kFile or not and may be primed to fail. Every row is checked for its exit code, its
// standard output, a fragment of standard error and the usage text. It is also checked for whether
// the file was read, and for which one expected scope and store, among eight probed, got the
// certificate. Further tests cover a repeated import, the program name in messages, and the trace
// of a refused empty file.
constexpr char kFile[] = "C:\\Support\\cert.der";
const std::vector<std::uint8_t> kCert = testsupport::FakeCertStores::Certificate(0x21);
// The 4096 and 4097 byte certificates sit on either side of the size limit the rows expect;
// CommandLines asserts their sizes first.
const std::vector<std::uint8_t> kCertOf4096 = testsupport::FakeCertStores::Certificate(0x22, 4096);
const std::vector<std::uint8_t> kCertOf4097 = testsupport::FakeCertStores::Certificate(0x23, 4097);
// Not a certificate: the rows expect the store writer, not the tool, to reject it.
const std::vector<std::uint8_t> kText = {'N', 'o', ' ', 'c', 'e', 'r', 't', '.', '\r', '\n'};

// Where a successful import must land and which usages the copy must carry; empty usages means
// none.
struct Stored {
  std::uint32_t scope;
  const char16_t* store;
  std::vector<std::string> usages;
};

// stored is none for every failing row, so the store check then demands that all eight probed
// stores stay empty.
struct Row {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::vector<std::uint8_t>> file;  // content of kFile; none: no such file
  int exitCode;
  std::string out;          // all of standard output
  const char* errHas;       // in standard error; "" when it must stay empty
  std::optional<Stored> stored;  // the one store that got the certificate; none: no store call at all
  // Runs after kFile is added and before Run, to make a fake fail.
  void (*setUp)(FakeMachine&) = nullptr;
};

// Puts the verb first so rows list only its arguments; Import({}) is the bare verb.
std::vector<std::string> Import(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "import-personal");
  return rest;
}

// Exit 0 prints a result line, exit 1 either a writer's nonzero result or a file message, exit 2 a
// usage error. Only type 7 with --machine reaches the machine store, --machine is ignored for type
// 5, and only type 5 adds a usage; types 1, 2 and 9 are refused, while 0, 4 and -3 pass.
const Row kRows[] = {
    // accepted: the types and scopes of the personal store
    {"type 5: user's MY with the e-mail usage", Import({"5", kFile}), kCert, 0, "result: 0x00000000\n", "",
     Stored{kSystemStoreCurrentUser, u"MY", {"1.3.6.1.5.5.7.3.4"}}},
    {"type 5 --machine: still the user's", Import({"5", kFile, "--machine"}), kCert, 0, "result: 0x00000000\n", "",
     Stored{kSystemStoreCurrentUser, u"MY", {"1.3.6.1.5.5.7.3.4"}}},
    {"type 4: user's MY", Import({"4", kFile}), kCert, 0, "result: 0x00000000\n", "",
     Stored{kSystemStoreCurrentUser, u"MY", {}}},
    {"type 7 --machine: machine's MY", Import({"7", kFile, "--machine"}), kCert, 0, "result: 0x00000000\n", "",
     Stored{kSystemStoreLocalMachine, u"MY", {}}},
    {"--machine first", Import({"--machine", "7", kFile}), kCert, 0, "result: 0x00000000\n", "",
     Stored{kSystemStoreLocalMachine, u"MY", {}}},
    {"type 7 without --machine: user's MY", Import({"7", kFile}), kCert, 0, "result: 0x00000000\n", "",
     Stored{kSystemStoreCurrentUser, u"MY", {}}},
    {"type 0", Import({"0", kFile}), kCert, 0, "result: 0x00000000\n", "", Stored{kSystemStoreCurrentUser, u"MY", {}}},
    {"negative type", Import({"-3", kFile}), kCert, 0, "result: 0x00000000\n", "",
     Stored{kSystemStoreCurrentUser, u"MY", {}}},
    {"exactly 4096 bytes", Import({"4", kFile}), kCertOf4096, 0, "result: 0x00000000\n", "",
     Stored{kSystemStoreCurrentUser, u"MY", {}}},
    // the store writer fails: its result, exit 1
    {"not a certificate", Import({"4", kFile}), kText, 1, "result: 0x8009310b\n", "", std::nullopt},
    {"store cannot be opened", Import({"7", kFile, "--machine"}), kCert, 1, "result: 0x00000005\n", "", std::nullopt,
     [](FakeMachine& m) { m.certs.faults.Fail(CertOp::OpenSystemStore, err::kAccessDenied); }},
    {"machine store not writable", Import({"7", kFile, "--machine"}), kCert, 1, "result: 0x80070005\n", "",
     std::nullopt, [](FakeMachine& m) { m.certs.machineWritable = false; }},
    // bad files: a message, exit 1, no store touched
    {"missing file", Import({"5", kFile}), std::nullopt, 1, "", "cannot read 'C:\\Support\\cert.der' (error 2)",
     std::nullopt},
    {"unreadable file", Import({"5", kFile}), kCert, 1, "", "cannot read 'C:\\Support\\cert.der' (error 5)",
     std::nullopt, [](FakeMachine& m) { m.files.faults.Fail(FileOp::ReadFileHead, err::kAccessDenied); }},
    {"empty file", Import({"5", kFile}), std::vector<std::uint8_t>{}, 1, "", "'C:\\Support\\cert.der' is empty",
     std::nullopt},
    {"4097 bytes", Import({"5", kFile}), kCertOf4097, 1, "", "is longer than 4096 bytes", std::nullopt},
    // usage errors: the usage text, exit 2, nothing read, no store touched
    {"no verb", {}, kCert, 2, "", "no verb given", std::nullopt},
    {"unknown verb", {"import-root", "5", kFile}, kCert, 2, "", "unknown verb 'import-root'", std::nullopt},
    {"no arguments", Import({}), kCert, 2, "", "takes a type and one file", std::nullopt},
    {"no file", Import({"5"}), kCert, 2, "", "takes a type and one file", std::nullopt},
    {"extra argument", Import({"5", kFile, "more"}), kCert, 2, "", "takes a type and one file", std::nullopt},
    {"unknown option", Import({"5", kFile, "--user"}), kCert, 2, "", "unknown option '--user'", std::nullopt},
    {"--machine twice", Import({"5", kFile, "--machine", "--machine"}), kCert, 2, "", "--machine given twice",
     std::nullopt},
    {"type not a number", Import({"five", kFile}), kCert, 2, "", "the type 'five' is not a number", std::nullopt},
    {"type in hex", Import({"0x5", kFile}), kCert, 2, "", "the type '0x5' is not a number", std::nullopt},
    {"type with a blank", Import({"5 ", kFile}), kCert, 2, "", "is not a number", std::nullopt},
    {"type beyond 32 bits", Import({"4294967301", kFile}), kCert, 2, "", "is not a number", std::nullopt},
    {"type 1 is the installer's", Import({"1", kFile}), kCert, 2, "", "type 1 is not a personal type", std::nullopt},
    {"type 2 is the installer's", Import({"2", kFile}), kCert, 2, "", "type 2 is not a personal type", std::nullopt},
    {"type 9 is the installer's", Import({"9", kFile, "--machine"}), kCert, 2, "", "type 9 is not a personal type",
     std::nullopt},
    {"type +2 is still 2", Import({"+2", kFile}), kCert, 2, "", "is not a personal type", std::nullopt},
};

// A new FakeMachine per row keeps files, faults, store contents and call records from leaking
// between rows.
TEST(SupportTool, CommandLines) {
  ASSERT_EQ(kCertOf4096.size(), 4096u);
  ASSERT_EQ(kCertOf4097.size(), 4097u);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    FakeMachine m;
    m.files.AddDirectory("C:\\Support");
    if (row.file) m.files.AddFile(kFile, *row.file);
    if (row.setUp) row.setUp(m);
    std::string out, err;
    const int code = CertificateSupport::Run("C:\\Tools\\CertificateSupport.exe", row.args, out, err);
    EXPECT_EQ(code, row.exitCode);
    EXPECT_EQ(out, row.out);
    // An empty errHas demands empty standard error; otherwise it is a substring to find, and the
    // message must start with the program's base name and a colon.
    if (*row.errHas == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(row.errHas), std::string::npos) << err;
      EXPECT_EQ(err.rfind("CertificateSupport: ", 0), 0u) << "message without the program's name";
    }
    // The usage text comes with a usage error, and only then.
    EXPECT_EQ(err.find("usage: CertificateSupport import-personal <type> <file.der> [--machine]") !=
                  std::string::npos,
              row.exitCode == 2);
    // The file must not even be read on a usage error, so the arguments are checked before the
    // file is touched.
    if (row.exitCode == 2) {
      EXPECT_EQ(m.files.faults.Count(FileOp::ReadFileHead), 0u) << "a usage error read the file";
    }
    // Only rows that reach the store writer print a result line, successes and writer failures
    // alike; refused rows print nothing and must leave the fake stores with no recorded call.
    const bool reachedWriter = !row.out.empty();
    if (!reachedWriter) {
      EXPECT_TRUE(m.certs.faults.calls.empty()) << "a refused command line reached the stores";
    }
    // Probing other stores and both scopes catches an import that lands in the wrong place or in
    // two.
    const std::pair<std::uint32_t, const char16_t*> all[] = {
        {kSystemStoreCurrentUser, u"MY"}, {kSystemStoreLocalMachine, u"MY"}, {kSystemStoreCurrentUser, u"Root"},
        {kSystemStoreLocalMachine, u"Root"}, {kSystemStoreCurrentUser, u"CA"}, {kSystemStoreLocalMachine, u"CA"},
        {kSystemStoreCurrentUser, u"TrustedPublisher"}, {kSystemStoreLocalMachine, u"TrustedPublisher"}};
    for (const auto& [scope, name] : all) {
      const auto& stored = m.certs.Store(scope, name);
      // The u16string comparison compares the names' contents, not the literal pointers.
      const bool expected = row.stored && row.stored->scope == scope && std::u16string(row.stored->store) == name;
      // ASSERT ends the whole test on a wrong count, so stored[0] is read only when exactly one
      // copy exists; the message narrows the store name unit by unit.
      ASSERT_EQ(stored.size(), expected ? 1u : 0u) << (scope == kSystemStoreLocalMachine ? "machine " : "user ")
                                                   << std::string(name, name + std::char_traits<char16_t>::length(name));
      if (expected) {
        // The copy must hold the file's bytes, key provider information, an empty friendly name
        // and exactly the row's usages in order.
        EXPECT_EQ(stored[0].encoded, *row.file);
        EXPECT_TRUE(stored[0].hasKeyProvInfo);
        EXPECT_EQ(stored[0].friendlyName, u"");
        EXPECT_EQ(stored[0].usages, row.stored->usages);
      }
    }
    // Every context and store opened must be closed again, failure paths included.
    EXPECT_EQ(m.certs.openContexts(), 0);
    EXPECT_EQ(m.certs.openStores(), 0);
  }
}

// Two identical imports on one machine both succeed and leave one copy; the add call is checked by
// its second recorded argument, which the messages tie to add-new for "1" and to replace for "3".
TEST(SupportTool, AddsOnlyNewCopies) {
  // The tool never replaces: a second run with the same file leaves the one copy
  // and still answers success, as the store writer does for add-new.
  FakeMachine m;
  m.files.AddFile(kFile, kCert);
  for (int run = 0; run < 2; ++run) {
    std::string out, err;
    EXPECT_EQ(CertificateSupport::Run("certificate-support", Import({"4", kFile}), out, err), 0);
    EXPECT_EQ(out, "result: 0x00000000\n");
  }
  EXPECT_EQ(m.certs.Store(kSystemStoreCurrentUser, u"MY").size(), 1u);
  EXPECT_TRUE(m.certs.faults.Called(CertOp::AddCertificateContextToStore, "1")) << "not added with add-new";
  EXPECT_FALSE(m.certs.faults.Called(CertOp::AddCertificateContextToStore, "3")) << "added with replace";
}

TEST(SupportTool, HelpAndProgramName) {
  FakeMachine m;
  std::string out, err;
  EXPECT_EQ(CertificateSupport::Run("/opt/bin/certificate-support", {"--help"}, out, err), 0);
  EXPECT_EQ(out.rfind("usage: certificate-support import-personal <type> <file.der> [--machine]\n", 0), 0u);
  EXPECT_EQ(err, "");
  std::string out2, err2;
  EXPECT_EQ(CertificateSupport::Run("D:\\x\\CERTIFICATESUPPORT.EXE", {}, out2, err2), 2);
  EXPECT_EQ(err2.rfind("CERTIFICATESUPPORT: no verb given\n", 0), 0u) << err2;
}

// An empty file must log a refusal line, whose first field is 2, under the tool's trace category,
// between an entry line for ImportPersonal and an exit line reporting 0 msec.
TEST(SupportTool, TracesTheVerbAndARefusedFile) {
  FakeMachine m;
  m.files.AddFile(kFile, std::vector<std::uint8_t>{});
  std::string out, err;
  EXPECT_EQ(CertificateSupport::Run("CertificateSupport", Import({"5", kFile}), out, err), 1);
  const auto lines = m.trace.lines();
  const testsupport::TraceLine refused{2, "WeXo.Cert.Support", "import-personal: Datei <C:\\Support\\cert.der> ist leer"};
  EXPECT_NE(std::find(lines.begin(), lines.end(), refused), lines.end());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().text, "---> Beginn: CertificateSupport::ImportPersonal (1) CertificateSupport\\SupportTool");
  EXPECT_EQ(m.trace.texts().back(), "<--- Ende: CertificateSupport::ImportPersonal (0 msec)");
}

}  // namespace
