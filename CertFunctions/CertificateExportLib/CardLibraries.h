// The card libraries of the product's card base component (Z3310804): the card
// base library and the certificate ASN.1 library. Personal certificates need the
// ASN.1 library for their key container name; root, intermediate and publisher
// imports go on without either.
//
// Both are loaded by full path from the component's registered program directory
// only, never by bare name: the program runs elevated from a download folder, where
// anyone may have left a DLL of that name. Loaded libraries stay loaded until the
// process ends.
#pragma once

#include <cstddef>
#include <cstdint>

// Loads both libraries once per process: 0 when both are ready, 1 when the ASN.1
// library could not be loaded, otherwise LoadBaseDll's failure (-1, -2). Until both
// are ready, every call tries again.
int InitializeDlls();

// Loads the ASN.1 library and resolves its twenty exports; an export that is
// missing stays unresolved. The outcome is the library's handle being set or not.
void LoadASN1DLL();

// Loads the card base library and resolves its six exports: 0, -1 (library not
// loaded) or -2 (at least one export missing).
int LoadBaseDll();

// Issuer common name, serial number and user ID (subject serial number) of a
// certificate, read through the ASN.1 library into the caller's buffers (each with
// the address of its size). Returns the last code of the library's chain (0 or
// 260 is success; 13 when the library is not there) or 1150 for a null buffer or
// size, without calling the library. A text the library could not fill stays as
// the caller cleared it; the library need not terminate what it writes.
int GetIssuerAndSerial(const std::uint8_t* certificate, std::size_t size, char* issuerCommonName,
                       std::uint32_t* issuerSize, char* serialNumber, std::uint32_t* serialSize, char* userId,
                       std::uint32_t* userIdSize);

namespace cardlibraries {
// Forgets the ready flag, both handles and every resolved export, so that a test
// can load again through other fakes. The libraries themselves stay loaded.
void ResetForTests();
}  // namespace cardlibraries
