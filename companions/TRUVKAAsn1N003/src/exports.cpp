// The exported C functions. Which of them a build exports is listed once in
// CMakeLists.txt. Every function checks its pointers before it touches them, holds
// the table lock only to find or change an entry, and lets no exception out.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "../TRUVKAAsn1N003.h"
#include "certificate.h"

namespace {

using truvka::CertificateFields;
using truvka::Text;
using Fields = std::shared_ptr<const CertificateFields>;

// Decoded certificates by handle. A getter keeps its own reference, so a
// freeCertMemory on another thread cannot pull the fields away under it.
class HandleTable {
 public:
  // 0 when every number is taken (not expected to happen in practice).
  std::uint32_t Add(Fields fields) {
    // The loop stops once a free number is found or every counter value has been tried; numbers
    // still held by live entries are skipped, so after a wrap with handle 1 still in use the next
    // Add returns 2.
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::uint64_t tries = 0; tries <= 0xFFFFFFFFull; ++tries) {
      const std::uint32_t candidate = next_++;
      // The counter wraps from 0xFFFFFFFF to 1 rather than 0, because 0 is the failure value that
      // Add and SetCertificate report.
      if (next_ == 0) next_ = 1;
      if (candidate != 0 && entries_.find(candidate) == entries_.end()) {
        entries_.emplace(candidate, std::move(fields));
        return candidate;
      }
    }
    // Reached only when every nonzero number is held by a live entry.
    return 0;
  }

  Fields Find(std::uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(handle);
    // The shared_ptr is copied while the lock is held, so the caller keeps the fields alive even
    // if Remove runs right after.
    return it == entries_.end() ? nullptr : it->second;
  }

  bool Remove(std::uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // erase gives 0 for an unknown handle, so freeing the same handle twice makes the second call
    // fail.
    return entries_.erase(handle) != 0;
  }

 private:
  // Guards both entries_ and next_; every member function takes it for its whole body.
  std::mutex mutex_;
  std::map<std::uint32_t, Fields> entries_;
  std::uint32_t next_ = 1;
};

// One table shared by all exports and threads; an entry lives from SetCertificate until
// freeCertMemory.
HandleTable g_handles;

// Texts: on success the bytes and a terminating zero, *size the count without it.
// On every failure after the pointer checks the buffer holds the empty text (when
// it has room for one) and *size is 0, or the size needed for 1002.
std::uint32_t CopyText(std::uint32_t handle, char* text, std::uint32_t* size, Text CertificateFields::*field) {
  // Nothing is written before both pointers are checked, so these two failures leave the caller's
  // memory untouched.
  if (text == nullptr || size == nullptr) return TRUVKA_ASN1_BAD_ARGUMENT;
  const std::uint32_t capacity = *size;
  // Clearing first means every later failure leaves the empty text whenever capacity is at least
  // 1.
  if (capacity > 0) text[0] = '\0';
  *size = 0;
  try {
    const Fields fields = g_handles.Find(handle);
    if (!fields) return TRUVKA_ASN1_UNKNOWN_HANDLE;
    // The member pointer picks which Text to copy, so one function serves every text getter.
    const Text& value = (*fields).*field;
    if (!value.present) return TRUVKA_ASN1_NO_SUCH_FIELD;
    // The +1 is for the terminating zero: a 5-byte text needs capacity 6, and capacity 5 returns
    // BUFFER_TOO_SMALL with *size set to 6.
    const std::size_t needed = value.ansi.size() + 1;
    if (needed > capacity) {
      *size = static_cast<std::uint32_t>(needed);
      return TRUVKA_ASN1_BUFFER_TOO_SMALL;
    }
    std::memcpy(text, value.ansi.data(), value.ansi.size());
    text[value.ansi.size()] = '\0';
    *size = static_cast<std::uint32_t>(value.ansi.size());
    // REMARK means the decoder replaced characters: '?' for what Windows-1252 lacks, or a replaced
    // zero character.
    return value.lossy ? TRUVKA_ASN1_REMARK : TRUVKA_ASN1_OK;
  } catch (...) {
    // Any exception, such as a failed allocation, becomes OUT_OF_MEMORY, since none may cross the
    // C boundary.
    return TRUVKA_ASN1_OUT_OF_MEMORY;
  }
}

