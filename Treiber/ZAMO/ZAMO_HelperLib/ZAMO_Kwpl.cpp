/*
 * Works out how far the card-service component KWPL is usable here, from the configuration
 * service, the session type and the component's registry values. VH_GetKwplInfo walks the stages
 * in order (installed, allowed, version, 32-bit DLL, then on a 64-bit processor the 64-bit DLL)
 * and stops at the first stage that rules the component out, keeping the state reached so far.
 * _GetKWPLInfoForOneDll reads one registry value and resolves a relative name against the
 * component's program directory, which this file caches across calls. GetKwplState runs the same
 * walk for callers that want only the state.
 */
#include "ZAMO_Kwpl.h"

#include <cstring>

#include "ConfigDb.h"
#include "ZAMO_HelperLib.h"
#include "platform/Registry.h"
#include "platform/SystemFacts.h"
#include "ExceptionTranslator.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace ZAMO_Helper {

namespace {

constexpr char16_t kSourceFile[] = u"Treiber\\ZAMO\\ZAMO_HelperLib\\ZAMO_HelperLib";
// Component id handed to every configuration-service query in this file.
constexpr char kKwplComponent[] = "Z3310706";
constexpr char kSettingsKey[] = "SOFTWARE\\ZOVIZeD\\Components\\Z3310706\\Versions\\1.0\\Settings";
// Always the 32-bit view: the component registers itself as a 32-bit program.
constexpr std::uint32_t kSettingsAccess = platform::reg::kWow64_32Key | platform::reg::kQueryValue;
constexpr char kDllValue[] = "WtsTPSCAPIName";
constexpr std::size_t kPathBytes = 260;

// The component's program directory, asked for once per process; a failed
// query leaves it empty, so that the next call asks again.
char KwplProgramDirCache[kPathBytes] = "";

}  // namespace

// Clearing the first char is enough, because the cache counts as empty whenever its first char is
// zero.
void ResetKwplForTests() { KwplProgramDirCache[0] = '\0'; }

bool IsNativeSystem64Bit() {
  // The machine's processor decides, not the process's build; any architecture not listed here
  // counts as 32-bit.
  switch (platform::Port<platform::SystemFacts>().NativeProcessorArchitecture()) {
    case platform::arch::kAmd64:
    case platform::arch::kIa64:
    case platform::arch::kAlpha64:
      return true;
    default:
      return false;
  }
}

bool VH_IsKwplAllowed() {
  constexpr char16_t kFunction[] = u"ZAMO_Helper::VH_IsKwplAllowed";
  MethodTrace trace(16, HelperTraceCategory, kFunction, kSourceFile, 757, u"");
  // Only a remote session on a terminal server cannot use the component.
  const bool allowed = !(CDB_IsWTSServer() && CDB_IsRemoteSession());
  TraceWrite(TRACE_INFO, HelperTraceCategory, u"%s::KWPL wird %s unterstuetzt", kFunction, allowed ? u"" : u"NICHT");
  return allowed;
}

