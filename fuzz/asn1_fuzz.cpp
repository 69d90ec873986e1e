// DER bytes from outside into the certificate reader (the card base component's
// TRUVKAAsn1N003, Linux build): SetCertificate, then every getter with buffers of
// exactly the size it is told (first two input bytes), so that ASan sees any byte
// read or written past them. The documented codes and sizes must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TRUVKAAsn1N003.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

using TextGetter = std::uint32_t (*)(std::uint32_t, char*, std::uint32_t*);
using BytesGetter = std::uint32_t (*)(std::uint32_t, std::uint8_t*, std::uint32_t*);
using NumberGetter = std::uint32_t (*)(std::uint32_t, std::uint32_t*);

const TextGetter kTexts[] = {GetSubjectEmailAddress, GetSubjectGivenName, GetSubjectSurName, GetSubjectCommonName,
                             GetSubjectGender,       GetIssuerCommonName, GetInfoSerialNr,   GetSubjectSerialNr};
const NumberGetter kNumbers[] = {GetKeyModulusLen,     GetKeyExponentLen,  GetInfoNotAfterYear,
                                 GetInfoNotAfterMonth, GetInfoNotAfterDay, GetInfoNotAfterHour,
                                 GetInfoNotAfterMinute, GetInfoNotAfterSecond};

// One text getter with a buffer of `capacity` bytes, then again with the size it
// asked for.
void ReadText(TextGetter get, std::uint32_t handle, std::uint32_t capacity) {
  std::vector<char> storage(capacity + 1, '\x55');  // one guard byte after the buffer
  std::uint32_t size = capacity;
  const std::uint32_t result = get(handle, storage.data(), &size);
  Check(storage[capacity] == '\x55');
  if (result == TRUVKA_ASN1_OK || result == TRUVKA_ASN1_REMARK) {
    Check(size < capacity && storage[size] == '\0' && std::strlen(storage.data()) == size);
  } else if (result == TRUVKA_ASN1_BUFFER_TOO_SMALL) {
    Check(size > capacity);
    Check(capacity == 0 || storage[0] == '\0');
    ReadText(get, handle, size);
  } else {
    Check(result == TRUVKA_ASN1_NO_SUCH_FIELD && size == 0);
  }
}

void ReadBytes(BytesGetter get, NumberGetter length, std::uint32_t handle, std::uint32_t capacity) {
  std::uint32_t expected = 0;
  const std::uint32_t lengthResult = length(handle, &expected);
  std::uint8_t* buffer = static_cast<std::uint8_t*>(std::malloc(capacity == 0 ? 1 : capacity));
  std::uint32_t size = capacity;
  const std::uint32_t result = get(handle, buffer, &size);
  if (result == TRUVKA_ASN1_OK) {
    Check(lengthResult == TRUVKA_ASN1_OK && size == expected && size <= capacity);
  } else if (result == TRUVKA_ASN1_BUFFER_TOO_SMALL) {
    Check(lengthResult == TRUVKA_ASN1_OK && size == expected && size > capacity);
  } else {
    Check(result == TRUVKA_ASN1_NO_SUCH_FIELD && lengthResult == TRUVKA_ASN1_NO_SUCH_FIELD);
  }
  std::free(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t textCapacity = data[0];
  const std::uint32_t bytesCapacity = static_cast<std::uint32_t>(data[1]) * 4;
  // The certificate in a buffer of its own exact size.
  std::vector<std::uint8_t> der(data + 2, data + size);
  std::uint32_t handle = 0xFFFFFFFFu;
  const std::uint32_t result =
      SetCertificate(&handle, der.empty() ? nullptr : der.data(), static_cast<std::uint32_t>(der.size()), 0);
  if (result != TRUVKA_ASN1_OK && result != TRUVKA_ASN1_REMARK) {
    Check(handle == 0);
    Check(result == TRUVKA_ASN1_BAD_ARGUMENT || result == TRUVKA_ASN1_NOT_A_CERTIFICATE);
    handle = 0x1234u;  // unknown handles must be refused alike
    for (TextGetter get : kTexts) {
      char text[4] = "xyz";
      std::uint32_t textSize = sizeof text;
      Check(get(handle, text, &textSize) == TRUVKA_ASN1_UNKNOWN_HANDLE && text[0] == '\0');
    }
    return 0;
  }
  Check(handle != 0);
  for (TextGetter get : kTexts) ReadText(get, handle, textCapacity);
  ReadBytes(GetKeyModulus, GetKeyModulusLen, handle, bytesCapacity);
  ReadBytes(GetKeyExponent, GetKeyExponentLen, handle, bytesCapacity);
  for (NumberGetter get : kNumbers) {
    std::uint32_t value = 0;
    const std::uint32_t r = get(handle, &value);
    Check(r == TRUVKA_ASN1_OK || r == TRUVKA_ASN1_NO_SUCH_FIELD);
  }
  std::uint32_t month = 0, day = 0, hour = 0;
  GetInfoNotAfterMonth(handle, &month);
  GetInfoNotAfterDay(handle, &day);
  GetInfoNotAfterHour(handle, &hour);
  Check(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23);
  Check(freeCertMemory(handle) == TRUVKA_ASN1_OK);
  Check(freeCertMemory(handle) == TRUVKA_ASN1_UNKNOWN_HANDLE);
  return 0;
}
