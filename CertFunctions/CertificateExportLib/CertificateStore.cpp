/*
 * Imports DER certificate files into the system certificate stores. RunInstallationPasses builds
 * one folder path per package folder and calls a pass function, which goes through RunPass to
 * ExportCertificatesToStore. That function holds the process-wide import section, walks the
 * folder's "*.der" files and hands each file's bytes to PutCertificateIntoStore. The store writer
 * creates a certificate context, attaches key-provider information for personal types, opens the
 * store of the type and adds the context, with scoped guards giving back context and store on
 * every return. A thread-local observer, installed by ImportObserverScope, hears each file's
 * result and each skipped folder; with none installed the imports only trace.
 */
#include "CertificateStore.h"

#include <cstring>
#include <vector>

#include "CardLibraries.h"
#include "CertificateINISettings.h"
#include "CryptFuncs.h"
#include "ScopedResources.h"
#include "ZAMO_HelperLib.h"
#include "platform/CertStores.h"
#include "platform/Files.h"
#include "text/Format.h"
#include "text/Text.h"
#include "ExceptionTranslator.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace {

constexpr char16_t kCategory[] = u"WeXo.Cert.Export";
constexpr char16_t kSourceFile[] = u"CertFunctions\\CertificateExportLib\\CertificateStore";
constexpr std::size_t kPathSize = 260;        // path buffer with its terminating zero
// Read limit passed for each certificate file in the folder import.
constexpr std::size_t kMaxCertificateBytes = 4096;
constexpr std::size_t kTextSize = 512;        // key container name and its parts
constexpr char kEmailProtectionOid[] = "1.3.6.1.5.5.7.3.4";

using platform::Error;
namespace err = platform::err;

// The limit is exclusive because kPathSize counts the terminating zero: a 259-character path fits,
// a 260-character one does not.
bool FitsPathBuffer(const std::string& path) { return path.size() < kPathSize; }

// Kept per thread, so each thread's imports report only to the observer its own
// ImportObserverScope installed; null means nobody listens.
thread_local ImportObserver* t_observer = nullptr;

void ObserveFile(const char* folderPath, const std::string& fileName, Error result) {
  if (t_observer != nullptr) t_observer->CertificateFile(folderPath, fileName.c_str(), result);
}

// Types 1, 2 and 9 (CA, Root, TrustedPublisher) get no key-provider information; every other type
// is treated as personal.
bool IsProductType(int certType) {
  return certType == kCertTypeCA || certType == kCertTypeRoot || certType == kCertTypeTrustedPublisher;
}

// Every type other than 1, 2 and 9, including 4 and 5, goes to "MY".
const char16_t* StoreNameFor(int certType) {
  switch (certType) {
    case kCertTypeCA: return u"CA";
    case kCertTypeRoot: return u"Root";
    case kCertTypeTrustedPublisher: return u"TrustedPublisher";
    default: return u"MY";
  }
}

// The cases must stay in step with StoreNameFor so the trace names the store actually opened.
const char16_t* StoreLineFor(int certType) {
  switch (certType) {
    case kCertTypeCA: return u"Storename 'CA' wird verwendet.";
    case kCertTypeRoot: return u"Storename 'Root' wird verwendet.";
    case kCertTypeTrustedPublisher: return u"Storename 'TrustedPublisher' wird verwendet.";
    default: return u"MY-Store wird verwendet.";
  }
}

// Key container name of a personal certificate: ";<user ID>" with a card minidriver,
// otherwise ";<serial>;<issuer CN>" and ";<user ID>" when there is one.
std::string KeyContainerName(bool minidriverActive, const char* serial, const char* issuerCn, const char* userId) {
  // The leading field is empty, so a minidriver name starts empty and a non-minidriver name starts
  // with a separator: serial "01AB", issuer "Test CA" and user ID "u7" give ";01AB;Test CA;u7".
  const char* leadingField = "";
  std::string name = minidriverActive ? std::string(leadingField)
                                      : text::NFormat("%s;%s;%s", leadingField, serial, issuerCn);
  // An empty user ID adds nothing, so with a minidriver and no user ID the name stays empty.
  if (*userId != '\0') name += std::string(";") + userId;
  if (name.size() >= kTextSize) name.resize(kTextSize - 1);  // the name lives in a 512-byte buffer
  return name;
}

