/*
 * Tests how the trace entry points (TraceShouldTrace, TraceShouldTraceCategory, TraceWrite and
 * MethodTrace) find, check and bind the external trace library. The binding is tried once, on
 * first use: the registered program directory comes before the program's own folder, and a library
 * missing an export is refused. An elevated process takes a library from outside the registered
 * directory only if it has the program's signer and can be held until its init has run. Fake
 * exports record their calls in g_calls; the fixture scripts a FakeMachine and resets both
 * singletons so each case starts a fresh attempt.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ConfigDb.h"
#include "FakeMachine.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace {

using testsupport::FakeMachine;
using testsupport::FakeModules;

// A stand-in for the installed trace library: its entry points record their calls.
struct LibraryCalls {
  int inits = 0;
  int dones = 0;
  std::vector<std::string> written;
  // Set by the fake init to whether the library file was still held at the moment the library's
  // own code first ran.
  bool heldAtInit = false;
};
// Global because the exports are plain function pointers with no context argument; SetUp and each
// signed case reset it.
LibraryCalls g_calls;
// Whether the library's file is held against changes when its code first runs.
std::function<bool()> g_libraryHeld;

void ExpInitTraceSystem() {
  ++g_calls.inits;
  g_calls.heldAtInit = g_libraryHeld && g_libraryHeld();
}
// Both level queries answer yes up to level 8, so any level-2 query succeeds once the library is
// bound.
int ExpShouldTrace(int level) { return level <= 8; }
int ExpShouldTraceCategory(int level, const char*) { return level <= 8; }
// Records each write as "category|text", with the text already formatted and narrowed.
void ExpWrite(int, const char* category, const char* text) { g_calls.written.push_back(std::string(category) + "|" + text); }
void ExpDoneTraceSystem() { ++g_calls.dones; }
// One shared no-op for every export the tests never call; it is there so the binding finds a
// complete export table.
void Unused() {}

// Builds the exports a loaded library reports; naming one in without removes just that export.
std::map<std::string, void*> Exports(const char* without = nullptr) {
  std::map<std::string, void*> exports;
  for (const char* name :
       {"ExpWriteEntry", "ExpDump", "ExpDumpEntry", "ExpConfigureTrace", "ExpIsTracingEnabled", "ExpSetTracingEnabled",
        "ExpSetAppTracingLevel", "ExpGetAppTracingLevel", "ExpSetLevel", "ExpGetLevel", "ExpListenerExists",
        "ExpAddListener", "ExpAddConsoleListener", "ExpAddTextfileListener", "ExpRemoveListenerCategory",
        "ExpRemoveListener", "ExpRemoveCategory", "ExpRemoveAllCategories"})
    exports[name] = reinterpret_cast<void*>(&Unused);
  exports["ExpInitTraceSystem"] = reinterpret_cast<void*>(&ExpInitTraceSystem);
  exports["ExpShouldTrace"] = reinterpret_cast<void*>(&ExpShouldTrace);
  exports["ExpShouldTraceCategory"] = reinterpret_cast<void*>(&ExpShouldTraceCategory);
  exports["ExpWrite"] = reinterpret_cast<void*>(&ExpWrite);
  exports["ExpDoneTraceSystem"] = reinterpret_cast<void*>(&ExpDoneTraceSystem);
  if (without) exports.erase(without);
  return exports;
}

class TraceBinding : public ::testing::Test {
 protected:
  // Resets the binding and the config store first, so no earlier test's bound or refused library
  // carries over.
  void SetUp() override {
    g_calls = LibraryCalls();
    configdb::ResetForTests();
    tracebinding::ResetForTests();
    m.modules.executablePath = "C:\\Paket\\CertificateInstaller.exe";
    m.files.AddDirectory("C:\\Paket");
    m.files.AddFile(m.modules.executablePath, "MZ program");
    m.token.elevated = 0;  // a limited process binds whatever it finds; the elevated rule has its own table
  }
  void TearDown() override {
    tracebinding::ResetForTests();
    configdb::ResetForTests();
  }
  // Places the library file and registers what loading it gives.
  void Install(const std::string& path, const char* without = nullptr) {
    m.files.AddFile(path, "MZ");
    m.modules.AddLibrary(path, Exports(without));
  }
  // Counts the LoadLibrary calls that the fake modules recorded.
  int LoadAttempts() const { return static_cast<int>(m.modules.faults.Count(FakeModules::Op::LoadLibrary)); }

  FakeMachine m{false};
};

TEST_F(TraceBinding, NoLibraryAnywhereMeansTracingIsOffForGood) {
  EXPECT_FALSE(TraceShouldTrace(1));
  // The first query runs the single search; the count of file accesses taken here must not grow,
  // so a failed search is remembered instead of repeated.
  const auto accessesAfterFirst = m.files.faults.calls.size();
  EXPECT_FALSE(TraceShouldTraceCategory(1, "Cat"));
  TraceWrite(1, u"Cat", u"x");
  EXPECT_EQ(m.files.faults.calls.size(), accessesAfterFirst) << "no second search";
  Install("C:\\Paket\\TkUmTraceSystem001.dll");
  EXPECT_FALSE(TraceShouldTrace(1)) << "installed after the first attempt: never used by this process";
  EXPECT_EQ(LoadAttempts(), 0);
}

TEST_F(TraceBinding, LibraryBesideTheProgramIsFoundStartedOnceAndWrittenTo) {
  Install("C:\\Paket\\TkUmTraceSystem001.dll");
  {
    MethodTrace trace(8, u"WeXo.Cert.Export", u"F", u"file", 1, u"");
    TraceWrite(2, u"WeXo.Cert.Export", u"Pfad <%S> ist nicht erreichbar!", "C:\\x");
  }
  // The entry line, the formatted write and the exit line share one init; the narrow argument
  // "C:\\x" replaces %S in the wide format.
  EXPECT_EQ(g_calls.inits, 1);
  const std::vector<std::string> expected = {"WeXo.Cert.Export|---> Beginn: F (1) file",
                                             "WeXo.Cert.Export|Pfad <C:\\x> ist nicht erreichbar!",
                                             "WeXo.Cert.Export|<--- Ende: F (0 msec)"};
  EXPECT_EQ(g_calls.written, expected);
  EXPECT_EQ(g_calls.dones, 0) << "the library is never shut down";
}

TEST_F(TraceBinding, RegisteredProgramDirectoryComesFirst) {
  m.registry.SetString("SOFTWARE\\TOVAK WeXo Compact", "ProgKey", "C:\\TOVAK\\Prog");
  m.files.AddDirectory("C:\\TOVAK\\Prog");
  Install("C:\\TOVAK\\Prog\\TkUmTraceSystem001.dll");
  Install("C:\\Paket\\TkUmTraceSystem001.dll");
  EXPECT_TRUE(TraceShouldTrace(2));
  // Only one load: the directory named by ProgKey is tried first and its library is taken, so the
  // copy beside the program is never loaded.
  EXPECT_EQ(LoadAttempts(), 1);
  EXPECT_TRUE(m.modules.faults.Called(FakeModules::Op::LoadLibrary, "C:\\TOVAK\\Prog\\TkUmTraceSystem001.dll"));
}

TEST_F(TraceBinding, LibraryLackingOneExportIsNeverUsed) {
  Install("C:\\Paket\\TkUmTraceSystem001.dll", "ExpRemoveAllCategories");
  EXPECT_FALSE(TraceShouldTrace(1));
  TraceWrite(1, u"Cat", u"x");
  EXPECT_EQ(g_calls.inits, 0);
  EXPECT_TRUE(g_calls.written.empty());
  // The library is loaded once, but the missing export makes the binding fail before init, so
  // nothing ever reaches it.
  EXPECT_EQ(LoadAttempts(), 1);
}

// Which library an elevated process may bind. The registered program directory is
// trusted; a library found anywhere else (beside the program, as in a download
// folder) needs an intact signature by the program's own signer.
struct SignedCase {
  const char* name;
  bool elevated;
  bool registered;      // the library lies in the folder ProgKey names
  const char* program;  // signer of the program: "" unsigned
  const char* library;  // signer of the library: "" unsigned
  bool tampered;        // the library changed after signing
  bool loaded;
};

// A limited process binds whatever it finds. An elevated one binds from the registered directory
// whatever the signature. Elsewhere it needs a signed program, the same signer on the library and
// an unchanged file.
const SignedCase kSignedCases[] = {
    {"LimitedUnsignedBeside", false, false, "vendor", "", false, true},
    {"LimitedOtherSignerBeside", false, false, "vendor", "other", false, true},
    {"LimitedTamperedBeside", false, false, "vendor", "vendor", true, true},
    {"LimitedSameSignerBeside", false, false, "vendor", "vendor", false, true},
    {"LimitedUnsignedRegistered", false, true, "vendor", "", false, true},
    {"ElevatedUnsignedBeside", true, false, "vendor", "", false, false},
    {"ElevatedOtherSignerBeside", true, false, "vendor", "other", false, false},
    {"ElevatedTamperedBeside", true, false, "vendor", "vendor", true, false},
    {"ElevatedSameSignerBeside", true, false, "vendor", "vendor", false, true},
    {"ElevatedUnsignedProgramUnsignedBeside", true, false, "", "", false, false},
    {"ElevatedUnsignedProgramSignedBeside", true, false, "", "vendor", false, false},
    {"ElevatedUnsignedRegistered", true, true, "vendor", "", false, true},
    {"ElevatedOtherSignerRegistered", true, true, "vendor", "other", false, true},
    {"ElevatedTamperedRegistered", true, true, "", "vendor", true, true},
};

TEST_F(TraceBinding, ElevatedProcessTakesALibraryOutsideTheProgramDirectoryOnlyFromTheProgramsSigner) {
  for (const SignedCase& c : kSignedCases) {
    SCOPED_TRACE(c.name);
    tracebinding::ResetForTests();
    configdb::ResetForTests();
    g_calls = LibraryCalls();
    FakeMachine machine{false};
    machine.modules.executablePath = "C:\\Paket\\CertificateInstaller.exe";
    machine.files.AddDirectory("C:\\Paket");
    machine.files.AddFile(machine.modules.executablePath, "MZ program");
    machine.token.elevated = c.elevated ? 1 : 0;
    std::string library = "C:\\Paket\\TkUmTraceSystem001.dll";
    if (c.registered) {
      machine.registry.SetString("SOFTWARE\\TOVAK WeXo Compact", "ProgKey", "C:\\TOVAK\\Prog");
      machine.files.AddDirectory("C:\\TOVAK\\Prog");
      library = "C:\\TOVAK\\Prog\\TkUmTraceSystem001.dll";
    }
    machine.files.AddFile(library, "MZ library");
    machine.modules.AddLibrary(library, Exports());
    // Signs only when the signer name is non-empty; otherwise the file stays unsigned.
    if (*c.program) machine.signatures.Sign(machine.modules.executablePath, c.program);
    if (*c.library) machine.signatures.Sign(library, c.library);
    // Rewriting the file after it was signed changes its content, which is what the tampered cases
    // rely on.
    if (c.tampered) machine.files.AddFile(library, "MZ library, one byte more");

    // Called by the fake init to record the hold at that moment; it captures machine by reference,
    // so it is cleared right after the query, before machine goes out of scope.
    g_libraryHeld = [&machine, library] { return machine.signatures.Held(library); };
    EXPECT_EQ(TraceShouldTrace(2), c.loaded);
    g_libraryHeld = nullptr;
    TraceWrite(2, u"Cat", u"line");
    // Where the signature decides, the file is held from before the check until
    // the library's code has run, and let go afterwards.
    EXPECT_EQ(g_calls.heldAtInit, c.loaded && c.elevated && !c.registered);
    // In every case the hold has been released by the time the query returns.
    EXPECT_FALSE(machine.signatures.Held(library));
    EXPECT_EQ(machine.modules.faults.Count(FakeModules::Op::LoadLibrary), c.loaded ? 1u : 0u)
        << "a refused library is never loaded";
    EXPECT_EQ(g_calls.inits, c.loaded ? 1 : 0);
    EXPECT_EQ(g_calls.written, c.loaded ? std::vector<std::string>{"Cat|line"} : std::vector<std::string>{});
  }
}

// A token that cannot be read is no proof of a limited process.
TEST_F(TraceBinding, UnreadableTokenCountsAsElevated) {
  m.token.elevated = 0;
  Install("C:\\Paket\\TkUmTraceSystem001.dll");
  for (auto op : {testsupport::FakeProcessToken::Op::OpenProcessToken, testsupport::FakeProcessToken::Op::GetTokenElevation}) {
    SCOPED_TRACE(OpName(op));
    tracebinding::ResetForTests();
    // Each token operation fails once; either failure alone must block loading, even though the
    // token itself says limited.
    m.token.faults.Fail(op, platform::err::kAccessDenied, 1);
    EXPECT_FALSE(TraceShouldTrace(2));
    EXPECT_EQ(LoadAttempts(), 0);
  }
  tracebinding::ResetForTests();
  EXPECT_TRUE(TraceShouldTrace(2)) << "readable and limited: bound as before";
}

// The signature of what is found is checked once, like the search, and a failure to
// read it is a refusal.
TEST_F(TraceBinding, SignerThatCannotBeReadIsARefusal) {
  m.token.elevated = 1;
  Install("C:\\Paket\\TkUmTraceSystem001.dll");
  m.signatures.Sign(m.modules.executablePath, "vendor");
  m.signatures.Sign("C:\\Paket\\TkUmTraceSystem001.dll", "vendor");
  m.signatures.faults.Fail(testsupport::FakeSignatures::Op::GetFileSigner, "C:\\Paket\\TkUmTraceSystem001.dll",
                           platform::err::kNotEnoughMemory, 1);
  EXPECT_FALSE(TraceShouldTrace(2));
  EXPECT_FALSE(TraceShouldTrace(2));
  // Two signer reads in total, the program's and the library's; the second query reads nothing
  // because the refusal from the first attempt is kept.
  EXPECT_EQ(m.signatures.faults.Count(testsupport::FakeSignatures::Op::GetFileSigner), 2u) << "program and library, once";
  EXPECT_EQ(LoadAttempts(), 0);
}

// A library that cannot be held (someone has it open for writing) is not taken.
TEST_F(TraceBinding, LibraryThatCannotBeHeldIsARefusal) {
  m.token.elevated = 1;
  Install("C:\\Paket\\TkUmTraceSystem001.dll");
  m.signatures.Sign(m.modules.executablePath, "vendor");
  m.signatures.Sign("C:\\Paket\\TkUmTraceSystem001.dll", "vendor");
  m.signatures.faults.Fail(testsupport::FakeSignatures::Op::HoldFile, platform::err::kSharingViolation, 1);
  EXPECT_FALSE(TraceShouldTrace(2));
  // No signer is read, so the hold is taken before the signer check, and a failed hold ends the
  // attempt without loading.
  EXPECT_EQ(m.signatures.faults.Count(testsupport::FakeSignatures::Op::GetFileSigner), 0u);
  EXPECT_EQ(LoadAttempts(), 0);
}

}  // namespace