// Key bytes: no terminator; on 1002 the buffer is left as it was.
std::uint32_t CopyKeyBytes(std::uint32_t handle, std::uint8_t* bytes, std::uint32_t* size,
                           std::vector<std::uint8_t> CertificateFields::*field) {
  if (bytes == nullptr || size == nullptr) return TRUVKA_ASN1_BAD_ARGUMENT;
  // *size is in/out: the capacity must be read before it is overwritten.
  const std::uint32_t capacity = *size;
  *size = 0;
  try {
    const Fields fields = g_handles.Find(handle);
    if (!fields) return TRUVKA_ASN1_UNKNOWN_HANDLE;
    // When rsaKey is false, DecodeCertificate left both vectors empty.
    if (!fields->rsaKey) return TRUVKA_ASN1_NO_SUCH_FIELD;
    const std::vector<std::uint8_t>& value = (*fields).*field;
    *size = static_cast<std::uint32_t>(value.size());
    if (value.size() > capacity) return TRUVKA_ASN1_BUFFER_TOO_SMALL;
    // The empty check keeps memcpy from being handed the data pointer of an empty vector.
    if (!value.empty()) std::memcpy(bytes, value.data(), value.size());
    return TRUVKA_ASN1_OK;
  } catch (...) {
    return TRUVKA_ASN1_OUT_OF_MEMORY;
  }
}

// Gives the byte count that CopyKeyBytes would copy, under the same NO_SUCH_FIELD rule.
std::uint32_t KeyLength(std::uint32_t handle, std::uint32_t* length, std::vector<std::uint8_t> CertificateFields::*field) {
  if (length == nullptr) return TRUVKA_ASN1_BAD_ARGUMENT;
  *length = 0;
  try {
    const Fields fields = g_handles.Find(handle);
    if (!fields) return TRUVKA_ASN1_UNKNOWN_HANDLE;
    if (!fields->rsaKey) return TRUVKA_ASN1_NO_SUCH_FIELD;
    *length = static_cast<std::uint32_t>(((*fields).*field).size());
    return TRUVKA_ASN1_OK;
  } catch (...) {
    return TRUVKA_ASN1_OUT_OF_MEMORY;
  }
}

// There is no presence check, because DecodeCertificate rejects any certificate whose notAfter it
// cannot read.
std::uint32_t NotAfterPart(std::uint32_t handle, std::uint32_t* value, std::uint32_t CertificateFields::*field) {
  if (value == nullptr) return TRUVKA_ASN1_BAD_ARGUMENT;
  *value = 0;
  try {
    const Fields fields = g_handles.Find(handle);
    if (!fields) return TRUVKA_ASN1_UNKNOWN_HANDLE;
    *value = (*fields).*field;
    return TRUVKA_ASN1_OK;
  } catch (...) {
    return TRUVKA_ASN1_OUT_OF_MEMORY;
  }
}

}  // namespace

