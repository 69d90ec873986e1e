/*
 * Reads values from an INI data file through the private-profile API and refreshes that data file
 * from a configuration file. The constructors fix the trace category and the data file path. Reads
 * go through GetIniValueString, on which GetVersionString builds.
 * IsKonfigFileVersionNewerAsDataFile compares the version values of both files as integers,
 * reading the configuration file's value through a second CIniFileBase. CopyKonfigToDataFile
 * copies the configuration file over the data file when that check says so, and a data path too
 * long for its buffer is refused once and then blocks reading and copying.
 */
#include "IniFileBase.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "ConfigDb.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "text/Format.h"
#include "text/Text.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace FileOperations {

namespace {

constexpr char16_t kSourceFile[] = u"BasisLibs_MitTracing\\FileOperationsLib\\IniFileBase";
constexpr char16_t kMethodCtor[] = u"FileOperations::CIniFileBase::CIniFileBase";
constexpr std::size_t kCategoryChars = 256;  // with the terminating zero
constexpr std::size_t kPathBytes = 260;      // with the terminating zero
constexpr std::size_t kVersionBytes = 128;   // section, key and value of the version read
constexpr char kMissingMarker[] = "INI_FEHLER";
constexpr char kVersionDefault[] = "LEER";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The first `bytes` - 1 bytes of `s`, as a copy into a buffer of that size keeps them.
std::string Cut(const std::string& s, std::size_t bytes) { return s.size() < bytes ? s : s.substr(0, bytes - 1); }

}  // namespace

