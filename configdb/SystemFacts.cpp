// Small facts about the machine and the running module, path tests and text
// conversion.
#include <string>
#include <vector>

#include "ConfigDbInternal.h"
#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/SystemFacts.h"
#include "text/Text.h"

using configdb::_TracerWrite;
using configdb::kError;
using configdb::kInfo;
using configdb::State;

namespace {

// Platform id and product type values that ClassifyOs compares against the reported version.
constexpr std::uint32_t kPlatformNt = 2;
constexpr std::uint8_t kWorkstation = 1;

// Maps a code from ClassifyOs to display text for the trace; 0 and any unlisted code give the
// unknown text.
const char* OsName(int code) {
  switch (code) {
    case 1: return "Windows XP";
    case 2: return "Windows XP SP1";
    case 3: return "Windows XP SP2";
    case 4: return "Windows XP SP3";
    case 5: return "Windows 2003 Server";
    case 6: return "Windows 2003 Server R2";
    case 7: return "Windows VISTA";
    case 8: return "Windows VISTA SP1";
    case 9: return "Windows VISTA SP2";
    case 10: return "Windows 2008 Server";
    case 11: return "Windows 7";
    case 12: return "Windows 7 SP1";
    case 13: return "Windows 2008 Server R2";
    case 14: return "Windows 8";
    case 15: return "Windows 2012 Server";
    case 16: return "Windows 8.1";
    case 17: return "Windows 2012 Server R2";
    case 18: return "Windows 10";
    case 19: return "Windows 2016 Server";
    case 100: return "Windows Major > 10 und Minor x (nach Win10)";
    case 101: return "Server Windows Major > 10 und Minor x (nach Server2016)";
    default: return "Windows Version UNKNOWN";
  }
}

// Turns a reported version into a code. For example, 6.1 on a workstation with service pack 1
// gives 12, and 5.1 with service pack 2 gives 1 + 2 = 3. A non-NT platform or an unlisted version
// gives 0.
int ClassifyOs(const platform::OsVersion& v) {
  if (v.platformId != kPlatformNt) return 0;
  const bool workstation = v.productType == kWorkstation;
  const unsigned sp = v.servicePackMajor;
  // Any major version above 10 gets one of two catch-all codes, whatever its minor version.
  if (v.majorVersion > 10) return workstation ? 100 : 101;
  if (v.majorVersion == 10) return v.minorVersion == 0 ? (workstation ? 18 : 19) : 0;
  // Service packs 1 to 3 map to codes 2 to 4; no service pack, or any higher one, gives plain 1.
  if (v.majorVersion == 5 && v.minorVersion == 1) return sp >= 1 && sp <= 3 ? static_cast<int>(1 + sp) : 1;
  if (v.majorVersion == 5 && v.minorVersion == 2)
    return platform::Port<platform::SystemFacts>().GetSystemMetrics(platform::metrics::kServerR2) == 0 ? 5 : 6;
  if (v.majorVersion == 6) {
    switch (v.minorVersion) {
      // Servers with major 6, minor 0 get 10 whatever their service pack. Workstations with packs
      // 1 and 2 give 8 and 9, and any other pack gives 7.
      case 0: return !workstation ? 10 : sp == 1 ? 8 : sp == 2 ? 9 : 7;
      case 1: return !workstation ? 13 : sp == 1 ? 12 : 11;
      case 2: return workstation ? 14 : 15;
      case 3: return workstation ? 16 : 17;
      default: return 0;
    }
  }
  return 0;
}

// Drive and directory as the C library's path splitter gives them.
template <class Char>
void SplitDriveAndDirectory(const std::basic_string<Char>& path, std::basic_string<Char>& drive,
                            std::basic_string<Char>& dir) {
  // Example: C:\dir\file.txt gives drive "C:" and dir \dir\. A path with no separator after the
  // drive gives an empty dir. Both slash kinds end the directory part.
  std::size_t start = 0;
  drive.clear();
  if (path.size() >= 2 && path[1] == Char(':')) {
    drive = path.substr(0, 2);
    start = 2;
  }
  const auto last = path.find_last_of(std::basic_string<Char>{Char('\\'), Char('/')});
  dir = last == std::basic_string<Char>::npos || last < start ? std::basic_string<Char>()
                                                             : path.substr(start, last + 1 - start);
}

template <class Char>
bool IsFullPathImpl(const std::basic_string<Char>& path) {
  std::basic_string<Char> drive, dir;
  SplitDriveAndDirectory(path, drive, dir);
  // A path starting with two backslashes has no drive letter, so a placeholder stands in for one.
  // Thus \\srv\share\f counts as full, while \dir\f, dir\f and C:f do not.
  if (drive.empty() && path.size() >= 2 && path[0] == Char('\\') && path[1] == Char('\\')) drive.assign(1, Char('*'));
  return !drive.empty() && !dir.empty();
}

}  // namespace