// Key-provider information for the personal types (everything but 1, 2 and 9).
// Answers the failing call's error when the property could not be set: then the
// certificate must not be stored.
Error AttachKeyProviderInfo(platform::CertContext context, const std::uint8_t* data, std::uint32_t size) {
  bool minidriverActive = false;
  std::u16string cngName, cspName;
  // The return value is not checked: on failure the flag stays false and both names empty, so the
  // non-minidriver name is built and neither provider branch below applies.
  GetActiveCryptoProvider(minidriverActive, cngName, cspName);

  char issuerCn[kTextSize] = {}, serial[kTextSize] = {}, userId[kTextSize] = {};
  std::uint32_t issuerSize = kTextSize, serialSize = kTextSize, userIdSize = kTextSize;
  GetIssuerAndSerial(data, size, issuerCn, &issuerSize, serial, &serialSize, userId, &userIdSize);
  // Each buffer is terminated at its last byte whatever the call wrote, so building the name never
  // reads past a buffer.
  issuerCn[kTextSize - 1] = serial[kTextSize - 1] = userId[kTextSize - 1] = '\0';

  const std::string containerName = KeyContainerName(minidriverActive, serial, issuerCn, userId);
  if (userId[0] == '\0') TraceWrite(8, kCategory, u"Es konnte keine UserID ermittelt werden.");
  TraceWrite(8, kCategory, u"PutCertificateIntoStore, KeyContainerName <%S>", containerName);

  CertificateSettings settings;  // provider type CSP unless the settings say otherwise
  settings.ReadCertificateSettings();

  platform::KeyProvInfo info;
  info.containerName = text::AnsiToWide(containerName);
  // CNG is chosen only when the settings ask for it and a CNG name is known; a CNG setting with an
  // empty CNG name falls through to the CSP name, and with both names empty the provider fields
  // are left as constructed.
  if (settings.ProviderTyp == ProviderTypCNG && !cngName.empty()) {
    info.providerName = cngName;
    info.providerType = 0;
  } else if (!cspName.empty()) {
    info.providerName = cspName;
    info.providerType = 1;  // PROV_RSA_FULL
  }
  // A failure is returned so the caller skips storing; on success the property stays on the
  // context that the caller goes on to add.
  const Error result = platform::Port<platform::CertStores>().SetKeyProvInfoProperty(context, 0, info);
  if (result != err::kSuccess) {
    TraceWrite(2, kCategory,
               u"PutCertificateIntoStore, CertSetCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID) "
               u"fehlgeschlagen, <0x%08x>!",
               result);
  }
  return result;
}

}  // namespace

bool GetActiveCryptoProvider(bool& minidriverActive, std::u16string& cngProviderName,
                             std::u16string& cspProviderName) {
  MethodTrace trace(8, kCategory, u"GetActiveCryptoProvider", kSourceFile, 1153, u"");
  // Outputs are reset first so every false return leaves no minidriver and empty names.
  minidriverActive = false;
  cngProviderName.clear();
  cspProviderName.clear();
  // The helper is initialised only while VhInitialized is zero; once set, later calls go straight
  // to the provider query.
  if (ZAMO_Helper::VhInitialized == 0 && ZAMO_Helper::VH_Initialize() == 0) {
    TraceWrite(2, kCategory, u"Fehler aufgetreten beim Aufruf von VH_Initialize()!");
    return false;
  }
  CryptoProvider provider = ProviderNone;
  CryptoProviderMutation mutation = MutationNone;
  char16_t ksp[256] = {}, csp[256] = {};
  std::uint32_t kspSize = 256, cspSize = 256;
  if (ZAMO_Helper::VH_GetActiveCryptoProvider(&provider, &mutation, ksp, &kspSize, csp, &cspSize) == 0) {
    TraceWrite(2, kCategory, u"Fehler aufgetreten beim Aufruf von VH_GetActiveCryptoProvider()!");
    return false;
  }
  // Any of the three minidriver provider kinds counts as an active minidriver; every other kind
  // leaves the flag false.
  minidriverActive = provider == ProviderMsCngMinidriver || provider == ProviderMsCspMinidriver ||
                     provider == ProviderMsCspAndCngMinidriver;
  // The 256-unit buffers are terminated at their last unit before copying, so a full buffer cannot
  // run the copy past its end.
  ksp[255] = csp[255] = u'\0';
  cngProviderName = ksp;
  cspProviderName = csp;
  TraceWrite(8, kCategory, u"Minitreiber aktiv: <%s>, Providername(CNG): <%s>, Providername(CSP): <%s>",
             minidriverActive ? u"Ja" : u"Nein", cngProviderName, cspProviderName);
  return true;
}

