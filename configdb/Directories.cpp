// Directory resolution: configuration, per-user configuration, log and data
// directories with their fallback chains, shell folders and directory creation.
#include <cctype>
#include <cstring>
#include <string>

#include "ConfigDbInternal.h"
#include "platform/Files.h"
#include "platform/ShellFolders.h"
#include "text/Text.h"

using configdb::_AppendBackslash;
using configdb::_TracerWrite;
using configdb::kError;
using configdb::kInfo;

namespace {

// The components that log into the product's shared log directory.
constexpr const char* kSharedLogComponents[] = {"Z3310215", "Z3310804", "Z3310805",
                                                "Z3310806", "Z3310822", "Z3312017"};

// Exact, case-sensitive match against the fixed list.
bool SharesProductLog(const std::string& compId) {
  for (const char* id : kSharedLogComponents)
    if (compId == id) return true;
  return false;
}

// Builds the relative sub path Tovak\<kind>\<name>\. For example, compId "Z1" with kind "Daten"
// gives Tovak\Daten\Z1\. The product's configuration uses the name WeXoCompact, and the listed
// components log under WeXo. A result of 260 or more characters is cut to 259, which drops the
// trailing backslash.
std::string _GetTovakPfad(const std::string& compId, const std::string& kind) {
  std::string name = compId;
  if (kind == "Konfig" && configdb::IsProduct(compId)) name = "WeXoCompact";
  if (kind == "Log" && SharesProductLog(compId)) name = "WeXo";
  std::string subPath = text::NFormat("Tovak\\%s\\%s\\", kind, name);
  if (subPath.size() >= configdb::kPathChars) subPath.resize(configdb::kPathChars - 1);
  return subPath;
}

// The system directory must exist. With an empty identifier that alone decides. Otherwise the
// component's program directory, looked up without default but possibly the module-directory
// fallback, must contain the identifier as a substring.
bool _IsTovakEnvironment(const std::string& compId) {
  if (!_PathExists(CDB_GetSystemDir(1))) return false;
  if (compId.empty()) return true;
  const std::string prog = CDB_GetProgDir(compId, false);
  return !prog.empty() && prog.find(compId) != std::string::npos;
}

std::string _GetTempDirLow() {
  std::string temp = CBD_GetTempDir();
  if (temp.find("\\Low") == std::string::npos) temp += "Low\\";
  return temp;
}

// After a failed creation of a registered directory: the registry may name another
// drive letter than the one the product is installed on.
void RetryOnProgramDrive(const std::string& compId, std::string& candidate) {
  const std::string prog = CDB_GetProgDir(compId, false);
  if (prog.empty() || candidate.empty()) return;
  const char progDrive = static_cast<char>(std::tolower(static_cast<unsigned char>(prog[0])));
  if (progDrive != std::tolower(static_cast<unsigned char>(candidate[0]))) {
    candidate[0] = progDrive;
    CDB_CreateDirectory(candidate);
  }
}

// Creates a directory and every missing parent, from the outermost missing level
// inwards. On failure `error` holds the failing step's error.
bool _CreateDirectory(std::u16string path, platform::Error& error) {
  // The trailing backslash is removed so the attribute query and rfind look at the last path
  // element.
  auto& files = platform::Port<platform::FileSystem>();
  try {
    if (!path.empty() && path.back() == u'\\') path.pop_back();
    std::uint32_t attributes = 0;
    // A missing path first creates its parent recursively. The lastBackslash > 2 test stops at the
    // drive root: for C:\A\B, C:\A is created first, its backslash at index 2 ends the recursion,
    // and then B is created.
    if (files.GetFileAttributes(path, attributes) != platform::err::kSuccess) {
      const auto lastBackslash = path.rfind(u'\\');
      if (lastBackslash != std::u16string::npos && lastBackslash > 2 &&
          !_CreateDirectory(path.substr(0, lastBackslash), error))
        return false;
      _TracerWrite(kInfo, "_CreateDirectory: Pfad '<%S>' soll angelegt werden", path);
      error = files.CreateDirectory(path);
      return error == platform::err::kSuccess;
    }
    // An existing directory counts as success; an existing file fails with kFileExists.
    if (attributes & platform::attr::kDirectory) return true;
    _TracerWrite(kError, "_CreateDirectory: Angeforderter Pfad ist eine Datei (<%S>)", path);
    error = platform::err::kFileExists;
    return false;
  } catch (...) {
    _TracerWrite(kError, "_CreateDirectory: Im Catch...");
    return false;
  }
}

// Tries the registry ConfigDir first, returned as is when it exists. Outside a Tovak environment
// it then tries the machine-config folder plus the Tovak sub path, which must already exist
// because nothing here creates it. Last comes the program directory. Paths that do not exist are
// cleared, so the result is an existing directory or empty.
std::string _GuessLocalKonfigDir(const std::string& compId) {
  std::string result = configdb::_GetKonfigDirFromRegistry(compId);
  if (!result.empty()) _TracerWrite(kInfo, "_GuessLocalKonfigDir: Konfigpfad <%s> über Registry ermittelt.", result);
  if (_PathExists(result)) return result;
  result.clear();
  if (!_IsTovakEnvironment(compId)) {
    _TracerWrite(kInfo, "_GuessLocalKonfigDir: Keine Tovak-Umgebung, nehmen ProgrammData-Verzeichnis.");
    result = CDB_GetSpecialFolderPath(ConfigDBDirMachineConfig);
    if (_PathExists(result)) {
      result += _GetTovakPfad(compId, "Konfig");
      if (!_PathExists(result)) {
        _TracerWrite(kError, "_GuessLocalKonfigDir: Verzeichnis <%s> ist nicht vorhanden!", result);
        result.clear();
      }
    }
  }
  if (!_PathExists(result)) {
    _TracerWrite(kInfo, "_GuessLocalKonfigDir: Immer noch kein Konfig-Verzeichnis, nehmen jetzt das Programmverzeichnis.");
    result = CDB_GetProgDir(compId, false);
    if (!_PathExists(result)) {
      _TracerWrite(kError, "_GuessLocalKonfigDir: Verzeichnis <%s> ist nicht vorhanden!", result);
      result.clear();
    }
  }
  return result;
}

// The roaming user-config folder plus the Tovak sub path comes first, created when asked. After
// that comes the low temporary directory plus the same sub path. That last candidate is returned
// even when it was not or could not be created, so the result is not empty but may not exist.
std::string _GuessLocalUserKonfigDir(const std::string& compId, bool create) {
  std::string result = CDB_GetSpecialFolderPath(ConfigDBDirUserConfig);
  if (!result.empty()) {
    result += _GetTovakPfad(compId, "Konfig");
    _TracerWrite(kInfo, "_GuessLocalUserKonfigDir: Benutzerspezifischer Konfigpfad <%s>", result);
    if (!_PathExists(result) && create) {
      _TracerWrite(kInfo, "_GuessLocalUserKonfigDir: Versuchen Konfigpfad \"%s\" anzulegen.", result);
      CDB_CreateDirectory(result);
    }
  }
  if (!_PathExists(result)) {
    _TracerWrite(kInfo, "_GuessLocalUserKonfigDir: Immer noch kein Konfig-Verzeichnis, versuchen es mit TempDir + TovakPfad");
    result = _GetTempDirLow() + _GetTovakPfad(compId, "Konfig");
    if (create) {
      _TracerWrite(kInfo, "_GuessLocalUserKonfigDir: Versuchen Konfigpfad \"%s\" anzulegen.", result);
      CDB_CreateDirectory(result);
    }
  }
  return result;
}

// Order: user-log folder plus sub path, then the registered LogDir, which is always empty for the
// product. Only with create does the code then create the registered directory, retry it on the
// program drive, and finally use the low temporary directory. Without create the registry value is
// returned even when it is empty or missing.
std::string _GuessLocalLogDir(const std::string& compId, bool create) {
  std::string result = CDB_GetSpecialFolderPath(ConfigDBDirUserLog);
  if (!result.empty()) {
    result += _GetTovakPfad(compId, "Log");
    _TracerWrite(kInfo, "_GuessLocalLogDir: Benutzerspezifischer Logpfad <%s>", result);
    if (!_PathExists(result) && create && !result.empty()) {
      _TracerWrite(kInfo, "_GuessLocalLogDir: Versuchen Logpfad \"%s\" anzulegen.", result);
      CDB_CreateDirectory(result);
    }
  }
  if (!_PathExists(result)) {
    result = configdb::_GetLogDirFromRegistry(compId);
    _TracerWrite(kInfo, "_GuessLocalLogDir: Logpfad <%s> über Registry ermittelt.", result);
  }
  if (!_PathExists(result) && create) {
    if (!result.empty()) {
      _TracerWrite(kInfo, "_GuessLocalLogDir: Versuchen Logpfad \"%s\" anzulegen.", result);
      CDB_CreateDirectory(result);
      if (!_PathExists(result)) RetryOnProgramDrive(compId, result);
    }
    if (!_PathExists(result)) {
      _TracerWrite(kInfo, "_GuessLocalLogDir: Immer noch kein Log-Verzeichnis, versuchen es mit TempDir + TovakPfad");
      result = _GetTempDirLow() + _GetTovakPfad(compId, "Log");
      if (!result.empty()) CDB_CreateDirectory(result);
    }
  }
  return result;
}

// The registry path already names the data set, so only the fallbacks append it. A registered
// directory that exists, or that is created here including the drive retry, ends the chain.
// Otherwise the machine-data folder is used outside a Tovak environment, and the low temporary
// directory only when create is set.
std::string _GuessLocalDataDir(const std::string& compId, const std::string& dataSet, bool create) {
  std::string result = configdb::_GetDataDirFromRegistry(compId, dataSet);
  if (!result.empty()) _TracerWrite(kInfo, "_GuessLocalDataDir: Datenpfad <%s> über Registry ermittelt.", result);
  if (_PathExists(result)) return result;
  if (!result.empty() && create) {
    _TracerWrite(kInfo, "_GuessLocalDataDir: Versuchen Datenpfad \"%s\" anzulegen.", result);
    CDB_CreateDirectory(result);
    if (!_PathExists(result)) RetryOnProgramDrive(compId, result);
  }
  // Appends the data set only to a base that exists and only when it is not empty, with no
  // trailing backslash; the caller adds that later.
  auto appendDataSet = [&](std::string& dir) {
    if (!dataSet.empty() && _PathExists(dir)) {
      dir = _AppendBackslash(dir) + dataSet;
      if (!_PathExists(dir) && create) CDB_CreateDirectory(dir);
    }
  };
  if (!_PathExists(result) && !_IsTovakEnvironment(compId)) {
    _TracerWrite(kInfo, "_GuessLocalDataDir: Keine Tovak-Umgebung, nehmen ProgrammData-Verzeichnis.");
    result = CDB_GetSpecialFolderPath(ConfigDBDirMachineData);
    if (!result.empty()) {
      result += _GetTovakPfad(compId, "Daten");
      if (!_PathExists(result) && create) CDB_CreateDirectory(result);
      appendDataSet(result);
    }
  }
  if (!_PathExists(result) && create) {
    _TracerWrite(kInfo, "_GuessLocalDataDir: Immer noch kein Daten-Verzeichnis, versuchen es mit TempDirLow + TovakPfad.");
    result = _GetTempDirLow() + _GetTovakPfad(compId, "Daten");
    if (!_PathExists(result)) CDB_CreateDirectory(result);
    appendDataSet(result);
  }
  return result;
}

// A row index equals a ConfigDBDirType value. csidl serves OS codes 1 to 6, known serves all
// others, and retry is the folder of the second attempt with the default-path flag. On the CSIDL
// path, user log and user local both map to local application data; only the known-folder path
// separates out LocalAppDataLow.
struct FolderRow {
  int csidl;
  platform::KnownFolder known;
  platform::KnownFolder retry;
};

constexpr FolderRow kFolderRows[] = {
    {platform::shell::kCsidlLocalAppData | platform::shell::kCsidlFlagCreate, platform::KnownFolder::LocalAppDataLow,
     platform::KnownFolder::LocalAppDataLow},
    {platform::shell::kCsidlLocalAppData | platform::shell::kCsidlFlagCreate, platform::KnownFolder::LocalAppData,
     platform::KnownFolder::LocalAppData},
    {platform::shell::kCsidlAppData | platform::shell::kCsidlFlagCreate, platform::KnownFolder::RoamingAppData,
     platform::KnownFolder::RoamingAppData},
    {platform::shell::kCsidlCommonAppData, platform::KnownFolder::ProgramData, platform::KnownFolder::ProgramData},
    {platform::shell::kCsidlProgramFilesX86, platform::KnownFolder::ProgramFilesX86,
     platform::KnownFolder::ProgramData},
    {platform::shell::kCsidlProgramFilesX86, platform::KnownFolder::ProgramFilesX86,
     platform::KnownFolder::ProgramData},
};

}  // namespace

