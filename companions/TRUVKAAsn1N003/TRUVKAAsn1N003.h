// TRUVKAAsn1N003: reads the fields of one DER-encoded X.509 certificate.
//
// Programs load the library at run time by its full path and look the functions up
// by name; every function is extern "C" with plain C types. A handle is a 32-bit
// number handed out by SetCertificate (never 0) and valid until freeCertMemory.
// README.md beside this file says what each text means and lists the result codes.
#ifndef TRUVKA_ASN1_N003_H
#define TRUVKA_ASN1_N003_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TRUVKA_ASN1_OK = 0,
  TRUVKA_ASN1_REMARK = 260,           // usable; something was ignored or replaced (README)
  TRUVKA_ASN1_OUT_OF_MEMORY = 8,
  TRUVKA_ASN1_NO_PLATFORM_LIBRARY = 126,  // Windows: crypt32.dll could not be loaded
  TRUVKA_ASN1_BAD_ARGUMENT = 1001,
  TRUVKA_ASN1_BUFFER_TOO_SMALL = 1002,
  TRUVKA_ASN1_NO_SUCH_FIELD = 1003,
  TRUVKA_ASN1_NOT_A_CERTIFICATE = 1004,
  TRUVKA_ASN1_UNKNOWN_HANDLE = 1005
};

uint32_t SetCertificate(uint32_t* handle, const uint8_t* der, uint32_t length, uint32_t flags);
uint32_t freeCertMemory(uint32_t handle);
uint32_t GetKeyModulusLen(uint32_t handle, uint32_t* length);
uint32_t GetSubjectEmailAddress(uint32_t handle, char* text, uint32_t* size);
uint32_t GetSubjectGivenName(uint32_t handle, char* text, uint32_t* size);
uint32_t GetSubjectSurName(uint32_t handle, char* text, uint32_t* size);
uint32_t GetSubjectCommonName(uint32_t handle, char* text, uint32_t* size);
uint32_t GetSubjectGender(uint32_t handle, char* text, uint32_t* size);
uint32_t GetKeyModulus(uint32_t handle, uint8_t* bytes, uint32_t* size);
uint32_t GetKeyExponentLen(uint32_t handle, uint32_t* length);
uint32_t GetKeyExponent(uint32_t handle, uint8_t* bytes, uint32_t* size);
uint32_t GetIssuerCommonName(uint32_t handle, char* text, uint32_t* size);
uint32_t GetInfoSerialNr(uint32_t handle, char* text, uint32_t* size);
uint32_t GetSubjectSerialNr(uint32_t handle, char* text, uint32_t* size);
uint32_t GetInfoNotAfterYear(uint32_t handle, uint32_t* value);
uint32_t GetInfoNotAfterMonth(uint32_t handle, uint32_t* value);
uint32_t GetInfoNotAfterDay(uint32_t handle, uint32_t* value);
uint32_t GetInfoNotAfterHour(uint32_t handle, uint32_t* value);
uint32_t GetInfoNotAfterMinute(uint32_t handle, uint32_t* value);
uint32_t GetInfoNotAfterSecond(uint32_t handle, uint32_t* value);

#ifdef __cplusplus
}
#endif

#endif  // TRUVKA_ASN1_N003_H