// The code is cached in the shared state. Since 0 also means "not yet known", a system that
// classifies as 0 is queried again on every call.
int CDB_GetOsVersion() {
  configdb::Init();
  int& code = State().osCode;
  if (code == 0) {
    try {
      platform::OsVersion version;
      const platform::Error e = platform::Port<platform::SystemFacts>().RtlGetVersion(version);
      // A missing function or any other error resets version to a default-constructed value before
      // classifying.
      if (e == platform::err::kProcNotFound) {
        _TracerWrite(kError, "CDB_GetOsVersion: Funktionszeiger für <RtlGetVersion> konnte nicht ermittelt werden!");
        version = platform::OsVersion();
      } else if (e != 0) {
        _TracerWrite(kError, "CDB_GetOsVersion: <RtlGetVersion> lieferte Fehler <%d>!", e);
        version = platform::OsVersion();
      }
      code = ClassifyOs(version);
    } catch (...) {
      _TracerWrite(kError, "CDB_GetOsVersion: Im Catch...");
    }
  }
  _TracerWrite(kInfo, "CDB_GetOsVersion: \"%d\" (%s)", code, OsName(code));
  return code;
}

// Fills the four parts of a file's version and skips any null pointer. When a step fails, false is
// returned and the outputs are left untouched.
bool _GetFileVersionFromFile(const std::u16string& fileName, int* p1, int* p2, int* p3, int* p4) {
  auto& facts = platform::Port<platform::SystemFacts>();
  if (!_PathExists(fileName)) {
    _TracerWrite(kError, "_GetFileVersionFromFile: Der Dateiname <%S> existiert nicht!", fileName);
    return false;
  }
  std::uint32_t size = 0;
  // Only a size of 0 counts as failure; the error code is just reported alongside it.
  if (platform::Error e = facts.GetFileVersionInfoSize(fileName, size); size == 0) {
    _TracerWrite(kError, "_GetFileVersionFromFile: GetLastError <%d>, die FileVersionInfoSize konnte nicht ermittelt werden!",
                 e);
    return false;
  }
  std::vector<std::uint8_t> block;
  if (platform::Error e = facts.GetFileVersionInfo(fileName, size, block)) {
    _TracerWrite(kError,
                 "_GetFileVersionFromFile: GetLastError <%d>, die Dateiversion von <kernel32.dll> konnte nicht "
                 "ermittelt werden!",
                 e);
    return false;
  }
  platform::FixedFileInfo info;
  if (platform::Error e = facts.QueryFixedFileInfo(block, info)) {
    _TracerWrite(kError, "_GetFileVersionFromFile: GetLastError <%d>, FIXEDFILEINFO konnte nicht ermittelt werden!", e);
    return false;
  }
  // The fixed-info block must carry the expected signature before its version words are read.
  if (info.signature != 0xFEEF04BD) {
    _TracerWrite(kError, "_GetFileVersionFromFile: Die Signatur <0x%08x> ist unbekannt!", info.signature);
    return false;
  }
  if (info.fileVersionMS != info.productVersionMS)
    _TracerWrite(kInfo, "_GetFileVersionFromFile: FileVersionMS <0x%08x> != ProductVersionMS <0x%08x>!",
                 info.fileVersionMS, info.productVersionMS);
  if (info.fileVersionLS != info.productVersionLS)
    _TracerWrite(kInfo, "_GetFileVersionFromFile: FileVersionLS <0x%08x> != ProductVersionLS <0x%08x>!",
                 info.fileVersionLS, info.productVersionLS);
  // The first two parts come from the product version and the last two from the file version; for
  // example, a productVersionMS of 0x0006000A gives 6 and 10.
  if (p1) *p1 = static_cast<int>(info.productVersionMS >> 16);
  if (p2) *p2 = static_cast<int>(info.productVersionMS & 0xFFFF);
  if (p3) *p3 = static_cast<int>(info.fileVersionLS >> 16);
  if (p4) *p4 = static_cast<int>(info.fileVersionLS & 0xFFFF);
  return true;
}

std::u16string CDB_GetOsBuildNr(const std::u16string& fileName) {
  configdb::Init();
  std::u16string result = u"0.0.0.0";
  int a = 0, b = 0, c = 0, d = 0;
  if (_GetFileVersionFromFile(fileName, &a, &b, &c, &d)) {
    _TracerWrite(kInfo, "_GetFileVersionFromFile: <%d><%d><%d><%d>", a, b, c, d);
    result = text::WFormat(u"%d.%d.%d.%d", a, b, c, d);
  } else {
    _TracerWrite(kError, "CDB_GetOsBuildNr: Die BuildNr konnte nicht ermittelt werden!");
  }
  return result;
}

