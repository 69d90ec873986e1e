// Windows error numbers and HRESULTs as the ports report them. A port call answers
// with the value GetLastError() would give after the Win32 call it stands for; 0 is
// success.
#pragma once

#include <cstdint>

namespace platform {

using Error = std::uint32_t;

namespace err {
constexpr Error kSuccess = 0;
constexpr Error kFileNotFound = 2;          // ERROR_FILE_NOT_FOUND
constexpr Error kPathNotFound = 3;          // ERROR_PATH_NOT_FOUND
constexpr Error kAccessDenied = 5;          // ERROR_ACCESS_DENIED
constexpr Error kInvalidHandle = 6;         // ERROR_INVALID_HANDLE
constexpr Error kNotEnoughMemory = 8;       // ERROR_NOT_ENOUGH_MEMORY
constexpr Error kNoMoreFiles = 18;          // ERROR_NO_MORE_FILES
constexpr Error kSharingViolation = 32;     // ERROR_SHARING_VIOLATION
constexpr Error kFileExists = 80;           // ERROR_FILE_EXISTS
constexpr Error kInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
constexpr Error kInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
constexpr Error kModNotFound = 126;         // ERROR_MOD_NOT_FOUND
constexpr Error kProcNotFound = 127;        // ERROR_PROC_NOT_FOUND
constexpr Error kBadExeFormat = 193;        // ERROR_BAD_EXE_FORMAT
constexpr Error kAlreadyExists = 183;       // ERROR_ALREADY_EXISTS
constexpr Error kNoMoreItems = 259;         // ERROR_NO_MORE_ITEMS
constexpr Error kNoToken = 1008;            // ERROR_NO_TOKEN
constexpr Error kEAccessDenied = 0x80070005;       // E_ACCESSDENIED
constexpr Error kCryptExists = 0x80092005;         // CRYPT_E_EXISTS
constexpr Error kCryptNotFound = 0x80092004;       // CRYPT_E_NOT_FOUND
constexpr Error kCryptAsn1Eod = 0x80093102;        // CRYPT_E_ASN1_EOD: data ends too early
constexpr Error kCryptAsn1BadTag = 0x8009310B;     // CRYPT_E_ASN1_BADTAG
constexpr Error kNteBadKeyset = 0x80090016;        // NTE_BAD_KEYSET
}  // namespace err

// C runtime errno values (_access_s, fopen_s) as the Windows runtime numbers them.
namespace crt {
constexpr int kOk = 0;
constexpr int kENOENT = 2;
constexpr int kEACCES = 13;
constexpr int kEINVAL = 22;
}  // namespace crt

}  // namespace platform