// Parses like atoi but clamps: leading blanks and one sign are skipped, and reading stops at the
// first non-digit. Examples: "  +42abc" gives 42, "3.1" gives 3, "LEER" or "" gives 0, and eleven
// nines give INT_MAX.
int VersionNumber(const std::string& version) {
  std::size_t i = 0;
  while (i < version.size() && IsBlank(version[i])) ++i;
  bool negative = false;
  if (i < version.size() && (version[i] == '+' || version[i] == '-')) negative = version[i++] == '-';
  long long value = 0;
  for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
    value = value * 10 + (version[i] - '0');
    // Holding at INT_MAX + 1 keeps the long long from overflowing and still lets a negative text
    // reach exactly INT_MIN after negation.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;  // held, no overflow
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

CIniFileBase::CIniFileBase(const std::string& category, const std::string& dataDir, const std::string& dataFile,
                           const std::string& konfigDir, const std::string& konfigFile,
                           const std::string& versionSection, const std::string& versionKey) {
  // The category is stored before the first trace, so those lines carry it.
  StoreCategory(text::AnsiToWide(category));
  {
    MethodTrace trace(16, category_, kMethodCtor, kSourceFile, 37, u"");
    std::string path = dataDir;
    // A backslash is added only when missing; an empty directory leaves the bare file name.
    if (!path.empty() && path.back() != '\\') path += '\\';
    SetDataFile(path + dataFile);
  }
  MethodTrace trace(16, category_, kMethodCtor, kSourceFile, 110, u"");
  konfigDir_ = konfigDir;
  konfigFile_ = konfigFile;
  versionSection_ = versionSection;
  versionKey_ = versionKey;
}

CIniFileBase::CIniFileBase(const char16_t* category, const std::string& iniFile, const std::string& versionSection,
                           const std::string& versionKey) {
  // A null category becomes an empty one. This constructor sets no configuration directory or
  // file, so CopyKonfigToDataFile on such an object returns false.
  StoreCategory(category != nullptr ? std::u16string(category) : std::u16string());
  {
    MethodTrace trace(16, category_, kMethodCtor, kSourceFile, 62, u"");
    SetDataFile(iniFile);
  }
  MethodTrace trace(16, category_, kMethodCtor, kSourceFile, 84, u"");
  versionSection_ = versionSection;
  versionKey_ = versionKey;
}

void CIniFileBase::StoreCategory(const std::u16string& category) {
  // Only the first call takes effect; later calls keep the stored category.
  if (categorySet_) return;
  // At most 255 characters, leaving room for the zero.
  const std::size_t chars = std::min(category.size(), kCategoryChars - 1);
  std::memcpy(category_, category.data(), chars * sizeof(char16_t));
  category_[chars] = u'\0';
  categorySet_ = true;
}

void CIniFileBase::SetDataFile(const std::string& path) {
  // At most 259 bytes fit with the zero, so a 260-byte path is refused.
  dataFileUsable_ = path.size() < kPathBytes;
  if (dataFileUsable_) {
    dataFile_ = path;
    return;
  }
  // Cut to its buffer, the path would name another file (a sibling, or one in a
  // parent directory); without a data file every read fails and nothing is copied.
  dataFile_.clear();
  TraceWrite(2, category_, u"Der Pfad der Daten-Datei <%S> ist länger als %d Zeichen und wird nicht verwendet!",
             path, static_cast<int>(kPathBytes - 1));
}

bool CIniFileBase::GetIniValueString(const char* section, const char* key, char* destination,
                                     std::uint32_t destinationSize, const char* defaultValue) {
  MethodTrace trace(16, category_, u"FileOperations::CIniFileBase::GetIniValueString", kSourceFile, 387, u"");
  if (destination == nullptr || destinationSize == 0) {
    TraceWrite(2, category_, u"Es wurde keine Destination angegeben!");
    return false;
  }
  // An unusable or inaccessible data file returns false without writing the default into
  // destination.
  if (!dataFileUsable_ || platform::Port<platform::FileSystem>().Access(dataFile_) != platform::crt::kOk) return false;
  TraceWrite(16, category_, u"Lese aus Datei [%S] - Section [%S] - Key [%S]", dataFile_, section, key);

  char value[kPathBytes] = {};
  const std::uint32_t length = platform::Port<platform::ProfileFiles>().GetPrivateProfileStringA(
      section != nullptr ? section : "", key != nullptr ? key : "", kMissingMarker, value, kPathBytes, dataFile_);
  value[kPathBytes - 1] = '\0';
  // A value must be strictly shorter than destinationSize to fit with its zero. A longer value, an
  // empty one or one equal to the marker gets the default instead. Example: destinationSize 8
  // accepts up to 7 characters.
  if (length != 0 && std::strcmp(value, kMissingMarker) != 0 && std::strlen(value) < destinationSize) {
    text::FormatNarrow(destination, destinationSize, "%s", value);
    TraceWrite(16, category_, u"Key [%S] wurde gelesen, Wert [%S]", key, value);
    return true;
  }
  text::FormatNarrow(destination, destinationSize, "%s", defaultValue != nullptr ? defaultValue : "");
  TraceWrite(4, category_, u"Key [%S] konnte nicht gelesen werden, verwende Defaultwert [%S]", key, destination);
  return false;
}

bool CIniFileBase::GetVersionString(std::string& version) {
  MethodTrace trace(8, category_, u"FileOperations::CIniFileBase::GetVersionString", kSourceFile, 350, u"");
  if (versionSection_.empty() || versionKey_.empty()) {
    TraceWrite(4, category_, u"Section-Name oder Versions-Name ist leer!");
    version.clear();
    return false;
  }
  // Section and key are cut to 127 bytes, as a copy into 128-byte buffers would keep them.
  const std::string section = Cut(versionSection_, kVersionBytes);
  const std::string key = Cut(versionKey_, kVersionBytes);
  TraceWrite(16, category_, u"SectionName <%S>, VersionsString-Name <%S> wird aus <%S> ausgelesen.", section, key,
             dataFile_);
  char value[kVersionBytes] = {};
  // Passing 127 as the size allows a value of at most 126 characters. On failure `version` keeps
  // what the caller passed, and "LEER" stays in the local buffer only.
  if (GetIniValueString(section.c_str(), key.c_str(), value, kVersionBytes - 1, kVersionDefault)) {
    version = value;
    TraceWrite(16, category_, u"Version <%S> wurde aus <%S> ausgelesen.", value, dataFile_);
    return true;
  }
  TraceWrite(4, category_, u"Die Version konnte nicht aus <%S> ausgelesen werden.", dataFile_);
  return false;
}

bool CIniFileBase::IsKonfigFileVersionNewerAsDataFile() {
  MethodTrace trace(16, category_, u"FileOperations::CIniFileBase::IsKonfigFileVersionNewerAsDataFile", kSourceFile,
                    147, u"");
  const std::string konfigFile = KonfigFilePath();
  if (konfigFile.empty() || !_PathExists(konfigFile)) {
    TraceWrite(16, category_, u"Die Konfig-Datei <%S> ist nicht vorhanden. => false", konfigFile);
    return false;
  }
  if (versionSection_.empty() || versionKey_.empty()) {
    TraceWrite(4, category_, u"Versions-Sektionsname oder Versions-Stringname ist leer!");
    // Without version names, the copy goes ahead with no comparison.
    return true;
  }
  if (!dataFileUsable_) return false;  // said once, when the path did not fit
  // A missing data file is always replaced.
  if (!_PathExists(dataFile_)) return true;

  std::string konfigVersion;
  // A second object for the configuration file, with this object's category and version names.
  CIniFileBase konfig(category_, konfigFile, versionSection_, versionKey_);
  konfig.GetVersionString(konfigVersion);
  if (konfigVersion.empty()) {
    TraceWrite(4, category_, u"Im Konfig-Datei <%S> ist keine Versionsinfo vorhanden. => false", konfigFile);
    return false;
  }
  TraceWrite(16, category_, u"Die Konfig-Datei <%S> hat die Versionsnummer <%S>", konfigFile, konfigVersion);
  std::string dataVersion;
  // A failed read leaves dataVersion empty, which counts as 0, so any positive configuration
  // version wins.
  GetVersionString(dataVersion);
  TraceWrite(16, category_, u"Die Daten-Datei <%S> hat die Versionsnummer <%S>", dataFile_, dataVersion);

  // The comparison is numeric, not textual: "12" beats "9", while "3.1" and "3.0" both count as 3
  // and give false.
  if (VersionNumber(konfigVersion) > VersionNumber(dataVersion)) {
    TraceWrite(16, category_,
               u"Die Konfig-Datei <%S> hat eine höhere Versionsnummer als die Daten-Datei <%S>. => true",
               konfigFile, dataFile_);
    return true;
  }
  TraceWrite(4, category_,
             u"Die Konfig-Datei <%S> hat keine höhere Versionsnummer als die Daten-Datei <%S>. => false",
             konfigFile, dataFile_);
  return false;
}

bool CIniFileBase::CopyKonfigToDataFile() {
  MethodTrace trace(16, category_, u"FileOperations::CIniFileBase::CopyKonfigToDataFile", kSourceFile, 198, u"");
  if (konfigDir_.empty() || konfigFile_.empty()) {
    TraceWrite(4, category_, u"Der Konfig-Pfad oder die Konfig-Datei ist leer!");
    return false;
  }
  if (!IsKonfigFileVersionNewerAsDataFile()) return false;
  const std::string konfigFile = KonfigFilePath();
  if (!dataFileUsable_) return false;  // no version section: the check above does not look at the data file
  const platform::Error error =
      platform::Port<platform::FileSystem>().CopyFileA(konfigFile, dataFile_, /*failIfExists=*/false);
  if (error == platform::err::kSuccess) {
    TraceWrite(16, category_, u"Die Konfig-Datei <%S> wurde nach <%S> kopiert.", konfigFile, dataFile_);
    return true;
  }
  TraceWrite(2, category_, u"Beim Kopieren der Konfig-Datei <%S> nach <%S> trat Fehler <%d> auf!", konfigFile,
             dataFile_, error);
  return false;
}

std::string CIniFileBase::GetIniFilename() {
  MethodTrace trace(16, category_, u"FileOperations::CIniFileBase::GetIniFilename", kSourceFile, 320, u"");
  TraceWrite(16, category_, u"Datendatei-Name: <%S>", dataFile_);
  // Empty when the path was refused.
  return dataFile_;
}

}  // namespace FileOperations