// Types above ConfigDBDirProgramDefault are reported and give an empty result. A negative HResult
// counts as failure. On known-folder systems a failed lookup is retried once with the retry folder
// and the default-path flag before the wide text is converted.
std::string CDB_GetSpecialFolderPath(unsigned dirType) {
  constexpr std::size_t kBufferChars = 261;
  std::string result;
  auto& shell = platform::Port<platform::ShellFolders>();
  const int os = CDB_GetOsVersion();
  if (dirType > ConfigDBDirProgramDefault) {
    _TracerWrite(kError, "CDB_GetSpecialFolderPath: Falscher ConfigDBDirType <%d> wurde übergeben!", dirType);
  } else if (os >= 1 && os <= 6) {
    const platform::HResult hr = shell.GetFolderPathA(kFolderRows[dirType].csidl, platform::shell::kTypeDefault, result);
    if (hr < 0) {
      _TracerWrite(kError, "CDB_GetSpecialFolderPath: Fehler <%d> von SHGetFolderPathA ConfigDBDirType <%d>", hr, dirType);
      result.clear();
    }
  } else {
    std::u16string wide;
    platform::HResult hr = shell.GetKnownFolderPath(kFolderRows[dirType].known, platform::shell::kKfFlagCreate, wide);
    if (hr < 0) {
      _TracerWrite(kError,
                   "CDB_GetSpecialFolderPath: Fehler <0x%08x> von SHGetKnownFolderPath ConfigDBDirType <%d> - "
                   "versuche mit 'KF_Flag_Default_Path'",
                   hr, dirType);
      wide.clear();
      hr = shell.GetKnownFolderPath(kFolderRows[dirType].retry,
                                    platform::shell::kKfFlagCreate | platform::shell::kKfFlagDefaultPath, wide);
      if (hr < 0) {
        _TracerWrite(kError, "CDB_GetSpecialFolderPath: Fehler <0x%08x> von SHGetKnownFolderPath ConfigDBDirType <%d>",
                     hr, dirType);
        wide.clear();
      }
    }
    // wcstombs_s with _TRUNCATE into 261 bytes: a folder that does not convert is empty.
    if (!text::CrtWideToNarrow(wide, kBufferChars - 1, result)) result.clear();
  }
  // The cut to 260 characters happens before the backslash is added, so the result holds at most
  // 261 characters.
  if (result.size() >= kBufferChars) result.resize(kBufferChars - 1);
  return _AppendBackslash(result);
}

