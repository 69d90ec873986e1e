// The settings file object: its data file path, reads, version rule and the
// refresh of the working copy from the template, against the fake machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "FakeMachine.h"
#include "IniFileBase.h"

namespace {

using FileOperations::CIniFileBase;
using testsupport::FakeMachine;
using testsupport::TraceLine;
using FileOp = testsupport::FakeFileSystem::Op;
namespace err = platform::err;

constexpr char kCategory[] = "WeXo.Cert.Ini";
// The data directory has no trailing backslash and the template directory has one, matching how
// each path is joined: a backslash is added after the data directory, while the template directory
// is used as it is.
constexpr char kKonfigDir[] = "C:\\Konfig\\";
constexpr char kDataDir[] = "C:\\Daten";
constexpr char kName[] = "Zertifikate.ini";
const std::string kKonfigFile = std::string(kKonfigDir) + kName;
// The path the object is expected to report and read as its data file.
const std::string kDataFile = std::string(kDataDir) + "\\" + kName;

// No section is added around the body; an empty version gives the body alone, so the file has no
// version entry.
std::string Ini(const std::string& version, const std::string& body = "") {
  return (version.empty() ? "" : "[FILEVERSION]\r\nVersion=" + version + "\r\n") + body;
}

// Template directory and name stay fixed, and the version key is always "Version", so an empty
// versionSection exercises the rule for a missing version section name.
CIniFileBase Make(const std::string& dataDir = kDataDir, const std::string& dataName = kName,
                  const std::string& versionSection = "FILEVERSION") {
  return CIniFileBase(kCategory, dataDir, dataName, kKonfigDir, kName, versionSection, "Version");
}

// Exact match on level, this file's category and text.
bool Has(const FakeMachine& m, int level, const std::string& text) {
  const auto lines = m.trace.lines();
  return std::find(lines.begin(), lines.end(), TraceLine{level, kCategory, text}) != lines.end();
}

int CountAtLevel(const FakeMachine& m, int level) {
  const auto lines = m.trace.lines();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const TraceLine& l) { return l.level == level; }));
}

// All trace lines, one per row as level and text, attached to failed checks to show what was
// traced.
std::string AllLines(const FakeMachine& m) {
  std::string out;
  for (const auto& line : m.trace.lines()) out += std::to_string(line.level) + " " + line.text + "\n";
  return out;
}

