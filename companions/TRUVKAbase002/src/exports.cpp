// The card base library's exports. The installer resolves all six when it binds the
// card base component and calls none of them, so each only answers "not supported".
// Declared without parameters: under the x64 calling convention a caller may pass
// any arguments; they stay in registers and on the caller's stack, unread.
#include <cstdint>

namespace {
constexpr std::uint32_t kNotSupported = 50;  // ERROR_NOT_SUPPORTED
}

extern "C" {

uint32_t TRUVKAbase_IsChipcardInserted(void) { return kNotSupported; }
uint32_t TRUVKAbase_ReadCertificates(void) { return kNotSupported; }
uint32_t TRUVKAbase_Universal(void) { return kNotSupported; }
uint32_t TRUVKAbase_GetErrorText(void) { return kNotSupported; }
uint32_t TRUVKAbase_GetApplication(void) { return kNotSupported; }
uint32_t TRUVKAbase_CryptOnCard(void) { return kNotSupported; }

}  // extern "C"