// An empty path is refused and an existing path succeeds without any call. Otherwise
// _CreateDirectory builds every missing level, and its error code goes into the message.
bool CDB_CreateDirectory(const std::string& path) {
  if (path.empty()) {
    _TracerWrite(kError, "CDB_CreateDirectory: Kein Pfad übergeben!");
    return false;
  }
  const std::u16string wide = _ConvertToUnicode(path);
  if (!wide.empty() && _PathExists(wide)) return true;
  platform::Error error = platform::err::kSuccess;
  if (_CreateDirectory(wide, error)) {
    _TracerWrite(kInfo, "CDB_CreateDirectory: Verzeichnis <%S> wurde angelegt", wide);
    return true;
  }
  _TracerWrite(kError, "CDB_CreateDirectory: Fehler <%d> beim Anlegen des Verzeichnisses <%S>!", error, wide);
  return false;
}

// Unlike the per-user, log and data lookups, this one falls back to the service's own module
// directory when the guess yields nothing that exists.
std::string CDB_GetKonfigDir(const std::string& compId) {
  configdb::Init();
  std::string result = _GuessLocalKonfigDir(compId);
  _TracerWrite(kInfo, "CDB_GetKonfigDir: KonfigPfad über Alternative ermittelt: \"%s\"", result);
  if (!_PathExists(result)) {
    if (!result.empty())
      _TracerWrite(kInfo, "CDB_GetKonfigDir: KonfigPfad via Registry existiert nicht: \"%s\"", result);
    else
      _TracerWrite(kInfo, "CDB_GetKonfigDir: Via Registry kein KonfigPfad ermittelbar.");
    result = CDB_GetModuleDir(configdb::State().ownModule);
  }
  if (_PathExists(result))
    _TracerWrite(kInfo, "CDB_GetKonfigDir: KonfigPfad <%s> = \"%s\"", compId, result);
  else
    _TracerWrite(kError, "CDB_GetKonfigDir: Konnten keinen KonfigPfad für <%s> ermitteln!", compId);
  result = _AppendBackslash(result);
  configdb::WriteComponentPathLine("%s Konfig <%s>", compId, result);
  return result;
}