// VersionNumber takes the leading integer. Leading blanks and tabs are skipped, one sign is
// allowed, digits stop at the first other character, no digits give 0, and values beyond int clamp
// to INT_MAX or INT_MIN. So 1.9 and 1.2 both give 1.
TEST(IniVersionNumber, LeadingIntegerOfTheText) {
  struct Case {
    const char* text;
    int number;
  } cases[] = {
      {"2", 2},         {"1.9", 1},       {"1.2", 1},         {"10", 10},         {"0010", 10},
      {"", 0},          {"abc", 0},       {".5", 0},          {"  7x", 7},        {"\t12", 12},
      {"+3", 3},        {"-4", -4},       {"--4", 0},         {"+-1", 0},         {"1 2", 1},
      {"- 1", 0},       {"LEER", 0},      {"99999999999", INT_MAX},           {"-99999999999", INT_MIN},
      {"2147483647", INT_MAX},            {"-2147483648", INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(FileOperations::VersionNumber(c.text), c.number);
  }
}

// The data path gets a backslash before the name unless the directory already ends in one, and an
// empty directory leaves the bare name. The template path is directory plus name with nothing
// added, so C:\Konfig gives C:\KonfigZertifikate.ini.
TEST(IniFileBase, DataFilePathAndTemplatePathAreJoinedTheirOwnWays) {
  struct Case {
    const char* name;
    std::string dataDir;
    std::string konfigDir;
    std::string dataFile;
    std::string konfigFile;  // as the refresh names it
  } cases[] = {
      {"directory without backslash", "C:\\Daten", "C:\\Konfig\\", "C:\\Daten\\Zertifikate.ini",
       "C:\\Konfig\\Zertifikate.ini"},
      {"directory with backslash", "C:\\Daten\\", "C:\\Konfig\\", "C:\\Daten\\Zertifikate.ini",
       "C:\\Konfig\\Zertifikate.ini"},
      {"empty directory", "", "C:\\Konfig\\", "Zertifikate.ini", "C:\\Konfig\\Zertifikate.ini"},
      {"a slash is no backslash", "C:\\Daten/", "C:\\Konfig\\", "C:\\Daten/\\Zertifikate.ini",
       "C:\\Konfig\\Zertifikate.ini"},
      {"template directory is joined as it is", "C:\\Daten", "C:\\Konfig", "C:\\Daten\\Zertifikate.ini",
       "C:\\KonfigZertifikate.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    CIniFileBase ini(kCategory, c.dataDir, kName, c.konfigDir, kName, "FILEVERSION", "Version");
    EXPECT_EQ(ini.GetIniFilename(), c.dataFile);
    // The constructor traces the joined data path at level 16.
    EXPECT_TRUE(Has(m, 16, "Datendatei-Name: <" + c.dataFile + ">"));
    // No files exist on this machine, so the refresh fails, and its trace line is the only place
    // that shows the joined template path.
    EXPECT_FALSE(ini.CopyKonfigToDataFile());
    EXPECT_TRUE(Has(m, 16, "Die Konfig-Datei <" + c.konfigFile + "> ist nicht vorhanden. => false")) << AllLines(m);
  }
}

TEST(IniFileBase, ConstructorsTraceTheirTwoStepsAtLevel16) {
  FakeMachine m;
  { CIniFileBase owner(kCategory, kDataDir, kName, kKonfigDir, kName, "FILEVERSION", "Version"); }
  { CIniFileBase single(u"WeXo.Cert.Ini", kDataFile, "FILEVERSION", "Version"); }
  // Each constructor traces two entry lines at level 16, so the two objects give four lines in the
  // order they were built; the numbers in the lines are compared as they stand.
  const std::string begin = "---> Beginn: FileOperations::CIniFileBase::CIniFileBase (";
  const std::string file = ") BasisLibs_MitTracing\\FileOperationsLib\\IniFileBase";
  std::vector<TraceLine> entries;
  for (const auto& line : m.trace.lines()) {
    if (line.text.rfind("---> ", 0) == 0) entries.push_back(line);
  }
  const std::vector<TraceLine> expected = {
      {16, kCategory, begin + "37" + file},
      {16, kCategory, begin + "110" + file},
      {16, kCategory, begin + "62" + file},
      {16, kCategory, begin + "84" + file},
  };
  EXPECT_EQ(entries, expected);
}

TEST(IniFileBase, GetIniValueStringRows) {
  const std::string longValue(20, 'L');
  // One data file serves all rows: a normal value, the exact marker INI_FEHLER, the marker in
  // small letters, an empty value, a 20-character value, and a key with a blank before the equals
  // sign and blanks around its value.
  const std::string body = "[Werte]\r\nKey=Wert\r\nMarker=INI_FEHLER\r\nMarkerKlein=ini_fehler\r\nLeer=\r\nLang=" +
                           longValue + "\r\nLuft =  mit Luft  \r\n";
  // A failed read returns false, copies the default and traces at level 4; a successful read
  // returns true and traces at level 16. The value must leave room for the terminator: 20
  // characters fail with size 20 and fit with 21. A default is cut to size minus one, so DEFAULT
  // in 4 bytes becomes DEF.
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    std::uint32_t size;
    const char* defaultValue;
    bool read;
    std::string value;
    TraceLine line;
  } cases[] = {
      {"value read", "Werte", "Key", 16, "D", true, "Wert", {16, kCategory, "Key [Key] wurde gelesen, Wert [Wert]"}},
      {"section and key without case", "WERTE", "kEY", 16, "D", true, "Wert",
       {16, kCategory, "Key [kEY] wurde gelesen, Wert [Wert]"}},
      {"blanks around the value go", "Werte", "Luft", 16, "D", true, "mit Luft",
       {16, kCategory, "Key [Luft] wurde gelesen, Wert [mit Luft]"}},
      {"the marker counts as missing", "Werte", "Marker", 16, "D", false, "D",
       {4, kCategory, "Key [Marker] konnte nicht gelesen werden, verwende Defaultwert [D]"}},
      {"the marker in other case is a value", "Werte", "MarkerKlein", 16, "D", true, "ini_fehler",
       {16, kCategory, "Key [MarkerKlein] wurde gelesen, Wert [ini_fehler]"}},
      {"empty value", "Werte", "Leer", 16, "D", false, "D",
       {4, kCategory, "Key [Leer] konnte nicht gelesen werden, verwende Defaultwert [D]"}},
      {"missing key", "Werte", "Fehlt", 16, "D", false, "D",
       {4, kCategory, "Key [Fehlt] konnte nicht gelesen werden, verwende Defaultwert [D]"}},
      {"missing section", "Andere", "Key", 16, "D", false, "D",
       {4, kCategory, "Key [Key] konnte nicht gelesen werden, verwende Defaultwert [D]"}},
      {"missing key without default", "Werte", "Fehlt", 16, nullptr, false, "",
       {4, kCategory, "Key [Fehlt] konnte nicht gelesen werden, verwende Defaultwert []"}},
      {"value as long as the destination", "Werte", "Lang", 20, "D", false, "D",
       {4, kCategory, "Key [Lang] konnte nicht gelesen werden, verwende Defaultwert [D]"}},
      {"value one shorter than the destination", "Werte", "Lang", 21, "D", true, longValue,
       {16, kCategory, "Key [Lang] wurde gelesen, Wert [" + longValue + "]"}},
      {"default cut to the destination", "Werte", "Fehlt", 4, "DEFAULT", false, "DEF",
       {4, kCategory, "Key [Fehlt] konnte nicht gelesen werden, verwende Defaultwert [DEF]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    m.files.AddFile(kDataFile, body);
    CIniFileBase ini = Make();
    char destination[64];
    // Filling with 'x' lets the check below see that the byte at index size was not written; with
    // size 4 that byte is destination[4].
    std::fill(std::begin(destination), std::end(destination), 'x');
    EXPECT_EQ(ini.GetIniValueString(c.section, c.key, destination, c.size, c.defaultValue), c.read);
    EXPECT_EQ(std::string(destination), c.value);
    EXPECT_EQ(destination[c.size], 'x') << "nothing written past the destination";
    // Every read first traces the file, section and key at level 16, whatever its result.
    EXPECT_TRUE(Has(m, 16, std::string("Lese aus Datei [") + kDataFile + "] - Section [" + c.section + "] - Key [" +
                               c.key + "]"));
    EXPECT_TRUE(Has(m, c.line.level, c.line.text)) << AllLines(m);
  }
}

TEST(IniFileBase, ReadingWithoutTheDataFileLeavesTheDestinationAsItWas) {
  FakeMachine m;
  m.files.AddFile(kKonfigFile, "[Werte]\r\nKey=Vorlage\r\n");  // the template is not read
  CIniFileBase ini = Make();
  // Without the data file nothing is read and the destination keeps its text. The default is not
  // copied, the template is not consulted, and no level 4 or level 2 line is written.
  char destination[16] = "vorher";
  EXPECT_FALSE(ini.GetIniValueString("Werte", "Key", destination, sizeof destination, "Default"));
  EXPECT_STREQ(destination, "vorher");
  EXPECT_EQ(m.profiles.reads, 0);
  EXPECT_EQ(CountAtLevel(m, 4) + CountAtLevel(m, 2), 0) << AllLines(m);
}

TEST(IniFileBase, ADestinationThatIsNotThereIsAnError) {
  FakeMachine m;
  m.files.AddFile(kDataFile, "[Werte]\r\nKey=Wert\r\n");
  CIniFileBase ini = Make();
  char destination[4] = "abc";
  // A null destination and a zero size each return false with a level 2 line, two lines in all,
  // before any read; the destination keeps its text.
  EXPECT_FALSE(ini.GetIniValueString("Werte", "Key", nullptr, 16, "D"));
  EXPECT_FALSE(ini.GetIniValueString("Werte", "Key", destination, 0, "D"));
  EXPECT_STREQ(destination, "abc");
  EXPECT_EQ(CountAtLevel(m, 2), 2);
  EXPECT_TRUE(Has(m, 2, "Es wurde keine Destination angegeben!"));
  EXPECT_EQ(m.profiles.reads, 0);
}

TEST(IniFileBase, GetVersionStringRows) {
  struct Case {
    const char* name;
    std::optional<std::string> data;
    std::string section;
    bool read;
    std::string version;  // starts as "alt"
    TraceLine line;
  } cases[] = {
      {"version read", Ini("3.1"), "FILEVERSION", true, "3.1",
       {16, kCategory, "Version <3.1> wurde aus <" + kDataFile + "> ausgelesen."}},
      {"no version key", Ini("", "[FILEVERSION]\r\nAndere=1\r\n"), "FILEVERSION", false, "alt",
       {4, kCategory, "Die Version konnte nicht aus <" + kDataFile + "> ausgelesen werden."}},
      {"no data file", std::nullopt, "FILEVERSION", false, "alt",
       {4, kCategory, "Die Version konnte nicht aus <" + kDataFile + "> ausgelesen werden."}},
      {"empty section name", Ini("3"), "", false, "", {4, kCategory, "Section-Name oder Versions-Name ist leer!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    if (c.data) m.files.AddFile(kDataFile, *c.data);
    CIniFileBase ini = Make(kDataDir, kName, c.section);
    std::string version = "alt";
    // A missing key or data file returns false and leaves the version as it was, while an empty
    // section name returns false and clears it to an empty string.
    EXPECT_EQ(ini.GetVersionString(version), c.read);
    EXPECT_EQ(version, c.version);
    EXPECT_TRUE(Has(m, c.line.level, c.line.text)) << AllLines(m);
  }
}

TEST(IniFileBase, RefreshRows) {
  const std::string newer = "Die Konfig-Datei <" + kKonfigFile + "> hat eine h\xF6here Versionsnummer als die Daten-Datei <" +
                            kDataFile + ">. => true";
  const std::string notNewer = "Die Konfig-Datei <" + kKonfigFile +
                               "> hat keine h\xF6here Versionsnummer als die Daten-Datei <" + kDataFile + ">. => false";
  const std::string copied = "Die Konfig-Datei <" + kKonfigFile + "> wurde nach <" + kDataFile + "> kopiert.";
  // The template is copied only when its version number is strictly greater, compared as
  // VersionNumber integers: 10 beats 9, and 1.5 against 1.2 is 1 against 1. A working copy without
  // a version counts as 0 and is traced with an empty number. A missing working copy is always
  // replaced by the template, even one without a version. An empty version section name leads to a
  // copy in every case, with a level 4 line.
  struct Case {
    const char* name;
    std::optional<std::string> konfig;
    std::optional<std::string> data;
    std::string versionSection;
    bool copied;
    std::vector<TraceLine> lines;
  } cases[] = {
      {"template 2 over working copy 1", Ini("2", "[A]\r\nk=neu\r\n"), Ini("1", "[A]\r\nk=alt\r\n"), "FILEVERSION",
       true,
       {{16, kCategory, "Die Konfig-Datei <" + kKonfigFile + "> hat die Versionsnummer <2>"},
        {16, kCategory, "Die Daten-Datei <" + kDataFile + "> hat die Versionsnummer <1>"},
        {16, kCategory, newer},
        {16, kCategory, copied}}},
      {"1.5 against 1.2: both count as 1", Ini("1.5"), Ini("1.2"), "FILEVERSION", false, {{4, kCategory, notNewer}}},
      {"equal versions", Ini("3"), Ini("3"), "FILEVERSION", false, {{4, kCategory, notNewer}}},
      {"lower template", Ini("1"), Ini("2"), "FILEVERSION", false, {{4, kCategory, notNewer}}},
      {"numbers, not texts: 10 over 9", Ini("10"), Ini("9"), "FILEVERSION", true, {{16, kCategory, newer}}},
      {"working copy without version counts as 0", Ini("1"), Ini("", "[A]\r\nk=alt\r\n"), "FILEVERSION", true,
       {{16, kCategory, "Die Daten-Datei <" + kDataFile + "> hat die Versionsnummer <>"}, {16, kCategory, newer}}},
      {"working copy missing", Ini("1"), std::nullopt, "FILEVERSION", true, {{16, kCategory, copied}}},
      {"template without version", Ini("", "[A]\r\nk=neu\r\n"), Ini("1"), "FILEVERSION", false,
       {{4, kCategory, "Im Konfig-Datei <" + kKonfigFile + "> ist keine Versionsinfo vorhanden. => false"}}},
      {"template without version, working copy missing", Ini("", "[A]\r\nk=neu\r\n"), std::nullopt, "FILEVERSION",
       true, {{16, kCategory, copied}}},
      {"template missing", std::nullopt, Ini("1"), "FILEVERSION", false,
       {{16, kCategory, "Die Konfig-Datei <" + kKonfigFile + "> ist nicht vorhanden. => false"}}},
      {"no version section named: always copied", Ini("1"), Ini("5"), "", true,
       {{4, kCategory, "Versions-Sektionsname oder Versions-Stringname ist leer!"}, {16, kCategory, copied}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    // The data directory exists so a copy has a target even when the working copy is missing.
    m.files.AddDirectory(kDataDir);
    if (c.konfig) m.files.AddFile(kKonfigFile, *c.konfig);
    if (c.data) m.files.AddFile(kDataFile, *c.data);
    CIniFileBase ini = Make(kDataDir, kName, c.versionSection);
    EXPECT_EQ(ini.CopyKonfigToDataFile(), c.copied);
    // After a copy, the working copy's text equals the template's.
    if (c.copied) {
      EXPECT_EQ(m.files.FileText(kDataFile), *c.konfig);
    } else {
      EXPECT_EQ(m.files.IsFile(kDataFile), c.data.has_value());
      if (c.data) {
        EXPECT_EQ(m.files.FileText(kDataFile), *c.data);
      }
      // Without a copy, the fake's CopyFileA count stays 0.
      EXPECT_EQ(m.files.faults.Count(FileOp::CopyFileA), 0u);
    }
    for (const auto& line : c.lines) EXPECT_TRUE(Has(m, line.level, line.text)) << line << "\n" << AllLines(m);
    // Every refresh begins with the same entry line at level 16.
    EXPECT_TRUE(Has(m, 16, "---> Beginn: FileOperations::CIniFileBase::CopyKonfigToDataFile (198) "
                           "BasisLibs_MitTracing\\FileOperationsLib\\IniFileBase"));
  }
}

TEST(IniFileBase, RefreshWithoutTemplateDirectoryOrName) {
  // An empty template directory or name stops the refresh with a level 4 line, even though the
  // template file exists, and no data file appears.
  for (const auto& [dir, name] : {std::make_pair("", kName), std::make_pair(kKonfigDir, "")}) {
    SCOPED_TRACE(std::string(dir) + "|" + name);
    FakeMachine m;
    m.files.AddFile(kKonfigFile, Ini("9"));
    CIniFileBase ini(kCategory, kDataDir, kName, dir, name, "FILEVERSION", "Version");
    EXPECT_FALSE(ini.CopyKonfigToDataFile());
    EXPECT_TRUE(Has(m, 4, "Der Konfig-Pfad oder die Konfig-Datei ist leer!"));
    EXPECT_FALSE(m.files.IsFile(kDataFile));
  }
}

TEST(IniFileBase, EveryCopyFailureEndsInTheCopyLineWithItsCode) {
  const platform::Error errors[] = {err::kFileNotFound, err::kPathNotFound, err::kAccessDenied,
                                    err::kSharingViolation, err::kFileExists, err::kDiskFull,
                                    err::kEAccessDenied};
  for (platform::Error error : errors) {
    SCOPED_TRACE(error);
    FakeMachine m;
    m.files.AddFile(kKonfigFile, Ini("2", "[A]\r\nk=neu\r\n"));
    m.files.AddFile(kDataFile, Ini("1", "[A]\r\nk=alt\r\n"));
    // The copy onto the data file fails with the given error.
    m.files.faults.Fail(FileOp::CopyFileA, kDataFile, error, 1);
    CIniFileBase ini = Make();
    EXPECT_FALSE(ini.CopyKonfigToDataFile());
    // One level 2 line gives the error as a decimal int. The working copy stays unchanged and
    // still reads k=alt afterwards.
    const std::string line = "Beim Kopieren der Konfig-Datei <" + kKonfigFile + "> nach <" + kDataFile +
                             "> trat Fehler <" + std::to_string(static_cast<int>(error)) + "> auf!";
    EXPECT_TRUE(Has(m, 2, line)) << AllLines(m);
    EXPECT_EQ(CountAtLevel(m, 2), 1);
    EXPECT_EQ(m.files.FileText(kDataFile), Ini("1", "[A]\r\nk=alt\r\n"));
    char value[16] = {};
    EXPECT_TRUE(ini.GetIniValueString("A", "k", value, sizeof value, "D"));
    EXPECT_STREQ(value, "alt");
  }
}

// A data file path that does not fit its 260 bytes must not be cut: cut, it would
// name another file. Here the cut path is a real file with other settings.
TEST(IniFileBase, ADataFilePathTooLongForItsBufferIsNotUsedAtAll) {
  const std::string dir = "C:\\" + std::string(259 - 3 - 1 - std::string(kName).size(), 'd');
  const std::string cutTarget = dir + "\\" + kName;  // 259 bytes: what a cut path would name
  ASSERT_EQ(cutTarget.size(), 259u);
  // Adding x gives 260 bytes and .neu gives 263; cut to 259 bytes, both name the existing file.
  struct Case {
    const char* name;
    std::string dataName;
    bool usable;
  } cases[] = {
      {"259 bytes fit", kName, true},
      {"260 bytes do not", std::string(kName) + "x", false},
      {"263 bytes, cut to an existing file", std::string(kName) + ".neu", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    // The file at the 259-byte path holds k=falsch, so reading through a cut path would return
    // falsch.
    m.files.AddFile(cutTarget, Ini("1", "[A]\r\nk=falsch\r\n"));
    m.files.AddFile(kKonfigFile, Ini("2", "[A]\r\nk=neu\r\n"));
    CIniFileBase ini(kCategory, dir, c.dataName, kKonfigDir, kName, "FILEVERSION", "Version");
    const std::string full = dir + "\\" + c.dataName;
    char value[16] = "vorher";
    const bool read = ini.GetIniValueString("A", "k", value, sizeof value, "D");
    const bool copied = ini.CopyKonfigToDataFile();
    const std::string tooLong =
        "Der Pfad der Daten-Datei <" + full + "> ist l\xE4nger als 259 Zeichen und wird nicht verwendet!";
    // At 259 bytes the path is the existing file itself: it reads falsch, and the version 2
    // template replaces its version 1.
    if (c.usable) {
      EXPECT_TRUE(read);
      EXPECT_STREQ(value, "falsch");
      EXPECT_EQ(ini.GetIniFilename(), full);
      EXPECT_TRUE(copied);
      EXPECT_FALSE(Has(m, 2, tooLong));
      continue;
    }
    // Too long: reading, copying and the version read all fail without touching any file, the
    // reported path is empty, and the refusal is traced once at level 2 across all the calls.
    EXPECT_FALSE(read);
    EXPECT_STREQ(value, "vorher");
    EXPECT_FALSE(copied);
    EXPECT_EQ(m.files.faults.Count(FileOp::CopyFileA), 0u);
    EXPECT_EQ(m.files.FileText(cutTarget), Ini("1", "[A]\r\nk=falsch\r\n")) << "the other file stays as it was";
    EXPECT_FALSE(m.files.IsFile(full));
    std::string version = "alt";
    EXPECT_FALSE(ini.GetVersionString(version));
    EXPECT_EQ(version, "alt");
    EXPECT_EQ(ini.GetIniFilename(), "");
    EXPECT_EQ(m.profiles.reads, 0);
    EXPECT_TRUE(Has(m, 2, tooLong)) << AllLines(m);
    EXPECT_EQ(CountAtLevel(m, 2), 1) << AllLines(m);
  }
}

TEST(IniFileBase, TheOneFileConstructorRefusesAPathThatDoesNotFitAsWell) {
  FakeMachine m;
  const std::string path = "C:\\" + std::string(257, 'p');  // 260 bytes
  m.files.AddFile(path.substr(0, 259), "[A]\r\nk=falsch\r\n");
  CIniFileBase ini(u"WeXo.Cert.Ini", path, "FILEVERSION", "Version");
  char value[16] = "vorher";
  EXPECT_FALSE(ini.GetIniValueString("A", "k", value, sizeof value, "D"));
  EXPECT_STREQ(value, "vorher");
  EXPECT_EQ(ini.GetIniFilename(), "");
  // The refusal gives one level 2 line.
  EXPECT_EQ(CountAtLevel(m, 2), 1) << AllLines(m);
}

}  // namespace
