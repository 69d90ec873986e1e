// Registry layout of the maker's components: program directories, versions and
// the installed state.
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConfigDbInternal.h"
#include "platform/Registry.h"

using configdb::_TracerWrite;
using configdb::kError;
using configdb::kInfo;

namespace configdb {

namespace {

// Every registry open in this file uses this mask: read-only access to the 32-bit view. A 64-bit
// process therefore reads the same keys as a 32-bit one.
constexpr std::uint32_t kAccess = platform::reg::kKeyRead | platform::reg::kWow64_32Key;
// CDB_GetProgDir appends this to the program-default shell folder. That folder already ends with a
// backslash because CDB_GetSpecialFolderPath appends one, so no separator is needed here.
constexpr char kProgramDefaultSubPath[] = "TOVAK\\PROGRAMM\\WeXoCompacT";

// Builds the versions key of one component or package tree. For example, tree "Components" and
// compId "Z1" give SOFTWARE\ZOVIZed\Components\Z1\Versions.
std::string VersionsKey(const char* tree, const std::string& compId) {
  return std::string("SOFTWARE\\ZOVIZed\\") + tree + "\\" + compId + "\\Versions";
}

// The highest-version suffix starts with a backslash, so plain concatenation gives e.g.
// ...\Versions\2.1. When no subkey beats 1.0 the suffix is \1.0 whether or not that key exists,
// and reads below a missing key come back empty.
std::string ComponentVersionKey(const std::string& compId) {
  const std::string versions = VersionsKey("Components", compId);
  return versions + _GetHighestVersionKey(versions);
}

// Default value of a directory key, with a trailing backslash when not empty.
std::string RegisteredDirectory(const std::string& key) { return _AppendBackslash(_ReadStringFromRegistry(key, "")); }

}  // namespace

// Any open or query failure gives an empty text, so a missing value and an empty value look the
// same to callers. The key is closed before the query result is checked, so both outcomes release
// the handle.
std::string _ReadStringFromRegistry(const std::string& key, const std::string& valueName) {
  auto& registry = platform::Port<platform::Registry>();
  platform::RegKey handle = platform::RegKey::None;
  if (registry.OpenLocalMachineKey(key, kAccess, handle) != platform::err::kSuccess) return std::string();
  char buffer[kPathChars] = {};
  std::uint32_t type = 0, size = sizeof buffer;
  const platform::Error e = registry.QueryValue(handle, valueName, type, buffer, size);
  registry.CloseKey(handle);
  if (e != platform::err::kSuccess) return std::string();
  // strnlen bounds the length to the buffer, so a stored value without a terminator, or one that
  // fills all kPathChars bytes, still yields a bounded text.
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// Returns 0 on any failure, so a missing value cannot be told apart from a stored 0.
std::uint32_t _ReadDWORDFromRegistry(const std::string& key, const std::string& valueName) {
  auto& registry = platform::Port<platform::Registry>();
  platform::RegKey handle = platform::RegKey::None;
  if (registry.OpenLocalMachineKey(key, kAccess, handle) != platform::err::kSuccess) return 0;
  std::uint32_t value = 0, type = 0, size = sizeof value;
  const platform::Error e = registry.QueryValue(handle, valueName, type, &value, size);
  registry.CloseKey(handle);
  return e == platform::err::kSuccess ? value : 0;
}

// Picks the subkey whose name is the largest decimal number above 1.0 and returns it with a
// leading backslash. For subkeys "1.0", "2.1" and "10.0", atof gives 1, 2.1 and 10, so the result
// is \10.0. The comparison is strict, so of "2.1" and "2.10" the first one enumerated wins.
// "1.2.3" reads as 1.2.
std::string _GetHighestVersionKey(const std::string& versionsKey) {
  std::string result = "\\1.0";
  double best = 1.0;
  auto& registry = platform::Port<platform::Registry>();
  platform::RegKey handle = platform::RegKey::None;
  if (registry.OpenLocalMachineKey(versionsKey, kAccess, handle) != platform::err::kSuccess) return result;
  std::uint32_t count = 0;
  // A failed count leaves 0, which skips the loop and keeps the \1.0 default.
  if (registry.QuerySubKeyCount(handle, count) != platform::err::kSuccess) count = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name;
    // An index that fails to enumerate is skipped rather than ending the scan.
    if (registry.EnumKey(handle, i, kPathChars + 1, name) != platform::err::kSuccess) continue;
    const double number = std::atof(name.c_str());  // names compare as decimal numbers; "abc" is 0
    if (number > 0 && number > best) {
      best = number;
      result = "\\" + name;
    }
  }
  registry.CloseKey(handle);
  return result;
}

// The product reads ProgKey from the product key. A component reads FixedProgDir below
// ProtectedDirectories of its highest version and, only when that exists, joins ProgDir to it; for
// example C:\Prog plus Comp gives C:\Prog\Comp\. A backslash is added only to paths that exist, so
// callers test _PathExists to decide on a fallback.
std::string _GetProgDirFromRegistry(const std::string& compId) {
  if (IsProduct(compId)) {
    std::string dir = _ReadStringFromRegistry(kProductKey, "ProgKey");
    return _PathExists(dir) ? _AppendBackslash(dir) : dir;
  }
  const std::string key = ComponentVersionKey(compId) + "\\ProtectedDirectories";
  std::string dir = _ReadStringFromRegistry(key, "FixedProgDir");
  // A missing fixed directory is returned raw, possibly empty, and ProgDir is then not read.
  if (!_PathExists(dir)) return dir;
  dir = _AppendBackslash(dir) + _ReadStringFromRegistry(key, "ProgDir");
  return _PathExists(dir) ? _AppendBackslash(dir) : dir;
}

// The product has no registered configuration directory; a component reads the default value of
// its ConfigDir subkey.
std::string _GetKonfigDirFromRegistry(const std::string& compId) {
  return IsProduct(compId) ? std::string() : RegisteredDirectory(ComponentVersionKey(compId) + "\\ConfigDir");
}

std::string _GetLogDirFromRegistry(const std::string& compId) {
  return IsProduct(compId) ? std::string() : RegisteredDirectory(ComponentVersionKey(compId) + "\\LogDir");
}

// Unlike the other lookups this key does not go through the versions tree. kComponentsRoot already
// ends with a backslash, giving e.g. ...\Components\Z1\AvailableDataDirectories\Set\Dir1.
std::string _GetDataDirFromRegistry(const std::string& compId, const std::string& dataSet) {
  if (IsProduct(compId)) return std::string();
  return RegisteredDirectory(
      text::NFormat("%s%s\\AvailableDataDirectories\\%s\\Dir1", kComponentsRoot, compId, dataSet));
}

std::string _GetSystemDirFromRegistry() {
  return _AppendBackslash(_ReadStringFromRegistry("Software\\Zovized\\ProtectedDirectories", "SystemDir"));
}

// Even kinds read the Components tree and odd kinds 1, 3 and 5 the Packages tree. The product
// accepts only 0, 2, 4 and 6, all from the product key. Kinds 0–3 read CompVersion, and 0 or 1
// append the build number; for example "3.2" with build 415 gives "3.2.415". Kinds 4 and 5 give
// only the build number, so "0" when it is missing. Kind 6 reads FileVersion. Any other kind,
// negative ones included, yields empty.
std::string _GetVersionFromRegistry(const std::string& compId, int kind) {
  std::string key;
  if (IsProduct(compId)) {
    if (kind != 0 && kind != 2 && kind != 4 && kind != 6) return std::string();
    key = kProductKey;
  } else {
    const bool packages = kind == 1 || kind == 3 || kind == 5;
    const std::string versions = VersionsKey(packages ? "Packages" : "Components", compId);
    key = versions + _GetHighestVersionKey(versions);
  }
  std::string result;
  if (kind >= 0 && kind <= 3) {
    result = _ReadStringFromRegistry(key, "CompVersion");
    if (!result.empty() && kind <= 1) result += text::NFormat(".%d", _ReadDWORDFromRegistry(key, "BuildNumber"));
  } else if (kind == 4 || kind == 5) {
    result = text::NFormat("%d", _ReadDWORDFromRegistry(key, "BuildNumber"));
  } else if (kind == 6) {
    result = _ReadStringFromRegistry(key, "FileVersion");
  }
  return result;
}

}  // namespace configdb