// There is no module-directory fallback here. The result is whatever the per-user guess returned,
// existing or not, plus a backslash.
std::string CDB_GetKonfigDirCurrentUser(const std::string& compId, bool create) {
  configdb::Init();
  std::string result = _GuessLocalUserKonfigDir(compId, create);
  _TracerWrite(kInfo, "CDB_GetKonfigDirCurrentUser: Lokales Konfigverzeichnis über Alternative ermittelt: \"%s\"", result);
  if (_PathExists(result))
    _TracerWrite(kInfo, "CDB_GetKonfigDirCurrentUser: KonfigPfad des Benutzers <%s> = \"%s\"", compId, result);
  else
    _TracerWrite(kError, "CDB_GetKonfigDirCurrentUser: konnten keinen KonfigPfad des Benutzers für <%s> ermitteln!",
                 compId);
  result = _AppendBackslash(result);
  configdb::WriteComponentPathLine("%s Konfig des Benutzers <%s>", compId, result);
  return result;
}

std::string CDB_GetLogDir(const std::string& compId, bool create) {
  configdb::Init();
  std::string result;
  const auto& s = configdb::State();
  // The alternative log directory applies only to the product and only when it exists; otherwise
  // the normal chain runs.
  if (s.alternativeLogDirSet && configdb::IsProduct(compId)) result = s.alternativeLogDir;
  if (!_PathExists(result)) {
    result = _GuessLocalLogDir(compId, create);
    _TracerWrite(kInfo, "CDB_GetLogDir: Lokales Logverzeichnis über Alternative ermittelt: \"%s\"", result);
  }
  if (_PathExists(result))
    _TracerWrite(kInfo, "CDB_GetLogDir: LogPfad <%s> = \"%s\"", compId, result);
  else
    _TracerWrite(kError, "CDB_GetLogDir: Konnten keinen LogPfad für <%s> ermitteln!", compId);
  result = _AppendBackslash(result);
  configdb::WriteComponentPathLine("%s Log <%s>", compId, result);
  return result;
}

