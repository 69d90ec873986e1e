// The card libraries are not bound by this program yet: the loader and the ASN.1
// reader come with the card library bindings. Until then both answer failure, so
// root, intermediate and publisher imports go on (they never need the libraries)
// and personal certificates get key-provider information without card data.
#include "CardLibraries.h"

namespace {
constexpr int kLibrariesNotLoaded = 1;  // as when the ASN.1 library could not be loaded
}

int InitializeDlls() { return kLibrariesNotLoaded; }

int GetIssuerAndSerial(const std::uint8_t*, std::size_t, char*, std::uint32_t*, char*, std::uint32_t*, char*,
                       std::uint32_t*) {
  return kLibrariesNotLoaded;
}
