// The support tool's card-environment report against fake machines: the Calais
// catalogue in the registry (64-bit view), the card-service component in the
// 32-bit view with its DLL on disk, and scripted card readers. One row per
// machine, checked for the whole report, standard error and exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ConfigDb.h"
#include "FakeMachine.h"
#include "SupportTool.h"
#include "ZAMO_HelperLib.h"
#include "ZAMO_Kwpl.h"
#include "platform/SmartCards.h"

namespace {

using testsupport::FakeMachine;
using Bytes = std::vector<std::uint8_t>;
using ScOp = testsupport::FakeSmartCards::Op;
using RegOp = testsupport::FakeRegistry::Op;

constexpr char kCalais[] = "SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\";
constexpr char kMsKsp[] = "Microsoft Smart Card Key Storage Provider";
constexpr char kMsCsp[] = "Microsoft Base Smart Card Crypto Provider";
// The card-service component as the 32-bit view shows it on a 64-bit machine.
constexpr char kKwplVersion[] = "SOFTWARE\\Wow6432Node\\ZOVIZeD\\Components\\Z3310706\\Versions\\1.0";
constexpr char kKwplDir[] = "C:\\Programme\\TOVAK\\KWPL\\";

constexpr char16_t kMakerReader[] = u"TOVAK Virtueller Kartenleser 0";
constexpr char16_t kOtherReader[] = u"Muster Kartenleser 0";
const Bytes kIdentifier = {0x79, 0x2A, 0x20, 0xF7, 0x41, 0x05, 0x70, 0x49,
                           0xA8, 0xF8, 0x04, 0xB5, 0xBE, 0xDD, 0xAD, 0x64};
const Bytes kMakerAtr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                         0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};
const Bytes kOtherAtr = {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80};

struct Machine : FakeMachine {
  Machine() {
    // The tool keeps static state across runs, so each row starts by resetting the configuration,
    // the component lookup, the helper's trace category and the helper's initialised flag.
    configdb::ResetForTests();
    ZAMO_Helper::ResetKwplForTests();
    ZAMO_Helper::ResetHelperTraceCategoryForTests();
    // Cleared so that each row's check that the run sets it to 1 proves something.
    ZAMO_Helper::VhInitialized = 0;
    // Keeps the registry views apart, so the component is found only under its Wow6432Node path in
    // kKwplVersion.
    registry.separateViews = true;
  }
  // Runs at the end of every loop iteration in Reports, so a row that leaks a registry key, a
  // context or a card connection fails on its own row.
  ~Machine() {
    EXPECT_EQ(registry.openKeys(), 0) << "a registry key was left open";
    EXPECT_EQ(smartCards.openContexts(), 0) << "a smart-card context was left open";
    EXPECT_EQ(smartCards.openHandles(), 0) << "a card connection was left open";
  }

  // Empty arguments leave the matching value out. For example, the Vuvid row passes "" for csp,
  // and the report shows an empty csp line.
  void Card(const std::string& name, const std::string& module, const std::string& ksp, const std::string& csp) {
    const std::string key = kCalais + name;
    registry.AddKey(key);
    if (!module.empty()) registry.SetString(key, "80000001", module);
    if (!ksp.empty()) registry.SetString(key, "Smart Card Key Storage Provider", ksp);
    if (!csp.empty()) registry.SetString(key, "Crypto Provider", csp);
  }
  // Both values are binary. The Kanzlei row's four-byte ATR with an all-FF mask equals the first
  // four bytes of kMakerAtr, which the row's title calls a match.
  void Atr(const std::string& name, Bytes atr, Bytes mask) {
    registry.SetValue(kCalais + name, "ATR", platform::reg::kTypeBinary, std::move(atr));
    registry.SetValue(kCalais + name, "ATRMask", platform::reg::kTypeBinary, std::move(mask));
  }
  // Component Z3310706 installed, its 32-bit and 64-bit DLLs named (and on disk).
  void Kwpl(bool dllsOnDisk) {
    registry.SetString(kKwplVersion, "CompVersion", "1.0.3");
    registry.SetDword(kKwplVersion, "BuildNumber", 17);
    const std::string dirs = std::string(kKwplVersion) + "\\ProtectedDirectories";
    registry.SetString(dirs, "FixedProgDir", "C:\\Programme\\TOVAK");
    registry.SetString(dirs, "ProgDir", "KWPL");
    registry.SetString(std::string(kKwplVersion) + "\\Settings", "WtsTPSCAPIName", "tpscapi.dll");
    registry.SetString(std::string(kKwplVersion) + "\\Settings", "WtsTPSCAPIName64", "tpscapi64.dll");
    files.AddDirectory(kKwplDir);
    if (!dllsOnDisk) return;
    files.AddFile(std::string(kKwplDir) + "tpscapi.dll", "MZ");
    files.AddFile(std::string(kKwplDir) + "tpscapi64.dll", "MZ");
  }
  testsupport::FakeSmartCards::Reader& MakerReader() {
    auto& reader = smartCards.AddReaderWithCard(kMakerReader, kMakerAtr);
    // The reader answers this attribute with kIdentifier, and the report shows that as
    // "reader-zamo: 1". The reader named "...Kartenleser 1" lacks it and shows 0.
    reader.attributes[0x0007AA04] = kIdentifier;
    return reader;
  }
};