namespace {

// The store writer's work between taking the context and its closing line. The
// guards give back store and context (in that order) before the caller writes the
// closing line.
Error CreateAndStoreCertificate(const std::uint8_t* data, std::uint32_t size, int certType, bool machineStore,
                                bool replace) {
  auto& certs = platform::Port<platform::CertStores>();
  ScopedCertContext context;
  // A failure to decode the bytes returns before any key information is built or any store is
  // opened.
  Error result = certs.CreateCertificateContext(platform::cert::kX509AsnEncoding, data, size, context.receive());
  if (result != err::kSuccess) {
    TraceWrite(2, kCategory, u"PutCertificateIntoROOTStore, CertCreateCertificateContext fehlgeschlagen, <0x%08x>!",
               result);
    return result;
  }
  // Key-provider information is attached before the store is opened, so a failure here returns
  // without the store being touched.
  if (!IsProductType(certType)) {
    result = AttachKeyProviderInfo(context.get(), data, size);
    if (result != err::kSuccess) return result;
  }

  TraceWrite(8, kCategory, machineStore ? u"Maschinen-Store wird verwendet." : u"User-Store wird verwendet.");
  TraceWrite(8, kCategory, StoreLineFor(certType));
  ScopedCertStore store;
  const std::uint32_t scope =
      machineStore ? platform::cert::kSystemStoreLocalMachine : platform::cert::kSystemStoreCurrentUser;
  // A failure here returns with only the context for its guard to give back.
  result = certs.OpenSystemStore(scope, StoreNameFor(certType), store.receive());
  if (result != err::kSuccess) {
    TraceWrite(2, kCategory, u"PutCertificateIntoROOTStore, CertOpenStore fehlgeschlagen, <0x%08x>!", result);
    return result;
  }
  // Friendly name and, for type 5, the e-mail protection usage are set on the context before it is
  // added, so the stored copy carries them; a failure of either is only traced and does not stop
  // the add.
  CryptoFuncs::SetFriendlyName(context.get(), certType);
  if (certType == kCertTypeMyUserEmail) {
    if (Error e = certs.AddEnhancedKeyUsageIdentifier(context.get(), kEmailProtectionOid))
      TraceWrite(2, kCategory, u"CertAddEnhancedKeyUsageIdentifier(...) Cert-Type <%d> fehlgeschlagen mit <0x%08x>!",
                 certType, e);
  }
  // With replace an existing copy is overwritten; without it the add refuses an existing copy,
  // which below counts as success.
  const std::uint32_t disposition = replace ? platform::cert::kAddReplaceExisting : platform::cert::kAddNew;
  result = certs.AddCertificateContextToStore(store.get(), context.get(), disposition);
  // Access denied gets its own trace with the policy hint and is still returned as the failure.
  if (result == err::kEAccessDenied) {
    TraceWrite(2, kCategory,
               u"PutCertificateIntoROOTStore, CertAddCertificateContextToStore fehlgeschlagen. Zugriff verweigert, "
               u"möglicherweise blockiert durch Gruppen-Policy! Fehler: 0x%X",
               result);
  } else if (result == err::kCryptExists && !replace) {
    result = err::kSuccess;  // already there, and we were not asked to replace it
  } else if (result != err::kSuccess) {
    TraceWrite(2, kCategory, u"PutCertificateIntoROOTStore, CertAddCertificateContextToStore fehlgeschlagen, 0x%X",
               result);
  }
  return result;
}

}  // namespace

