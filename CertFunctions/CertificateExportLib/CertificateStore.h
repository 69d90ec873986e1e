// Certificate store library: folder import and the store writer.
#pragma once

#include <cstdint>
#include <string>

// Certificate types: the store they go to.
constexpr int kCertTypeCA = 1;                // "CA"
constexpr int kCertTypeRoot = 2;              // "Root"
constexpr int kCertTypeMyUser = 4;            // "MY" of the current user
constexpr int kCertTypeMyUserEmail = 5;       // "MY" of the current user, with e-mail protection usage
constexpr int kCertTypeTrustedPublisher = 9;  // "TrustedPublisher"

// Imports every "*.der" file of a folder (path without trailing backslash) into the
// store of the type. Returns 0 when nothing was handed to the store writer or the
// last certificate handed over was stored, else the store writer's result for it.
std::uint32_t ExportCertificatesToStore(const char* folderPath, int certType, bool machineStore, bool replace);

// The six passes of an installation run: local machine replacing, current user
// adding only new certificates.
void PutAllCACertificatesInStore(const char* folderPath);
void PutAllIntermediateCACertificatesInStore(const char* folderPath);
void PutAllTrustedPublisherCertificatesInStore(const char* folderPath);
void PutAllCACertificatesInUserStore(const char* folderPath);
void PutAllIntermediateCACertificatesInUserStore(const char* folderPath);
void PutAllTrustedPublisherCertificatesInUserStore(const char* folderPath);

// The package folders of an installation run, in the order they are imported.
constexpr const char* kPackageFolders[] = {"Root", "Intermediate", "TrustedPublisher"};

// The three passes of an installation run over the package folders below
// `packageDir` (which ends in a backslash): elevated the machine-store passes,
// otherwise the user-store passes. A folder whose path is too long is skipped.
void RunInstallationPasses(const std::string& packageDir, bool elevated);

// Hears what the imports of its thread make of each certificate file, for callers
// that report per certificate; the imports themselves behave the same with or
// without one.
class ImportObserver {
 public:
  virtual ~ImportObserver() = default;
  // One "*.der" file of `folderPath` taken up: 0 when it is in the store (for an
  // add-new import also when a copy was there already), the store writer's result
  // when it refused it, the read error when the file could not be read,
  // ERROR_FILENAME_EXCED_RANGE when its path was too long, and CRYPT_E_ASN1_EOD
  // when it was empty (then the store writer was not asked).
  virtual void CertificateFile(const char* folderPath, const char* fileName, std::uint32_t result) = 0;
  // A folder that was not searched because its path is too long.
  virtual void FolderSkipped(const char* folderPath) = 0;
};

// Lets `observer` hear the imports of the current thread while the scope lives.
class ImportObserverScope {
 public:
  explicit ImportObserverScope(ImportObserver& observer);
  ~ImportObserverScope();
  ImportObserverScope(const ImportObserverScope&) = delete;
  ImportObserverScope& operator=(const ImportObserverScope&) = delete;

 private:
  ImportObserver* previous_;
};

// Adds one DER certificate to the system store of its type. Returns 0 or the
// GetLastError value of the failing platform call.
std::uint32_t PutCertificateIntoStore(const std::uint8_t* data, std::uint32_t size, int certType, bool machineStore,
                                      bool replace);

// Asks the card environment helper which provider serves the card: whether a card
// minidriver is active, and the CNG and CSP provider names. False when the helper
// did not answer (then: no minidriver, both names empty).
bool GetActiveCryptoProvider(bool& minidriverActive, std::u16string& cngProviderName,
                             std::u16string& cspProviderName);