std::u16string CDB_GetLogDir(const std::u16string& compId, bool create) {
  return _ConvertToUnicode(CDB_GetLogDir(_ConvertToUnicode(compId), create));
}

// Unlike the narrow program-directory form, the directory must always exist here. length counts
// char16_t units including the terminator.
unsigned CDB_GetLogDir(const char16_t* pszCompID, char16_t* pszDir, unsigned length, std::uint8_t create) {
  if (pszDir == nullptr || pszCompID == nullptr) {
    // The output buffer's content is undefined: only say whether it is there.
    _TracerWrite(kError, "CDB_GetLogDir: Mindestens ein Parameter ist NULL: pszDir <%S>, pszCompID <%S>!",
                 pszDir ? u"" : u"NULL", pszCompID ? pszCompID : u"NULL");
    return CDB_RESULT_NULL_POINTER;
  }
  if (length > 0) pszDir[0] = u'\0';
  const std::u16string result = CDB_GetLogDir(std::u16string(pszCompID), create != 0);
  if (_PathExists(result)) {
    if (length > result.size()) {
      std::memcpy(pszDir, result.c_str(), (result.size() + 1) * sizeof(char16_t));
      return CDB_RESULT_OK;
    }
    _TracerWrite(kError, "CDB_GetLogDir: Länge <%d> von pszDir ist zu klein, benötigte Länge <%d> ", length,
                 result.size());
    return CDB_RESULT_BUFFER_TOO_SMALL;
  }
  if (!result.empty())
    _TracerWrite(kError, "CDB_GetLogDir: Das Log-Verzeichnis <%S> existiert nicht", result);
  else
    _TracerWrite(kError, "CDB_GetLogDir: Das Log-Verzeichnis konnte nicht ermittelt werden");
  return CDB_RESULT_NOT_FOUND;
}

std::string CDB_GetDataDir(const std::string& compId, bool create, const std::string& dataSet,
                           const std::string& version) {
  (void)version;  // callers pass "1.0"; it does not select anything
  configdb::Init();
  std::string result = _GuessLocalDataDir(compId, dataSet, create);
  _TracerWrite(kInfo, "CDB_GetDataDir: Lokales Datenverzeichnis über Alternative ermittelt: \"%s\"", result);
  if (_PathExists(result))
    _TracerWrite(kInfo, "CDB_GetDataDir: Datenpfad <%s> = \"%s\"", compId, result);
  else
    _TracerWrite(kError, "CDB_GetDataDir: Konnten keinen Datenpfad für <%s> ermitteln!", compId);
  result = _AppendBackslash(result);
  configdb::WriteComponentPathLine("%s Daten <%s>", compId, result);
  return result;
}