// Init runs first because the trace and component-paths output depend on its state. A registry
// path that does not exist is replaced. If useDefault is set for the product, the program-default
// folder plus the sub path is used without an existence check; if that folder is empty, the
// registry value stays. Every other case uses the directory of the service's own module.
std::string CDB_GetProgDir(const std::string& compId, bool useDefault) {
  configdb::Init();
  std::string result = configdb::_GetProgDirFromRegistry(compId);
  _TracerWrite(kInfo, "CDB_GetProgDir: Programmpfad <%s> über Registry ermittelt.", result);
  if (!_PathExists(result)) {
    if (result.empty())
      _TracerWrite(kInfo, "CDB_GetProgDir: Via Registry kein Programmpfad ermittelbar.");
    else
      _TracerWrite(kInfo, "CDB_GetProgDir: Programmpfad via Registry existiert nicht: \"%s\"", result);
    if (useDefault && configdb::IsProduct(compId)) {
      const std::string folder = CDB_GetSpecialFolderPath(ConfigDBDirProgramDefault);
      if (!folder.empty()) {
        result = folder + configdb::kProgramDefaultSubPath;
        _TracerWrite(kInfo, "CDB_GetProgDir: Default Programmpfad eingestellt.");
      }
    } else {
      result = CDB_GetModuleDir(configdb::State().ownModule);
    }
  }
  if (_PathExists(result))
    _TracerWrite(kInfo, "CDB_GetProgDir: Programmpfad <%s> = \"%s\"", compId, result);
  else
    _TracerWrite(kError, "CDB_GetProgDir: Konnten keinen Programmpfad für <%s> ermitteln!", compId);
  result = configdb::_AppendBackslash(result);
  configdb::WriteComponentPathLine("%s Programm <%s>", compId, result);
  return result;
}

