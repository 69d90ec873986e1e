/*
 * Fills a CertificateSettings record from the ZERTIFIKATE section of Zertifikate.ini in the
 * product's data directory. CIniFileBase first refreshes the working copy from the configuration
 * directory's template. Three keys are then read in turn into one shared buffer and mapped to the
 * record's fields by a case-insensitive word compare, each result traced with the data file's
 * path.
 */
#include "CertificateINISettings.h"

#include <cstring>
#include <string>

#include "ConfigDb.h"
#include "IniFileBase.h"
#include "ExceptionTranslator.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace {

constexpr char16_t kCategory[] = u"WeXo.Cert.Ini";
constexpr char16_t kSourceFile[] = u"CertFunctions\\CertificateExportLib\\CertificateINISettings";
constexpr char kIniFileName[] = "Zertifikate.ini";
constexpr char kSection[] = "ZERTIFIKATE";

// Settings words compare without regard to case, as _stricmp does in the C locale.
bool SameWord(const char* a, const char* b) {
  // Only ASCII letters are folded: "Ja" and "jA" both compare as "ja"; other bytes compare
  // unchanged.
  for (;; ++a, ++b) {
    const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
    // x equals y here, so both texts end at the same place.
    if (x == '\0') return true;
  }
}

}  // namespace

int CertificateSettings::ReadCertificateSettings() {
  SeTranslatorScope translator;
  InvalidParameterHandlerScope invalidParameter;
  MethodTrace trace(8, kCategory, u"ReadCertificateSettings", kSourceFile, 12, u"");
  bFlagExport = false;
  const std::string konfigDir = CDB_GetKonfigDir(kProductComponentId);
  const std::string dataDir = CDB_GetDataDir(kProductComponentId, true, "Data", "1.0");

  FileOperations::CIniFileBase ini("WeXo.Cert.Ini", dataDir, kIniFileName, konfigDir, kIniFileName, "FILEVERSION",
                                   "Version");
  // Its result is ignored: the reads use whatever data file exists afterwards.
  ini.CopyKonfigToDataFile();

  // One buffer for the three reads: a read that finds no data file leaves it as
  // it is and applies no default, so without any file all three see the empty text.
  char value[256];
  std::memset(value, 0, sizeof value);

  ini.GetIniValueString(kSection, "Export", value, sizeof value, "NEIN");
  // Any value but "ja" in some case, the empty text included, means no export.
  bFlagExport = SameWord(value, "JA");
  TraceWrite(8, kCategory, u"Tried to read from <%S>: bFlagExport=%s", ini.GetIniFilename(),
             bFlagExport ? u"JA" : u"NEIN");

  ini.GetIniValueString(kSection, "RemoveUserCerts", value, sizeof value, "AUTO");
  // Only the trace word; an unrecognised value traces as AUTO, just like AUTO itself.
  const char16_t* removeWord = u"AUTO";
  if (SameWord(value, "JA")) {
    eFlagRemoveUserCerts = RemoveUserCertsYes;
    removeWord = u"JA";
  } else if (SameWord(value, "NEIN")) {
    eFlagRemoveUserCerts = RemoveUserCertsNo;
    removeWord = u"NEIN";
  } else {
    eFlagRemoveUserCerts = RemoveUserCertsAuto;
  }
  TraceWrite(8, kCategory, u"Tried to read from <%S>: eFlagRemoveUserCerts=%s", ini.GetIniFilename(), removeWord);

  ini.GetIniValueString(kSection, "Provider", value, sizeof value, "CSP");
  // A value that is neither CNG nor CSP leaves the provider undefined and traces as such.
  const char* providerWord = "undefined";
  if (SameWord(value, "CNG")) {
    ProviderTyp = ProviderTypCNG;
    providerWord = "CNG";
  } else if (SameWord(value, "CSP")) {
    ProviderTyp = ProviderTypCSP;
    providerWord = "CSP";
  } else {
    ProviderTyp = ProviderTypUndefined;
  }
  TraceWrite(8, kCategory, u"Tried to read from <%S>: ProviderTyp=%S", ini.GetIniFilename(), providerWord);
  return 0;
}