extern "C" {

uint32_t SetCertificate(uint32_t* handle, const uint8_t* der, uint32_t length, uint32_t flags) {
  // *handle is zeroed first, so any later failure leaves 0 there.
  if (handle == nullptr) return TRUVKA_ASN1_BAD_ARGUMENT;
  *handle = 0;
  // No flags are defined; any nonzero value is refused.
  if (der == nullptr || length == 0 || flags != 0) return TRUVKA_ASN1_BAD_ARGUMENT;
  const std::size_t certificateLength = truvka::FramedLength(der, length);
  // A zero framed length is reported as not a certificate, and only the first certificateLength
  // bytes are decoded.
  if (certificateLength == 0) return TRUVKA_ASN1_NOT_A_CERTIFICATE;
  try {
    auto fields = std::make_shared<CertificateFields>();
    switch (truvka::DecodeCertificate(der, certificateLength, *fields)) {
      case truvka::DecodeResult::Ok:
        break;
      case truvka::DecodeResult::NotACertificate:
        return TRUVKA_ASN1_NOT_A_CERTIFICATE;
      case truvka::DecodeResult::NoPlatformLibrary:
        return TRUVKA_ASN1_NO_PLATFORM_LIBRARY;
    }
    const std::uint32_t added = g_handles.Add(std::move(fields));
    // A full handle table is reported as OUT_OF_MEMORY.
    if (added == 0) return TRUVKA_ASN1_OUT_OF_MEMORY;
    *handle = added;
    // Bytes after the certificate still give a handle, but with REMARK: length 1200 with a
    // 1100-byte certificate returns REMARK.
    return certificateLength < length ? TRUVKA_ASN1_REMARK : TRUVKA_ASN1_OK;
  } catch (...) {
    return TRUVKA_ASN1_OUT_OF_MEMORY;
  }
}

uint32_t freeCertMemory(uint32_t handle) {
  // A getter already holding the fields keeps them until it returns.
  return g_handles.Remove(handle) ? TRUVKA_ASN1_OK : TRUVKA_ASN1_UNKNOWN_HANDLE;
}

uint32_t GetKeyModulusLen(uint32_t handle, uint32_t* length) {
  // Every getter below is a one-line forward that names its field by member pointer.
  return KeyLength(handle, length, &CertificateFields::modulus);
}

uint32_t GetSubjectEmailAddress(uint32_t handle, char* text, uint32_t* size) {
  return CopyText(handle, text, size, &CertificateFields::subjectEmail);
}

uint32_t GetSubjectGivenName(uint32_t handle, char* text, uint32_t* size) {
  return CopyText(handle, text, size, &CertificateFields::subjectGivenName);
}

uint32_t GetSubjectSurName(uint32_t handle, char* text, uint32_t* size) {
  return CopyText(handle, text, size, &CertificateFields::subjectSurname);
}

uint32_t GetSubjectCommonName(uint32_t handle, char* text, uint32_t* size) {
  return CopyText(handle, text, size, &CertificateFields::subjectCommonName);
}

uint32_t GetSubjectGender(uint32_t handle, char* text, uint32_t* size) {
  return CopyText(handle, text, size, &CertificateFields::subjectGender);
}

uint32_t GetKeyModulus(uint32_t handle, uint8_t* bytes, uint32_t* size) {
  // Big-endian bytes from BN_bn2bin, without a terminator.
  return CopyKeyBytes(handle, bytes, size, &CertificateFields::modulus);
}

uint32_t GetKeyExponentLen(uint32_t handle, uint32_t* length) {
  return KeyLength(handle, length, &CertificateFields::exponent);
}

uint32_t GetKeyExponent(uint32_t handle, uint8_t* bytes, uint32_t* size) {
  return CopyKeyBytes(handle, bytes, size, &CertificateFields::exponent);
}

uint32_t GetIssuerCommonName(uint32_t handle, char* text, uint32_t* size) {
  return CopyText(handle, text, size, &CertificateFields::issuerCommonName);
}

uint32_t GetInfoSerialNr(uint32_t handle, char* text, uint32_t* size) {
  // Always present for a decoded certificate, since SerialNumber marks it present.
  return CopyText(handle, text, size, &CertificateFields::serialNumber);
}

uint32_t GetSubjectSerialNr(uint32_t handle, char* text, uint32_t* size) {
  return CopyText(handle, text, size, &CertificateFields::subjectSerialNumber);
}

uint32_t GetInfoNotAfterYear(uint32_t handle, uint32_t* value) {
  // Never below 1601, as DecodeCertificate rejects earlier years.
  return NotAfterPart(handle, value, &CertificateFields::notAfterYear);
}

uint32_t GetInfoNotAfterMonth(uint32_t handle, uint32_t* value) {
  // 1 to 12, from tm_mon + 1.
  return NotAfterPart(handle, value, &CertificateFields::notAfterMonth);
}

uint32_t GetInfoNotAfterDay(uint32_t handle, uint32_t* value) {
  return NotAfterPart(handle, value, &CertificateFields::notAfterDay);
}

uint32_t GetInfoNotAfterHour(uint32_t handle, uint32_t* value) {
  return NotAfterPart(handle, value, &CertificateFields::notAfterHour);
}

uint32_t GetInfoNotAfterMinute(uint32_t handle, uint32_t* value) {
  return NotAfterPart(handle, value, &CertificateFields::notAfterMinute);
}

uint32_t GetInfoNotAfterSecond(uint32_t handle, uint32_t* value) {
  return NotAfterPart(handle, value, &CertificateFields::notAfterSecond);
}

}  // extern "C"