std::uint32_t PutCertificateIntoStore(const std::uint8_t* data, std::uint32_t size, int certType, bool machineStore,
                                      bool replace) {
  MethodTrace trace(8, kCategory, u"PutCertificateIntoStore", kSourceFile, 1198, u"");
  InitializeDlls();
  if (IsProductType(certType)) TraceWrite(8, kCategory, u"Containerinformationen werden nicht geschrieben.");
  // Types 4 and 5 always go to the current user's store, whatever the caller asked.
  if (certType == kCertTypeMyUser || certType == kCertTypeMyUserEmail) machineStore = false;

  const Error result = CreateAndStoreCertificate(data, size, certType, machineStore, replace);
  // Written after CreateAndStoreCertificate returned, so both guards have already given back their
  // handles; level 2 on failure, 8 on success.
  TraceWrite(result != err::kSuccess ? 2 : 8, kCategory, u"PutCertificateIntoROOTStore->End, beendet mit <0x%08x>",
             result);
  return result;
}

std::uint32_t ExportCertificatesToStore(const char* folderPath, int certType, bool machineStore, bool replace) {
  MethodTrace trace(8, kCategory, u"ExportCertificatesToStore", kSourceFile, 457, u"");
  auto& files = platform::Port<platform::FileSystem>();
  std::uint32_t result = err::kSuccess;
  // The lock is held for the whole import, early returns included, so two imports never walk
  // folders or write stores at the same time; InitializeDlls runs inside it.
  SyncSectionLock section;
  InitializeDlls();

  // A null path, an unreachable folder and an overlong pattern all return 0, since nothing was
  // handed to the store writer.
  if (folderPath == nullptr) {
    TraceWrite(2, kCategory, u"Pfad ist NULL!");
    return result;
  }
  TraceWrite(8, kCategory, u"Versuche, Pfad <%S> zu öffnen.", folderPath);
  if (files.Access(folderPath) != platform::crt::kOk) {
    TraceWrite(2, kCategory, u"Pfad <%S> ist nicht erreichbar!", folderPath);
    return result;
  }
  TraceWrite(8, kCategory, u"Pfad <%S> ist erreichbar.", folderPath);

  // The pattern adds six characters, so a folder path of 254 characters or more is skipped here:
  // 254 plus 6 is 260, which no longer fits.
  const std::string pattern = std::string(folderPath) + "\\*.der";
  if (!FitsPathBuffer(pattern)) {
    TraceWrite(2, kCategory, u"PutAllCACertificatesInStore, Suchmuster zu lang, Ordner übersprungen: <%S>", folderPath);
    if (t_observer != nullptr) t_observer->FolderSkipped(folderPath);
    return result;
  }
  TraceWrite(8, kCategory, u"PutAllCACertificatesInStore, FindFiles: <%S>", pattern);

  ScopedFindHandle search;
  platform::FindData found;
  // No matching file, or a failed search, also returns 0 without any observer call.
  if (files.FindFirst(pattern, search.receive(), found) != err::kSuccess) return result;
  do {
    const std::string filePath = std::string(folderPath) + "\\" + found.name;
    if (!FitsPathBuffer(filePath)) {
      TraceWrite(2, kCategory, u"PutAllCACertificatesInStore, Dateipfad zu lang, Datei übersprungen: <%S>",
                 found.name);
      ObserveFile(folderPath, found.name, err::kFilenameExcedRange);
      // Inside do/while, continue still evaluates FindNext, so a skipped file never ends the walk.
      continue;
    }
    TraceWrite(8, kCategory, u"PutAllCACertificatesInStore, FindFiles: <%S>", filePath);
    std::vector<std::uint8_t> content;
    // A read error is reported for that file only and the walk goes on with the next match.
    if (Error e = files.ReadFileHead(filePath, kMaxCertificateBytes, content)) {
      TraceWrite(2, kCategory, u"PutAllCACertificatesInStore, Datei öffnen fehlgeschlagen, <0x%08x>", e);
      ObserveFile(folderPath, found.name, e);
      continue;
    }
    // An empty file never reaches the store writer and leaves the returned result unchanged.
    if (content.empty()) {
      ObserveFile(folderPath, found.name, err::kCryptAsn1Eod);
      continue;
    }
    // Each handed-over file overwrites result, so only the last one decides the return value: a
    // failure followed by a success returns 0.
    result = PutCertificateIntoStore(content.data(), static_cast<std::uint32_t>(content.size()), certType,
                                     machineStore, replace);
    TraceWrite(8, kCategory, u"PutAllCACertificatesInStore, PutCertificateIntoStore lieferte 0x%X", result);
    ObserveFile(folderPath, found.name, result);
    if (result != err::kSuccess) {
      // Access denied traces at level 4, any other failure at level 2.
      TraceWrite(result == err::kEAccessDenied ? 4 : 2, kCategory,
                 u"Berechtigungsfehler beim Schreiben von <%S> aufgetreten!", filePath);
    }
  } while (files.FindNext(search.get(), found) == err::kSuccess);
  return result;
}