// What a machine without any card environment reports, up to the readers.
const std::string kNothing =
    "provider: 0 undefined\n"
    "mutation: 0 undefined\n"
    "ksp:\n"
    "csp:\n"
    "kwpl: 1\n";

struct Row {
  const char* name;
  std::function<void(Machine&)> setUp;
  std::string out;
  // Compared with the whole of standard error, not searched in it.
  const char* errHas;  // "" when standard error must stay empty
};

// Only readers named like the maker's with a trailing number get reader-atr and reader-zamo lines.
// "Muster Kartenleser 0" and the suffix-less maker name get just the reader line.
const Row kRows[] = {
    {"nothing at all: no Calais entry, no component, no reader", [](Machine&) {}, kNothing, ""},
    {"the Vuvid card served by the Microsoft key storage provider",
     [](Machine& m) { m.Card("TOVAK Chipkarte Vuvid", "msclmd.dll", kMsKsp, ""); },
     "provider: 3 Microsoft CNG mit Minitreiber\n"
     "mutation: 1 normal\n"
     "ksp: Microsoft Smart Card Key Storage Provider\n"
     "csp:\n"
     "kwpl: 1\n",
     ""},
    {"the maker's CSP with the maker's minidriver; names in the ANSI code page",
     [](Machine& m) {
       m.Card("TOVAK Chipkarte Vuvid", "C:\\Windows\\System32\\truvkascmt.dll", "Kartenschl\xFCssel KSP", "Tovak CSP");
     },
     "provider: 2 Tovak CSP\n"
     "mutation: 2 wdk\n"
     "ksp: Kartenschl\xFCssel KSP\n"
     "csp: Tovak CSP\n"
     "kwpl: 1\n",
     ""},
    {"component active: its DLL, and every TOVAK card of Calais counts",
     [](Machine& m) {
       m.Kwpl(true);
       m.Card("TOVAK Chipkarte Vuvid Kanzlei", "msclmd.dll", kMsKsp, kMsCsp);
     },
     "provider: 5 Microsoft CSP und CNG mit Minitreiber\n"
     "mutation: 1 normal\n"
     "ksp: Microsoft Smart Card Key Storage Provider\n"
     "csp: Microsoft Base Smart Card Crypto Provider\n"
     "kwpl: 4 C:\\Programme\\TOVAK\\KWPL\\tpscapi.dll\n",
     ""},
    {"component installed without a DLL: its state alone",
     [](Machine& m) { m.Kwpl(false); },
     "provider: 0 undefined\n"
     "mutation: 0 undefined\n"
     "ksp:\n"
     "csp:\n"
     "kwpl: 3\n",
     ""},
    {"the maker's reader second, its card matching the Kanzlei card",
     [](Machine& m) {
       m.Card("TOVAK Chipkarte Vuvid Kanzlei", "msclmd.dll", kMsKsp, "");
       m.Atr("TOVAK Chipkarte Vuvid Kanzlei", {0x3B, 0x8F, 0x80, 0x01}, {0xFF, 0xFF, 0xFF, 0xFF});
       m.smartCards.AddReaderWithCard(kOtherReader, kOtherAtr);
       m.MakerReader();
     },
     "provider: 3 Microsoft CNG mit Minitreiber\n"
     "mutation: 1 normal\n"
     "ksp: Microsoft Smart Card Key Storage Provider\n"
     "csp:\n"
     "kwpl: 1\n"
     "reader: Muster Kartenleser 0\n"
     "reader: TOVAK Virtueller Kartenleser 0\n"
     "reader-atr: 3B8F8001804F0CA000000306030001000000006A\n"
     "reader-zamo: 1\n",
     ""},
    {"a reader named like the maker's that does not identify itself, and one without the suffix",
     [](Machine& m) {
       // Same name prefix but no identifying attribute: the ATR is read and reported and zamo is
       // 0. The name without the " 1" suffix gets no detail lines at all.
       m.smartCards.AddReaderWithCard(u"TOVAK Virtueller Kartenleser 1", kOtherAtr);
       m.smartCards.AddReaderWithCard(u"TOVAK Virtueller Kartenleser", kOtherAtr);
     },
     kNothing +
         "reader: TOVAK Virtueller Kartenleser 1\n"
         "reader-atr: 3B8180018080\n"
         "reader-zamo: 0\n"
         "reader: TOVAK Virtueller Kartenleser\n",
     ""},
    {"the maker's reader without a card: the reader answers, no ATR",
     [](Machine& m) { m.MakerReader().cardPresent = false; },
     kNothing +
         "reader: TOVAK Virtueller Kartenleser 0\n"
         "reader-atr:\n"
         "reader-zamo: 1\n",
     ""},
    {"the maker's reader cannot be reached: nothing known of it",
     [](Machine& m) {
       m.MakerReader();
       // With Connect failing, both detail lines stay empty, while a reader without a card still
       // shows zamo 1.
       m.smartCards.faults.Fail(ScOp::Connect, platform::err::kScardReaderUnavailable);
     },
     kNothing +
         "reader: TOVAK Virtueller Kartenleser 0\n"
         "reader-atr:\n"
         "reader-zamo:\n",
     ""},
    {"reader names outside ASCII",
     [](Machine& m) { m.smartCards.AddReader(u"Leseger\u00e4t \u20ac 0"); },
     kNothing + "reader: Leseger\xE4t \x80 0\n", ""},
    {"smart-card service not running: the report without readers, the reason on standard error",
     [](Machine& m) { m.smartCards.serviceRunning = false; }, kNothing,
     "CertificateSupport: cannot ask the smart-card service for its readers (error 0x8010001d)\n"},
};