std::uint8_t _GetKWPLInfoForOneDll(std::uint8_t for64Bit, std::uint8_t* active, std::string& dllPath) {
  constexpr char16_t kFunction[] = u"ZAMO_Helper::_GetKWPLInfoForOneDll";
  MethodTrace trace(16, HelperTraceCategory, kFunction, kSourceFile, 185, u"");
  *active = 0;
  // With active already 0, emptying the path here makes every early return report no DLL.
  dllPath.clear();
  auto& registry = platform::Port<platform::Registry>();
  platform::RegKey key = platform::RegKey::None;
  try {
    if (registry.OpenLocalMachineKey(kSettingsKey, kSettingsAccess, key) != platform::err::kSuccess) {
      // Reset so that the catch block does not close a key that was never opened.
      key = platform::RegKey::None;
      TraceWrite(TRACE_ERROR, HelperTraceCategory, u"%s::KWPL CDB Schluessel ist nicht vorhanden", kFunction);
      return 0;
    }
    // Example: for64Bit 1 reads "WtsTPSCAPIName64", and 0 reads "WtsTPSCAPIName".
    const std::string valueName = std::string(kDllValue) + (for64Bit != 0 ? "64" : "");
    char buffer[kPathBytes] = {};
    std::uint32_t type = platform::reg::kTypeSz;
    std::uint32_t size = sizeof buffer;
    const platform::Error read = registry.QueryValue(key, valueName, type, buffer, size);
    // Closed right after the one read and marked None, so neither a later return nor the catch
    // block closes it again.
    registry.CloseKey(key);
    key = platform::RegKey::None;
    if (read != platform::err::kSuccess) {
      TraceWrite(TRACE_ERROR, HelperTraceCategory, u"%s::KWPL Eintrag <%S> ist in Registry NICHT vorhanden!", kFunction,
                 valueName);
      return 0;
    }
    if (type != platform::reg::kTypeSz) {
      TraceWrite(TRACE_ERROR, HelperTraceCategory,
                 u"%s::KWPL Eintrag <%S> ist in Registry mit falschem Typen <%d> hinterlegt!", kFunction, valueName,
                 type);
      return 0;
    }
    // A value that fills the whole buffer is taken without a terminating zero.
    const std::string text(buffer, strnlen(buffer, sizeof buffer));
    if (text.empty()) {
      TraceWrite(TRACE_INFO, HelperTraceCategory, u"%s::KWPL Eintrag <%S> ist in Registry vorhanden, aber LEER!",
                 kFunction, valueName);
      // An empty value still counts as an answer: 1 with active 0. For the 64-bit value this keeps
      // the component from becoming active.
      return 1;
    }
    std::string path = text;
    // A relative name is joined to the cached program directory as both stand, with no separator
    // added.
    if (!_IsFullPath(text)) {
      if (KwplProgramDirCache[0] == '\0') {
        // The configuration service writes its own line when it finds no directory.
        if (CDB_GetProgDir(kKwplComponent, KwplProgramDirCache, kPathBytes, 0) != CDB_RESULT_OK) {
          KwplProgramDirCache[0] = '\0';
          // A failed query returns 0, like a missing value, after the cache is emptied so that the
          // next call asks again.
          return 0;
        }
        // A successful query that gives an empty directory also returns 0 and leaves the cache
        // empty.
        if (KwplProgramDirCache[0] == '\0') return 0;
      }
      path = std::string(KwplProgramDirCache) + text;
    }
    if (!_PathExists(path)) {
      TraceWrite(TRACE_WARNING, HelperTraceCategory, u"%s::KWPL Dll <%S> ist nicht vorhanden!", kFunction, path);
      // A named but missing file is still an answer from the registry: 1 with active 0.
      return 1;
    }
    TraceWrite(TRACE_INFO, HelperTraceCategory, u"%s::KWPL ist AKTIV mit Dll <%S>", kFunction, path);
    *active = 1;
    dllPath = path;
    return 1;
  } catch (...) {
    TraceWrite(TRACE_EXCEPTION, HelperTraceCategory, u"%s::Exception gefangen!", kFunction);
    // Only a key still marked open is closed; after the read it was already reset to None.
    if (key != platform::RegKey::None) registry.CloseKey(key);
    return 0;
  }
}

std::uint8_t VH_GetKwplInfo(KwplState* state, std::string& dllPath, std::string& version) {
  constexpr char16_t kFunction[] = u"ZAMO_Helper::VH_GetKwplInfo";
  MethodTrace trace(16, HelperTraceCategory, kFunction, kSourceFile, 783, u"");
  InstallHandlersForThread();
  std::uint8_t result = 1;
  try {
    *state = KwplStateUnknown;
    dllPath.clear();
    version.clear();
    // The state advances stage by stage; each early return keeps the stage reached and still
    // answers 1.
    if (!CDB_IsComponentInstalled(kKwplComponent)) {
      *state = KwplStateNotInstalled;
      TraceWrite(TRACE_DETAIL, HelperTraceCategory, u"%s::KWPL ist nicht installiert", kFunction);
      return result;
    }
    *state = KwplStateNotAllowed;
    if (!VH_IsKwplAllowed()) return result;

    *state = KwplStateInstalled;
    // Read only after the install and session checks pass, so the version stays empty for states 1
    // and 2.
    version = CDB_GetVersion(kKwplComponent, 0);
    TraceWrite(TRACE_DETAIL, HelperTraceCategory, u"%s::KWPL ist mit Version <%S> installiert", kFunction, version);

    std::uint8_t active32 = 0;
    std::string path32;
    // A 32-bit value that is missing, empty or names a missing file leaves the state at Installed.
    if (_GetKWPLInfoForOneDll(0, &active32, path32) != 1 || active32 != 1) return result;
    if (IsNativeSystem64Bit()) {
      // A missing or unusable 64-bit value does not hold the component back; an
      // empty one, or one naming a missing file, does.
      std::uint8_t active64 = 0;
      std::string path64;
      // Example on a 64-bit machine: a missing 64-bit value makes this return 0, so the check
      // passes; an empty value returns 1 with active 0 and ends at Installed.
      if (_GetKWPLInfoForOneDll(1, &active64, path64) == 1 && active64 == 0) return result;
    }
    *state = KwplStateActive;
    // Only the 32-bit DLL's path is reported, on a 64-bit machine as well.
    dllPath = path32;
    TraceWrite(TRACE_INFO, HelperTraceCategory, u"%s::KWPL ist f\u00fcr ScSubsystem AKTIV mit Dll <%S>", kFunction,
               dllPath);
  } catch (...) {
    TraceWrite(TRACE_EXCEPTION, HelperTraceCategory, u"%s::Exception gefangen!", kFunction);
    // After an exception the state keeps the stage that was set before the throw.
    result = 0;
  }
  return result;
}

KwplState GetKwplState() {
  KwplState state = KwplStateUnknown;
  std::string dllPath;
  std::string version;
  // The 0 answer after an exception is dropped, so the caller gets whatever stage was reached.
  VH_GetKwplInfo(&state, dllPath, version);
  return state;
}

}  // namespace ZAMO_Helper
