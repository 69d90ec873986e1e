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

// Adds one DER certificate to the system store of its type. Returns 0 or the
// GetLastError value of the failing platform call.
std::uint32_t PutCertificateIntoStore(const std::uint8_t* data, std::uint32_t size, int certType, bool machineStore,
                                      bool replace);

// Asks the card environment helper which provider serves the card: whether a card
// minidriver is active, and the CNG and CSP provider names. False when the helper
// did not answer (then: no minidriver, both names empty).
bool GetActiveCryptoProvider(bool& minidriverActive, std::u16string& cngProviderName,
                             std::u16string& cspProviderName);
