// The card-service component's state as the helper reads it from a fake machine:
// the registry in its 32-bit view (the 64-bit view holding other keys), the DLL
// files on disk, the terminal-server facts and the processor architecture.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ConfigDb.h"
#include "FakeMachine.h"
#include "ZAMO_HelperLib.h"
#include "ZAMO_Kwpl.h"

namespace {

using testsupport::FakeMachine;
using testsupport::TraceLine;
using ZAMO_Helper::VH_GetKwplInfo;

// Trace category the helper writes under; Messages() keeps only this category, and
// MethodTraceLines requires every enter and leave line to carry it.
constexpr char kCategory[] = "ZAMO.Help.Lib";
// Where the component registers itself when seen from the 32-bit view.
constexpr char kVersionKey[] = "SOFTWARE\\Wow6432Node\\ZOVIZeD\\Components\\Z3310706\\Versions\\1.0";
// Dll() writes every DLL value here. The "Settings key only in the 64-bit view" case leaves this
// key absent on purpose, so the helper must report the key as missing.
constexpr char kSettings[] = "SOFTWARE\\Wow6432Node\\ZOVIZeD\\Components\\Z3310706\\Versions\\1.0\\Settings";
// The same key in the 64-bit view, where the helper must not look.
constexpr char kSettings64View[] = "SOFTWARE\\ZOVIZeD\\Components\\Z3310706\\Versions\\1.0\\Settings";
// The program directory the helper is expected to assemble from Install()'s FixedProgDir and
// ProgDir values, with a trailing backslash. A bare value such as "tpscapi.dll" is therefore
// expected back as kProgDir + "tpscapi.dll".
constexpr char kProgDir[] = "C:\\Programme\\TOVAK\\KWPL\\";

// Each message starts with the qualified name of the function that wrote it. Line() glues one of
// these prefixes to the message text.
constexpr char kInfo[] = "ZAMO_Helper::VH_GetKwplInfo::";
constexpr char kOneDll[] = "ZAMO_Helper::_GetKWPLInfoForOneDll::";
constexpr char kAllowed[] = "ZAMO_Helper::VH_IsKwplAllowed::";

// Builds the raw bytes of a string value, with its terminating zero. The REG_EXPAND_SZ case can
// then differ from a normal string value only in its type.
std::vector<std::uint8_t> Bytes(const std::string& text) {
  std::vector<std::uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// Each case gets a fresh Machine. The constructor clears the process-wide state (config database,
// the helper's KWPL cache and its trace category), so a program directory cached by an earlier
// case cannot leak into a later one.
struct Machine : FakeMachine {
  Machine() {
    configdb::ResetForTests();
    ZAMO_Helper::ResetKwplForTests();
    ZAMO_Helper::ResetHelperTraceCategoryForTests();
    // Keeps the two registry views apart, so a value written under kSettings64View cannot be seen
    // through kSettings.
    registry.separateViews = true;
    // Intel counts as a 32-bit system (see NativeSystem64Bit). By default only WtsTPSCAPIName is
    // read; a case must change this field to make the helper read WtsTPSCAPIName64 as well.
    facts.nativeArchitecture = platform::arch::kIntel;
  }
  // Component Z3310706 1.0.3 build 17, its program directory on disk.
  void Install() {
    registry.SetString(kVersionKey, "CompVersion", "1.0.3");
    registry.SetDword(kVersionKey, "BuildNumber", 17);
    // The directory is split across two values. The helper has to join them: "C:\Programme\TOVAK"
    // plus "KWPL" must come out as kProgDir.
    registry.SetString(std::string(kVersionKey) + "\\ProtectedDirectories", "FixedProgDir", "C:\\Programme\\TOVAK");
    registry.SetString(std::string(kVersionKey) + "\\ProtectedDirectories", "ProgDir", "KWPL");
    // The joined directory is also created on disk.
    files.AddDirectory(kProgDir);
  }
  // Writes a DLL value and optionally creates its file. A value without a backslash is resolved
  // inside kProgDir and any other value is used as a full path, so "tpscapi.dll" lands at kProgDir
  // + "tpscapi.dll" and a UNC path stays as it is. The "MZ" content only marks the file as
  // present.
  void Dll(const std::string& valueName, const std::string& value, bool fileExists) {
    registry.SetString(kSettings, valueName, value);
    if (fileExists) files.AddFile(value.find('\\') == std::string::npos ? kProgDir + value : value, "MZ");
  }
  // The helper's own messages (its method trace lines left out), in order.
  std::vector<TraceLine> Messages() const {
    // Keeps the helper's category in order, minus the "---> "/"<--- " enter and leave lines.
    // rfind(prefix, 0) == 0 is a starts-with test.
    std::vector<TraceLine> out;
    for (const TraceLine& line : trace.lines()) {
      if (line.category != kCategory) continue;
      if (line.text.rfind("---> ", 0) == 0 || line.text.rfind("<--- ", 0) == 0) continue;
      out.push_back(line);
    }
    return out;
  }
};

std::string Line(const char* function, const std::string& text) { return function + text; }

// One scenario: the setup, then the state, DLL path and version VH_GetKwplInfo must deliver, and
// the exact list of messages with their levels.
struct Case {
  const char* name;
  std::function<void(Machine&)> setup;
  KwplState state;
  std::string dllPath;
  std::string version;
  std::vector<TraceLine> messages;
};

// Builds an expected trace line at the given level, with the category fixed to the helper's.
TraceLine L(int level, const std::string& text) { return TraceLine{level, kCategory, text}; }

const std::string kVersionLine = Line(kInfo, "KWPL ist mit Version <1.0.3.17> installiert");
// Compared as an exact string, so the spacing in this text must match the helper's output as it
// stands.
const std::string kAllowedLine = Line(kAllowed, "KWPL wird  unterstuetzt");

TEST(KwplInfo, StatesFromRegistryFilesAndSession) {
  const std::string bare = std::string(kProgDir) + "tpscapi.dll";
  const std::string unc = "\\\\fileserver\\kwpl\\tpscapi.dll";
  const std::vector<Case> cases = {
      {"component not installed", [](Machine&) {}, KwplStateNotInstalled, "", "",
       {L(16, Line(kInfo, "KWPL ist nicht installiert"))}},
      {"remote session on a terminal server",
       [](Machine& m) {
         m.Install();
         m.Dll("WtsTPSCAPIName", "tpscapi.dll", true);
         // The terminal suite alone does not block the component. Only together with the
         // remote-session metric set to 1 does the state become NotAllowed, and then no version or
         // DLL message follows. The next case drops the metric and gets Active.
         m.facts.suites = platform::suite::kTerminal;
         m.facts.metrics[platform::metrics::kRemoteSession] = 1;
       },
       KwplStateNotAllowed, "", "", {L(8, Line(kAllowed, "KWPL wird NICHT unterstuetzt"))}},
      {"terminal server, local session",
       [](Machine& m) {
         m.Install();
         m.Dll("WtsTPSCAPIName", "tpscapi.dll", true);
         m.facts.suites = platform::suite::kTerminal;
       },
       KwplStateActive, bare, "1.0.3.17",
       {L(8, kAllowedLine), L(16, kVersionLine), L(8, Line(kOneDll, "KWPL ist AKTIV mit Dll <" + bare + ">")),
        L(8, Line(kInfo, "KWPL ist f\xFCr ScSubsystem AKTIV mit Dll <" + bare + ">"))}},
      {"bare file name in the program directory, 32-bit system",
       [](Machine& m) {
         m.Install();
         m.Dll("WtsTPSCAPIName", "tpscapi.dll", true);
       },
       KwplStateActive, bare, "1.0.3.17",
       {L(8, kAllowedLine), L(16, kVersionLine), L(8, Line(kOneDll, "KWPL ist AKTIV mit Dll <" + bare + ">")),
        L(8, Line(kInfo, "KWPL ist f\xFCr ScSubsystem AKTIV mit Dll <" + bare + ">"))}},
      {"bare file name missing on disk",
       [](Machine& m) {
         m.Install();
         // The value is present but the file is not. The state drops to Installed and the version
         // is still delivered, but the path comes back empty, with a level-4 message naming the
         // resolved full path.
         m.Dll("WtsTPSCAPIName", "tpscapi.dll", false);
       },
       KwplStateInstalled, "", "1.0.3.17",
       {L(8, kAllowedLine), L(16, kVersionLine), L(4, Line(kOneDll, "KWPL Dll <" + bare + "> ist nicht vorhanden!"))}},
      {"UNC path is taken as it is, without a program directory",
       [unc](Machine& m) {
         // No ProtectedDirectories values, so there is no program directory. The full UNC path
         // needs none and still yields Active. With a bare name, OneDllResults shows the same
         // setup returning 0.
         m.registry.SetString(kVersionKey, "CompVersion", "1.0.3");
         m.registry.SetDword(kVersionKey, "BuildNumber", 17);
         m.Dll("WtsTPSCAPIName", unc, true);
       },
       KwplStateActive, unc, "1.0.3.17",
       {L(8, kAllowedLine), L(16, kVersionLine), L(8, Line(kOneDll, "KWPL ist AKTIV mit Dll <" + unc + ">")),
        L(8, Line(kInfo, "KWPL ist f\xFCr ScSubsystem AKTIV mit Dll <" + unc + ">"))}},
      {"REG_EXPAND_SZ",
       [](Machine& m) {
         m.Install();
         // The file exists, but the value's type is REG_EXPAND_SZ, which the helper rejects. The
         // level-2 message names the type as the number 2 and the state stays Installed.
         m.registry.SetValue(kSettings, "WtsTPSCAPIName", platform::reg::kTypeExpandSz, Bytes("tpscapi.dll"));
         m.files.AddFile(std::string(kProgDir) + "tpscapi.dll", "MZ");
       },
       KwplStateInstalled, "", "1.0.3.17",
       {L(8, kAllowedLine), L(16, kVersionLine),
        L(2, Line(kOneDll, "KWPL Eintrag <WtsTPSCAPIName> ist in Registry mit falschem Typen <2> hinterlegt!"))}},
      {"empty 32-bit value",
       [](Machine& m) {
         m.Install();
         // An empty string is not treated as missing: it gets its own level-8 "LEER" message, and
         // the state is Installed.
         m.Dll("WtsTPSCAPIName", "", false);
       },
       KwplStateInstalled, "", "1.0.3.17",
       {L(8, kAllowedLine), L(16, kVersionLine),
        L(8, Line(kOneDll, "KWPL Eintrag <WtsTPSCAPIName> ist in Registry vorhanden, aber LEER!"))}},
      {"Settings key only in the 64-bit view",
       [](Machine& m) {
         m.Install();
         // The value exists only under the 64-bit path, so the 32-bit lookup of the Settings key
         // fails even though the DLL is on disk.
         m.registry.SetString(kSettings64View, "WtsTPSCAPIName", "tpscapi.dll");
         m.files.AddFile(std::string(kProgDir) + "tpscapi.dll", "MZ");
       },
       KwplStateInstalled, "", "1.0.3.17",
       {L(8, kAllowedLine), L(16, kVersionLine), L(2, Line(kOneDll, "KWPL CDB Schluessel ist nicht vorhanden"))}},
      {"64-bit system without the 64-bit value",
       [](Machine& m) {
         m.Install();
         m.Dll("WtsTPSCAPIName", "tpscapi.dll", true);
         // On a 64-bit system WtsTPSCAPIName64 is read after the 32-bit value. If it is absent,
         // that is logged at level 2 but the state stays Active. An empty value (next case) or a
         // missing file (the case after) drops the state to Installed.
         m.facts.nativeArchitecture = platform::arch::kAmd64;
       },
       KwplStateActive, bare, "1.0.3.17",
       {L(8, kAllowedLine), L(16, kVersionLine), L(8, Line(kOneDll, "KWPL ist AKTIV mit Dll <" + bare + ">")),
        L(2, Line(kOneDll, "KWPL Eintrag <WtsTPSCAPIName64> ist in Registry NICHT vorhanden!")),
        L(8, Line(kInfo, "KWPL ist f\xFCr ScSubsystem AKTIV mit Dll <" + bare + ">"))}},
      {"64-bit system with an empty 64-bit value",
       [](Machine& m) {
         m.Install();
         m.Dll("WtsTPSCAPIName", "tpscapi.dll", true);
         m.Dll("WtsTPSCAPIName64", "", false);
         m.facts.nativeArchitecture = platform::arch::kAmd64;
       },
       KwplStateInstalled, "", "1.0.3.17",
       {L(8, kAllowedLine), L(16, kVersionLine), L(8, Line(kOneDll, "KWPL ist AKTIV mit Dll <" + bare + ">")),
        L(8, Line(kOneDll, "KWPL Eintrag <WtsTPSCAPIName64> ist in Registry vorhanden, aber LEER!"))}},
      {"64-bit system, 64-bit DLL missing on disk",
       [](Machine& m) {
         m.Install();
         m.Dll("WtsTPSCAPIName", "tpscapi.dll", true);
         m.Dll("WtsTPSCAPIName64", "tpscapi64.dll", false);
         // IA-64 counts as 64-bit, like AMD64 and Alpha64.
         m.facts.nativeArchitecture = platform::arch::kIa64;
       },
       KwplStateInstalled, "", "1.0.3.17",
       {L(8, kAllowedLine), L(16, kVersionLine), L(8, Line(kOneDll, "KWPL ist AKTIV mit Dll <" + bare + ">")),
        L(4, Line(kOneDll, std::string("KWPL Dll <") + kProgDir + "tpscapi64.dll> ist nicht vorhanden!"))}},
      {"64-bit system with both DLLs: the 32-bit path is delivered",
       [](Machine& m) {
         m.Install();
         m.Dll("WtsTPSCAPIName", "tpscapi.dll", true);
         // A full path for the 64-bit DLL. Both DLLs are active, yet only the 32-bit path is
         // delivered to the caller.
         m.Dll("WtsTPSCAPIName64", "C:\\Programme\\TOVAK\\KWPL64\\tpscapi64.dll", true);
         m.facts.nativeArchitecture = platform::arch::kAlpha64;
       },
       KwplStateActive, bare, "1.0.3.17",
       {L(8, kAllowedLine), L(16, kVersionLine), L(8, Line(kOneDll, "KWPL ist AKTIV mit Dll <" + bare + ">")),
        L(8, Line(kOneDll, "KWPL ist AKTIV mit Dll <C:\\Programme\\TOVAK\\KWPL64\\tpscapi64.dll>")),
        L(8, Line(kInfo, "KWPL ist f\xFCr ScSubsystem AKTIV mit Dll <" + bare + ">"))}},
      {"ARM64 counts as a 32-bit system: the 64-bit value is not read",
       [](Machine& m) {
         m.Install();
         m.Dll("WtsTPSCAPIName", "tpscapi.dll", true);
         m.Dll("WtsTPSCAPIName64", "", false);
         // ARM64 is not treated as 64-bit, so the empty WtsTPSCAPIName64 value is never read and
         // cannot spoil the Active state.
         m.facts.nativeArchitecture = platform::arch::kArm64;
       },
       KwplStateActive, bare, "1.0.3.17",
       {L(8, kAllowedLine), L(16, kVersionLine), L(8, Line(kOneDll, "KWPL ist AKTIV mit Dll <" + bare + ">")),
        L(8, Line(kInfo, "KWPL ist f\xFCr ScSubsystem AKTIV mit Dll <" + bare + ">"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    c.setup(m);
    KwplState state = KwplStateUnknown;
    // Pre-filled outputs show that the helper overwrites both strings in every case, emptying them
    // where a case expects "".
    std::string dllPath = "stale path", version = "stale version";
    // VH_GetKwplInfo returns 1 in every case, including not installed and not allowed; the outcome
    // is carried only by the state.
    EXPECT_EQ(VH_GetKwplInfo(&state, dllPath, version), 1);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(dllPath, c.dllPath);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(m.Messages(), c.messages);
    // The fake registry counts open handles, so any path that leaves a key open fails here.
    EXPECT_EQ(m.registry.openKeys(), 0) << "every key is closed again";
    EXPECT_EQ(ZAMO_Helper::GetKwplState(), c.state) << "the wrapper reports the same state";
  }
}

// The Settings key is always opened in the 32-bit view, for reading values only.
TEST(KwplInfo, SettingsKeyOpenedInThe32BitViewForQueries) {
  Machine m;
  m.Install();
  m.Dll("WtsTPSCAPIName", "tpscapi.dll", true);
  // Cleared after setup, so the first recorded access is the helper's own open of the Settings
  // key.
  m.registry.accessSeen.clear();
  std::uint8_t active = 7;
  std::string path = "stale";
  // Argument 0 selects the 32-bit value WtsTPSCAPIName, and the flag is expected to go from 7 to
  // 1.
  EXPECT_EQ(ZAMO_Helper::_GetKWPLInfoForOneDll(0, &active, path), 1);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(path, std::string(kProgDir) + "tpscapi.dll");
  ASSERT_FALSE(m.registry.accessSeen.empty());
  // The test pins the access mask of that first open to 0x0201.
  EXPECT_EQ(m.registry.accessSeen.front(), 0x0201u);
}

// What each building block answers apart from the state: 1 whenever the registry
// answered with a string, 0 when the key or value is unusable.
TEST(KwplInfo, OneDllResults) {
  struct Row {
    const char* name;
    std::function<void(Machine&)> setup;
    // 1 reads WtsTPSCAPIName64 and 0 reads WtsTPSCAPIName.
    std::uint8_t for64Bit;
    std::uint8_t result;
    std::uint8_t active;
  };
  // The return value and the active flag are independent. An empty value or a missing file still
  // returns 1 with active 0. A missing key, a missing value, a wrong type, an unknown program
  // directory or a value too long returns 0. For example, "C:\" + 300 letters + ".dll" is 307
  // characters, over the 260-byte limit.
  const std::vector<Row> rows = {
      {"no Settings key", [](Machine& m) { m.Install(); }, 0, 0, 0},
      {"value missing", [](Machine& m) { m.Install(); m.registry.AddKey(kSettings); }, 0, 0, 0},
      {"wrong type", [](Machine& m) { m.Install(); m.registry.SetDword(kSettings, "WtsTPSCAPIName64", 1); }, 1, 0, 0},
      {"empty", [](Machine& m) { m.Install(); m.Dll("WtsTPSCAPIName64", "", false); }, 1, 1, 0},
      {"file missing", [](Machine& m) { m.Install(); m.Dll("WtsTPSCAPIName", "x.dll", false); }, 0, 1, 0},
      {"program directory unknown", [](Machine& m) { m.Dll("WtsTPSCAPIName", "x.dll", false); }, 0, 0, 0},
      {"value too long for 260 bytes",
       [](Machine& m) { m.Install(); m.Dll("WtsTPSCAPIName", "C:\\" + std::string(300, 'a') + ".dll", false); }, 0, 0,
       0},
      {"present", [](Machine& m) { m.Install(); m.Dll("WtsTPSCAPIName64", "y.dll", true); }, 1, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Machine m;
    r.setup(m);
    std::uint8_t active = 9;
    std::string path = "stale";
    EXPECT_EQ(ZAMO_Helper::_GetKWPLInfoForOneDll(r.for64Bit, &active, path), r.result);
    EXPECT_EQ(active, r.active);
    // The path is emptied exactly when the DLL is not active, so "stale" never survives.
    EXPECT_EQ(path.empty(), r.active == 0);
    EXPECT_EQ(m.registry.openKeys(), 0);
  }
}

// The component's program directory is asked for once per process; a failed
// query is asked again on the next call.
TEST(KwplInfo, ProgramDirectoryIsCachedOnlyOnceFound) {
  Machine m;
  m.Dll("WtsTPSCAPIName", "tpscapi.dll", false);
  std::uint8_t active = 0;
  std::string path;
  // With no directory registered, a bare file name cannot be resolved, so the call returns 0.
  EXPECT_EQ(ZAMO_Helper::_GetKWPLInfoForOneDll(0, &active, path), 0) << "no program directory yet";

  m.Install();
  m.files.AddFile(std::string(kProgDir) + "tpscapi.dll", "MZ");
  // Registration now exists, so the directory is looked up again and found.
  EXPECT_EQ(ZAMO_Helper::_GetKWPLInfoForOneDll(0, &active, path), 1);
  EXPECT_EQ(path, std::string(kProgDir) + "tpscapi.dll");

  // Moved in the registry: the cached directory still serves.
  m.registry.SetString(std::string(kVersionKey) + "\\ProtectedDirectories", "ProgDir", "ANDERS");
  m.files.AddDirectory("C:\\Programme\\TOVAK\\ANDERS");
  // Even with ProgDir changed and the new directory on disk, the path still uses the directory
  // found by the previous call.
  EXPECT_EQ(ZAMO_Helper::_GetKWPLInfoForOneDll(0, &active, path), 1);
  EXPECT_EQ(path, std::string(kProgDir) + "tpscapi.dll");
}

TEST(KwplInfo, NativeSystem64Bit) {
  struct Row {
    std::uint16_t architecture;
    bool is64;
  };
  // Only IA-64, Alpha64 and AMD64 count as 64-bit. ARM64, ARM, Intel and an unknown value such as
  // 0xFFFF all answer false.
  const std::vector<Row> rows = {{platform::arch::kIntel, false}, {platform::arch::kArm, false},
                                 {platform::arch::kIa64, true},   {platform::arch::kAlpha64, true},
                                 {platform::arch::kAmd64, true},  {platform::arch::kArm64, false},
                                 {0xFFFF, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.architecture);
    Machine m;
    m.facts.nativeArchitecture = r.architecture;
    EXPECT_EQ(ZAMO_Helper::IsNativeSystem64Bit(), r.is64);
  }
}

// The method trace pairs name the functions with their lines, at level 16, in
// the helper's category.
TEST(KwplInfo, MethodTraceLines) {
  Machine m;
  m.Install();
  m.Dll("WtsTPSCAPIName", "tpscapi.dll", true);
  KwplState state = KwplStateUnknown;
  std::string dllPath, version;
  ASSERT_EQ(VH_GetKwplInfo(&state, dllPath, version), 1);
  std::vector<std::string> entries;
  for (const TraceLine& line : m.trace.lines()) {
    // Leave lines are checked for level and category only. Just the enter lines are collected for
    // the order check.
    if (line.text.rfind("---> ", 0) != 0 && line.text.rfind("<--- ", 0) != 0) continue;
    EXPECT_EQ(line.level, 16) << line.text;
    EXPECT_EQ(line.category, kCategory) << line.text;
    if (line.text.rfind("---> ", 0) == 0) entries.push_back(line.text);
  }
  // With one 32-bit DLL on an Intel system, the expected entry order is VH_GetKwplInfo, then
  // VH_IsKwplAllowed, then a single _GetKWPLInfoForOneDll. The texts are compared exactly as they
  // stand.
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "---> Beginn: ZAMO_Helper::VH_GetKwplInfo (783) Treiber\\ZAMO\\ZAMO_HelperLib\\ZAMO_HelperLib",
                         "---> Beginn: ZAMO_Helper::VH_IsKwplAllowed (757) Treiber\\ZAMO\\ZAMO_HelperLib\\ZAMO_HelperLib",
                         "---> Beginn: ZAMO_Helper::_GetKWPLInfoForOneDll (185) "
                         "Treiber\\ZAMO\\ZAMO_HelperLib\\ZAMO_HelperLib",
                     }));
}

}  // namespace