namespace {

// Runs one folder import under the SeTranslatorScope and InvalidParameterHandlerScope; the
// import's result is discarded, so outcomes reach callers only through an observer.
void RunPass(const char16_t* name, std::int32_t line, const char* folderPath, int certType, bool machine) {
  // The handlers close after the method trace, in reverse order of opening.
  SeTranslatorScope translator;
  InvalidParameterHandlerScope invalidParameter;
  // machine-store passes replace existing copies; user-store passes only add new ones
  MethodTrace trace(8, kCategory, name, kSourceFile, line, u"");
  ExportCertificatesToStore(folderPath, certType, machine, machine);
}

}  // namespace

// Each pass pairs a store type with a scope: Root files go to type 2, Intermediate files to type 1
// (the "CA" store), TrustedPublisher files to type 9.
void PutAllCACertificatesInStore(const char* p) { RunPass(u"PutAllCACertificatesInStore", 540, p, kCertTypeRoot, true); }
void PutAllIntermediateCACertificatesInStore(const char* p) {
  RunPass(u"PutAllIntermediateCACertificatesInStore", 550, p, kCertTypeCA, true);
}
void PutAllTrustedPublisherCertificatesInStore(const char* p) {
  RunPass(u"PutAllTrustedPublisherCertificatesInStore", 560, p, kCertTypeTrustedPublisher, true);
}
void PutAllCACertificatesInUserStore(const char* p) {
  RunPass(u"PutAllCACertificatesInUserStore", 570, p, kCertTypeRoot, false);
}
void PutAllIntermediateCACertificatesInUserStore(const char* p) {
  RunPass(u"PutAllIntermediateCACertificatesInUserStore", 580, p, kCertTypeCA, false);
}
void PutAllTrustedPublisherCertificatesInUserStore(const char* p) {
  RunPass(u"PutAllTrustedPublisherCertificatesInUserStore", 590, p, kCertTypeTrustedPublisher, false);
}

namespace {

using PassOperation = void (*)(const char*);

// One package folder with the pass to run when the process is elevated and the one to run
// otherwise.
struct Pass {
  const char* folder;
  PassOperation elevated;
  PassOperation limited;
};

// Entries follow kPackageFolders index by index, so each pass gets the folder whose certificates
// belong to its type.
constexpr Pass kPasses[] = {
    {kPackageFolders[0], PutAllCACertificatesInStore, PutAllCACertificatesInUserStore},
    {kPackageFolders[1], PutAllIntermediateCACertificatesInStore, PutAllIntermediateCACertificatesInUserStore},
    {kPackageFolders[2], PutAllTrustedPublisherCertificatesInStore, PutAllTrustedPublisherCertificatesInUserStore},
};

}  // namespace

void RunInstallationPasses(const std::string& packageDir, bool elevated) {
  for (const Pass& pass : kPasses) {
    // packageDir must already end in a separator, because the folder name is appended directly, as
    // in "dir\" plus "Root".
    const std::string folderPath = packageDir + pass.folder;
    // This check catches paths of 260 characters or more; paths of 254 to 259 pass it and are
    // skipped inside the import when the "\*.der" pattern no longer fits, so either way the
    // observer hears FolderSkipped.
    if (folderPath.size() >= kPathSize) {
      // Longer than any folder path the import can search: skip this pass only.
      TraceWrite(2, kCategory, u"Ordnerpfad zu lang, Import übersprungen: <%S>", folderPath);
      if (t_observer != nullptr) t_observer->FolderSkipped(folderPath.c_str());
      continue;
    }
    (elevated ? pass.elevated : pass.limited)(folderPath.c_str());
  }
}

// Saves the thread's current observer and installs the new one; the destructor puts the saved one
// back, so scopes nest and restore in reverse order.
ImportObserverScope::ImportObserverScope(ImportObserver& observer) : previous_(t_observer) { t_observer = &observer; }
ImportObserverScope::~ImportObserverScope() { t_observer = previous_; }