// Converts the identifier to narrow text, runs the narrow lookup and converts the result back to
// wide text.
std::u16string CDB_GetProgDir(const std::u16string& compId, bool useDefault) {
  return _ConvertToUnicode(CDB_GetProgDir(_ConvertToUnicode(compId), useDefault));
}

// The buffer is emptied first, so every failure after the null check leaves an empty text. Only
// useDefault == 1 skips the existence test; other nonzero values still require the directory to
// exist. length counts the terminator: "C:\P\" has 5 characters and needs at least 6.
unsigned CDB_GetProgDir(const char* pszCompID, char* pszDir, unsigned length, std::uint8_t useDefault) {
  if (pszDir == nullptr || pszCompID == nullptr) {
    // The output buffer's content is undefined: only say whether it is there.
    _TracerWrite(kError, "CDB_GetProgDir: Mindestens ein Parameter ist NULL: pszDir <%s>, pszCompID <%s>!",
                 pszDir ? "" : "NULL", pszCompID ? pszCompID : "NULL");
    return CDB_RESULT_NULL_POINTER;
  }
  if (length > 0) pszDir[0] = '\0';
  const std::string result = CDB_GetProgDir(std::string(pszCompID), useDefault != 0);
  if (useDefault == 1 || _PathExists(result)) {
    if (length > result.size()) {
      std::memcpy(pszDir, result.c_str(), result.size() + 1);
      return CDB_RESULT_OK;
    }
    _TracerWrite(kError, "CDB_GetProgDir: Länge <%d> von pszDir ist zu klein, benötigte Länge <%d>", length,
                 result.size());
    return CDB_RESULT_BUFFER_TOO_SMALL;
  }
  if (!result.empty())
    _TracerWrite(kError, "CDB_GetProgDir: Das Programm-Verzeichnis <%s> existiert nicht", result);
  else
    _TracerWrite(kError, "CDB_GetProgDir: Das Programm-Verzeichnis konnte nicht ermittelt werden");
  return CDB_RESULT_NOT_FOUND;
}

// Mode 1 reads the registered SystemDir. Any other mode takes the product's program directory
// straight from the registry, without defaults. Either way a missing path falls back to the
// service's own module directory.
std::string CDB_GetSystemDir(int mode) {
  configdb::Init();
  std::string result;
  if (mode == 1) {
    result = configdb::_GetSystemDirFromRegistry();
    _TracerWrite(kInfo, "CDB_GetSystemDir: Tovak-Systempfad <%s> über Registry ermittelt.", result);
  } else {
    result = configdb::_GetProgDirFromRegistry(kProductComponentId);
  }
  if (!_PathExists(result)) result = CDB_GetModuleDir(configdb::State().ownModule);
  if (_PathExists(result))
    _TracerWrite(kInfo, "CDB_GetSystemDir: Systempfad = \"%s\"", result);
  else
    _TracerWrite(kError, "CDB_GetSystemDir: Konnten keinen Systempfad ermitteln!");
  return configdb::_AppendBackslash(result);
}

std::string CDB_GetVersion(const std::string& compId, int versionKind) {
  configdb::Init();
  const std::string result = configdb::_GetVersionFromRegistry(compId, versionKind);
  _TracerWrite(kInfo, "CDB_GetVersion: Version <%s> über Registry ermittelt.", result);
  if (result.empty()) _TracerWrite(kInfo, "CDB_GetVersion: Via Registry keine Version ermittelbar.");
  return result;
}

// A null identifier is treated as an empty one. The component counts as installed when a kind-0
// version is found, that is, when CompVersion is not empty under its highest Components version
// key, or under the product key for the product.
bool CDB_IsComponentInstalled(const char* compId) {
  const std::string id = compId ? compId : "";
  const bool installed = !CDB_GetVersion(id, 0).empty();
  _TracerWrite(kInfo, "CDB_IsComponentInstalled: Komponente <%s> <%s>", id, installed ? "TRUE" : "FALSE");
  return installed;
}