bool CDB_IsRemoteSession() {
  auto& facts = platform::Port<platform::SystemFacts>();
  bool remote = false;
  const int metric = facts.GetSystemMetrics(platform::metrics::kRemoteSession);
  _TracerWrite(kInfo, "CDB_IsRemoteSession: GetSystemMetrics Returncode <%d> (0=lokal)", metric);
  // A nonzero remote-session metric settles the answer; otherwise the registry's GlassSessionId
  // decides.
  if (metric != 0) {
    remote = true;
  } else {
    const std::uint32_t glassSessionId =
        configdb::_ReadDWORDFromRegistry("SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "GlassSessionId");
    _TracerWrite(kInfo, "CDB_IsRemoteSession: _ReadDWORDFromRegistry returns <%d>", glassSessionId);
    // A zero GlassSessionId leaves the answer local. Otherwise the process counts as remote only
    // in a session other than 0 and other than that id: with id 1, session 2 is remote and session
    // 1 is local.
    if (glassSessionId != 0) {
      std::uint32_t sessionId = 0;
      // If the session id cannot be read, the answer stays local.
      if (platform::Error e = facts.CurrentSessionId(sessionId)) {
        _TracerWrite(kError, "CDB_IsRemoteSession: Fehler <%d>, Fehler bei ProcessIdToSessionId()", e);
      } else {
        _TracerWrite(kInfo, "CDB_IsRemoteSession: ProcessIdToSessionId returns <%d>", sessionId);
        remote = sessionId != 0 && sessionId != glassSessionId;
      }
    }
  }
  _TracerWrite(kInfo, "CDB_IsRemoteSession: returns <%s>", remote ? "TRUE" : "FALSE");
  return remote;
}

bool CDB_IsWTSServer() {
  auto& facts = platform::Port<platform::SystemFacts>();
  // Only a result of exactly 1 counts: the terminal suite must be present and the single-user
  // variant absent.
  const bool server = facts.VerifySuite(platform::suite::kTerminal) == 1 &&
                      facts.VerifySuite(platform::suite::kSingleUserTs) != 1;
  _TracerWrite(kInfo, "CDB_IsWTSServer: returns <%s>", server ? "TRUE" : "FALSE");
  return server;
}

std::string CBD_GetTempDir() {
  configdb::Init();
  std::string temp;
  if (platform::Port<platform::FileSystem>().GetTempPath(temp) != platform::err::kSuccess) temp.clear();
  // Longer results are cut to kPathChars characters; an empty or non-existent directory then
  // yields the empty string.
  if (temp.size() > configdb::kPathChars) temp.resize(configdb::kPathChars);
  if (temp.empty() || !_PathExists(temp)) temp.clear();
  _TracerWrite(kInfo, "CBD_GetTempDir: Temporärer Pfad = \"%s\"", temp);
  return temp;
}

std::string CDB_GetModuleDir(platform::ModuleHandle module) {
  configdb::Init();
  auto& s = State();
  auto& modules = platform::Port<platform::Modules>();
  std::string* cached = nullptr;
  // Only the executable (None) and this module have cache slots; any other handle is looked up on
  // every call.
  if (module == platform::ModuleHandle::None)
    cached = &s.executablePath;
  else if (module == s.ownModule)
    cached = &s.ownModulePath;

  std::string fileName;
  // An empty cached entry counts as absent, so a failed lookup is retried on the next call.
  if (cached != nullptr && !cached->empty()) {
    fileName = *cached;
  } else {
    if (modules.GetModuleFileName(module, fileName) != platform::err::kSuccess) fileName.clear();
    if (fileName.size() >= configdb::kPathChars) fileName.resize(configdb::kPathChars - 1);  // the 260-byte buffer
    if (cached != nullptr) *cached = fileName;
  }
  std::string drive, dir;
  SplitDriveAndDirectory(fileName, drive, dir);
  std::string result = drive + dir;
  if (result.compare(0, 4, "\\??\\") == 0) result.erase(0, 4);
  return result;
}

std::string CDB_GetThisDllDir() {
  configdb::Init();
  // ownModule is filled in by Init, which is why Init runs first.
  const std::string dir = CDB_GetModuleDir(State().ownModule);
  _TracerWrite(kInfo, "CDB_GetThisDllDir: Ermittelter Pfad <%s>.", dir);
  return dir;
}

// Queried on each call, without Init or a cache; returns an empty string on failure.
std::u16string _GetThisModuleFileName() {
  auto& modules = platform::Port<platform::Modules>();
  std::string path;
  if (modules.GetModuleFileName(modules.ThisModule(), path) != platform::err::kSuccess) return u"";
  return text::AnsiToWide(path);
}

bool _PathExists(const std::string& path) {
  // An empty path is reported as missing without asking the file system.
  return !path.empty() && platform::Port<platform::FileSystem>().Access(path) == platform::crt::kOk;
}

bool _PathExists(const std::u16string& path) {
  return !path.empty() && platform::Port<platform::FileSystem>().AccessW(path) == platform::crt::kOk;
}

bool _IsFullPath(const std::string& path) { return IsFullPathImpl(path); }
bool _IsFullPath(const std::u16string& path) { return IsFullPathImpl(path); }

std::u16string _ConvertToUnicode(const std::string& textIn) {
  // The runtime's locale is never changed: each byte is the character of the same value.
  return text::CrtToWide(textIn);
}

std::string _ConvertToUnicode(const std::u16string& textIn) {
  std::string out;
  // A failed conversion is traced and gives the empty string.
  if (!text::CrtWideToNarrow(textIn, textIn.size(), out)) {
    _TracerWrite(kError, "_ConvertToUnicode: Fehler beim Konvertieren des Strings <%S>!", textIn);
    return std::string();
  }
  return out;
}
