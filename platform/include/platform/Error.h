// Windows error numbers and HRESULTs as the ports report them. A port call answers
// with the value GetLastError() would give after the Win32 call it stands for; 0 is
// success. Every Windows number the code names is defined here, once.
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
constexpr Error kDiskFull = 112;            // ERROR_DISK_FULL
constexpr Error kInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
constexpr Error kInvalidName = 123;         // ERROR_INVALID_NAME
constexpr Error kModNotFound = 126;         // ERROR_MOD_NOT_FOUND
constexpr Error kProcNotFound = 127;        // ERROR_PROC_NOT_FOUND
constexpr Error kBadPathname = 161;         // ERROR_BAD_PATHNAME
constexpr Error kBadExeFormat = 193;        // ERROR_BAD_EXE_FORMAT
constexpr Error kAlreadyExists = 183;       // ERROR_ALREADY_EXISTS
constexpr Error kFilenameExcedRange = 206;  // ERROR_FILENAME_EXCED_RANGE
constexpr Error kMoreData = 234;            // ERROR_MORE_DATA
constexpr Error kNoMoreItems = 259;         // ERROR_NO_MORE_ITEMS
constexpr Error kNotOwner = 288;            // ERROR_NOT_OWNER
constexpr Error kElevationRequired = 740;   // ERROR_ELEVATION_REQUIRED
constexpr Error kNoToken = 1008;            // ERROR_NO_TOKEN
constexpr Error kBadDb = 1009;              // ERROR_BADDB
constexpr Error kCancelled = 1223;          // ERROR_CANCELLED: the user said no
constexpr Error kNotGuiProcess = 1471;      // ERROR_NOT_GUI_PROCESS
constexpr Error kResourceDataNotFound = 1812;  // ERROR_RESOURCE_DATA_NOT_FOUND
constexpr Error kResourceTypeNotFound = 1813;  // ERROR_RESOURCE_TYPE_NOT_FOUND
constexpr Error kEAccessDenied = 0x80070005;       // E_ACCESSDENIED
constexpr Error kEInvalidArg = 0x80070057;         // E_INVALIDARG
constexpr Error kCryptExists = 0x80092005;         // CRYPT_E_EXISTS
constexpr Error kCryptNotFound = 0x80092004;       // CRYPT_E_NOT_FOUND
constexpr Error kCryptAsn1Eod = 0x80093102;        // CRYPT_E_ASN1_EOD: data ends too early
constexpr Error kCryptAsn1Corrupt = 0x80093103;    // CRYPT_E_ASN1_CORRUPT: lengths that do not fit
constexpr Error kCryptAsn1BadTag = 0x8009310B;     // CRYPT_E_ASN1_BADTAG
constexpr Error kNteBadKeyset = 0x80090016;        // NTE_BAD_KEYSET
constexpr Error kTrustNoSignature = 0x800B0100;    // TRUST_E_NOSIGNATURE: the file carries no signature
constexpr Error kTrustBadDigest = 0x80096010;      // TRUST_E_BAD_DIGEST: the file changed after signing
constexpr Error kTrustSubjectFormUnknown = 0x800B0003;  // TRUST_E_SUBJECT_FORM_UNKNOWN: no signable file type
constexpr Error kCertUntrustedRoot = 0x800B0109;   // CERT_E_UNTRUSTEDROOT: the chain ends in a root this machine does not trust
constexpr Error kCertChaining = 0x800B010A;        // CERT_E_CHAINING: no chain to any root
}  // namespace err

// HRESULTs of the shell calls.
using HResult = std::int32_t;
namespace hr {
constexpr HResult kFail = static_cast<HResult>(0x80004005);          // E_FAIL
constexpr HResult kFileNotFound = static_cast<HResult>(0x80070002);  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
constexpr HResult kPathNotFound = static_cast<HResult>(0x80070003);  // HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
constexpr HResult kAccessDenied = static_cast<HResult>(0x80070005);  // E_ACCESSDENIED
constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057);    // E_INVALIDARG
}  // namespace hr

// C runtime errno values (_access_s, fopen_s) as the Windows runtime numbers them.
namespace crt {
constexpr int kOk = 0;
constexpr int kENOENT = 2;
constexpr int kEACCES = 13;
constexpr int kEINVAL = 22;
}  // namespace crt

}  // namespace platform
