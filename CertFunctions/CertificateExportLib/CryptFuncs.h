// Crypto helpers of the certificate store library.
#pragma once

#include <cstdlib>
#include <memory>

#include "platform/CertStores.h"

// The process-wide section that serialises certificate imports. Created on first
// entry, never deleted; not re-entered by this program.
void EnterSyncSection();
void LeaveSyncSection();
// Makes the next EnterSyncSection behave as the process's first (tests only).
void ResetSyncSectionForTests();

struct FreeWithCrt {
  void operator()(char16_t* p) const { std::free(p); }
};
using CrtWideText = std::unique_ptr<char16_t[], FreeWithCrt>;

// The narrow text widened byte by byte into a newly allocated, zero-terminated
// wide text; null for an empty or absent input.
CrtWideText Create_Wsz_String(const char* text);

namespace CryptoFuncs {

// The friendly name that marks the product's own certificates.
constexpr char kFriendlyName[] = "TOVAK eG";

// Sets the friendly name on a certificate of type 1, 2 or 9; other types are left
// alone. A failure is traced, nothing else.
void SetFriendlyName(platform::CertContext context, int certType);

}  // namespace CryptoFuncs