TEST(CardEnvironment, Reports) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Machine m;
    row.setUp(m);
    std::string out, err;
    // The exit code is 0 in every row, including the row where the service is not running and the
    // reason goes to standard error.
    EXPECT_EQ(CertificateSupport::Run("C:\\Tools\\CertificateSupport.exe", {"card-environment"}, out, err), 0);
    EXPECT_EQ(out, row.out);
    EXPECT_EQ(err, row.errHas);
    EXPECT_EQ(ZAMO_Helper::VhInitialized, 1) << "the helper was not initialised";
  }
}

// A helper the store writer has initialised already is not initialised again.
TEST(CardEnvironment, KeepsAnInitialisedHelper) {
  Machine m;
  // Set as if the store writer had already initialised the helper, so that the run must take this
  // flag and skip initialisation.
  ZAMO_Helper::VhInitialized = 1;
  std::string out, err;
  EXPECT_EQ(CertificateSupport::Run("certificate-support", {"card-environment"}, out, err), 0);
  EXPECT_EQ(out, kNothing);
  const std::vector<std::string> texts = m.trace.texts();
  for (const auto& line : texts) EXPECT_EQ(line.find("VH_Initialize"), std::string::npos) << line;
  ASSERT_FALSE(texts.empty());
  // The very first trace line is the verb's entry, so nothing was traced before CardEnvironment
  // began.
  EXPECT_EQ(texts.front(), "---> Beginn: CertificateSupport::CardEnvironment (2) CertificateSupport\\SupportTool");
}

TEST(CardEnvironment, UsageErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"card-environment", "extra"}, {"card-environment", "--machine"}, {"card-environment", ""}}) {
    SCOPED_TRACE(args[1]);
    Machine m;
    std::string out, err;
    // Exit code 2 marks a usage error. The reason comes first on standard error and the usage text
    // follows.
    EXPECT_EQ(CertificateSupport::Run("CertificateSupport", args, out, err), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("CertificateSupport: card-environment takes no arguments\n", 0), 0u) << err;
    EXPECT_NE(err.find("usage: CertificateSupport import-personal <type> <file.der> [--machine]\n"
                       "       CertificateSupport card-environment\n"),
              std::string::npos)
        << err;
    // The argument check runs before the tool asks the service for readers, opens a Calais key or
    // initialises the helper.
    EXPECT_TRUE(m.smartCards.faults.calls.empty()) << "a usage error asked the smart-card service";
    EXPECT_EQ(m.registry.faults.Count(RegOp::OpenLocalMachineKeyW), 0u) << "a usage error read Calais";
    EXPECT_EQ(ZAMO_Helper::VhInitialized, 0);
  }
}

}  // namespace
