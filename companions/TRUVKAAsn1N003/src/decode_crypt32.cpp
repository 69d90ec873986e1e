// Windows build: the certificate is decoded by crypt32's CryptDecodeObjectEx. The
// library is not linked: crypt32.dll is loaded once from the system directory, so a
// copy planted beside the program or in the working folder is never used.
//
// Decoded structures are always copied out (no CRYPT_DECODE_NOCOPY_FLAG): Wine's
// decoder fails on names and public keys with that flag.
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <string>

#include "certificate.h"

namespace truvka {
namespace {

using DecodeFunction = BOOL(WINAPI*)(DWORD, LPCSTR, const BYTE*, DWORD, DWORD, PCRYPT_DECODE_PARA, void*, DWORD*);

DecodeFunction LoadDecoder() {
  HMODULE crypt32 = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (crypt32 == nullptr) return nullptr;
  // Kept loaded for the life of the process.
  return reinterpret_cast<DecodeFunction>(reinterpret_cast<void*>(GetProcAddress(crypt32, "CryptDecodeObjectEx")));
}

DecodeFunction Decoder() {
  static const DecodeFunction decoder = LoadDecoder();  // thread-safe once
  return decoder;
}

// A structure decoded by crypt32 into memory it allocated; freed with LocalFree.
template <class T>
class Decoded {
 public:
  Decoded(LPCSTR structType, const BYTE* data, DWORD length) {
    void* out = nullptr;
    DWORD size = 0;
    if (Decoder()(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, structType, data, length, CRYPT_DECODE_ALLOC_FLAG,
                  nullptr, &out, &size)) {
      value_ = static_cast<T*>(out);
      size_ = size;
    }
  }
  ~Decoded() {
    if (value_ != nullptr) LocalFree(value_);
  }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  explicit operator bool() const { return value_ != nullptr; }
  T* operator->() const { return value_; }
  T* get() const { return value_; }
  DWORD size() const { return size_; }

 private:
  T* value_ = nullptr;
  DWORD size_ = 0;
};

// UTF-16 into the ANSI code page; what does not fit becomes '?' (no best-fit
// substitutes such as 'A' for U+0100).
Text AnsiFromWide(const wchar_t* data, std::size_t units) {
  std::wstring wide(data, units);
  Text out;
  out.present = true;
  ReplaceZeroCharacters(wide, out.lossy);
  if (wide.empty()) return out;
  BOOL usedDefault = FALSE;
  const int needed = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, "?", &usedDefault);
  if (needed <= 0) return {};
  out.ansi.resize(static_cast<std::size_t>(needed));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), &out.ansi[0], needed,
                      "?", &usedDefault);
  if (usedDefault) out.lossy = true;
  return out;
}

// A decoded string value: the blob holds UTF-16 (its byte count may or may not
// include a terminator; ReplaceZeroCharacters drops one).
Text AnsiFromBlob(const CERT_RDN_VALUE_BLOB& value) {
  return AnsiFromWide(reinterpret_cast<const wchar_t*>(value.pbData), value.cbData / sizeof(wchar_t));
}

bool IsTextType(DWORD type) {
  switch (type) {
    case CERT_RDN_UTF8_STRING: case CERT_RDN_PRINTABLE_STRING: case CERT_RDN_TELETEX_STRING:
    case CERT_RDN_IA5_STRING: case CERT_RDN_BMP_STRING: case CERT_RDN_UNIVERSAL_STRING:
    case CERT_RDN_VISIBLE_STRING: case CERT_RDN_NUMERIC_STRING:
      return true;
    default:
      return false;
  }
}

// The first attribute of that type in the name, in encoded order.
Text NameAttribute(const CERT_NAME_INFO* name, const char* oid) {
  if (name == nullptr) return {};
  for (DWORD i = 0; i < name->cRDN; ++i) {
    const CERT_RDN& rdn = name->rgRDN[i];
    for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
      const CERT_RDN_ATTR& attribute = rdn.rgRDNAttr[j];
      if (attribute.pszObjId == nullptr || std::strcmp(attribute.pszObjId, oid) != 0) continue;
      if (!IsTextType(attribute.dwValueType)) return {};
      return AnsiFromBlob(attribute.Value);
    }
  }
  return {};
}

const CERT_EXTENSION* FirstExtension(const CERT_INFO* info, const char* oid) {
  for (DWORD i = 0; i < info->cExtension; ++i) {
    const CERT_EXTENSION& extension = info->rgExtension[i];
    if (extension.pszObjId != nullptr && std::strcmp(extension.pszObjId, oid) == 0) return &extension;
  }
  return nullptr;
}

// The first rfc822Name of the first subjectAltName extension.
Text AltNameEmail(const CERT_INFO* info) {
  const CERT_EXTENSION* extension = FirstExtension(info, szOID_SUBJECT_ALT_NAME2);
  if (extension == nullptr) return {};
  Decoded<CERT_ALT_NAME_INFO> names(X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData);
  if (!names) return {};
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_RFC822_NAME && entry.pwszRfc822Name != nullptr)
      return AnsiFromWide(entry.pwszRfc822Name, std::wcslen(entry.pwszRfc822Name));
  }
  return {};
}

// Gender (1.3.6.1.5.5.7.9.3) among the subject directory attributes (2.5.29.9).
// crypt32 has no structure for that extension: it is a SEQUENCE OF Attribute, read
// as a sequence of encoded elements, each decoded as one attribute.
Text Gender(const CERT_INFO* info) {
  const CERT_EXTENSION* extension = FirstExtension(info, szOID_SUBJECT_DIR_ATTRS);
  if (extension == nullptr) return {};
  Decoded<CRYPT_SEQUENCE_OF_ANY> attributes(X509_SEQUENCE_OF_ANY, extension->Value.pbData, extension->Value.cbData);
  if (!attributes) return {};
  for (DWORD i = 0; i < attributes->cValue; ++i) {
    const CRYPT_DER_BLOB& element = attributes->rgValue[i];
    Decoded<CRYPT_ATTRIBUTE> attribute(PKCS_ATTRIBUTE, element.pbData, element.cbData);
    if (!attribute || attribute->pszObjId == nullptr || std::strcmp(attribute->pszObjId, "1.3.6.1.5.5.7.9.3") != 0)
      continue;
    if (attribute->cValue == 0) return {};
    const CRYPT_ATTR_BLOB& value = attribute->rgValue[0];
    Decoded<CERT_NAME_VALUE> text(X509_UNICODE_ANY_STRING, value.pbData, value.cbData);
    if (!text || !IsTextType(text->dwValueType)) return {};
    return AnsiFromBlob(text->Value);
  }
  return {};
}

// crypt32 keeps the integer's content octets least significant first, the sign
// byte included.
Text SerialNumber(const CERT_INFO* info) {
  std::vector<std::uint8_t> bigEndian(info->SerialNumber.pbData, info->SerialNumber.pbData + info->SerialNumber.cbData);
  std::vector<std::uint8_t> magnitude(bigEndian.rbegin(), bigEndian.rend());
  const bool negative = !magnitude.empty() && (magnitude.front() & 0x80) != 0;
  if (negative) {  // two's complement: invert and add one
    for (auto& b : magnitude) b = static_cast<std::uint8_t>(~b);
    for (auto it = magnitude.rbegin(); it != magnitude.rend(); ++it)
      if (++*it != 0) break;
  }
  Text out;
  out.present = true;
  out.ansi = SerialNumberText(std::move(magnitude), negative);
  return out;
}

// Only keys of type rsaEncryption. The CNG form keeps exponent and modulus
// big-endian at any length (the CSP form limits the exponent to 32 bits).
void RsaKey(const CERT_INFO* info, CertificateFields& fields) {
  const CERT_PUBLIC_KEY_INFO& key = info->SubjectPublicKeyInfo;
  if (key.Algorithm.pszObjId == nullptr || std::strcmp(key.Algorithm.pszObjId, szOID_RSA_RSA) != 0) return;
  Decoded<BYTE> blob(CNG_RSA_PUBLIC_KEY_BLOB, key.PublicKey.pbData, key.PublicKey.cbData);
  // BCRYPT_RSAKEY_BLOB: Magic, BitLength, cbPublicExp, cbModulus, cbPrime1, cbPrime2 (ULONGs),
  // then the exponent and the modulus.
  constexpr DWORD kHeader = 6 * sizeof(ULONG);
  if (!blob || blob.size() < kHeader) return;
  ULONG header[6];
  std::memcpy(header, blob.get(), kHeader);
  const ULONG exponentLength = header[2];
  const ULONG modulusLength = header[3];
  if (exponentLength > blob.size() - kHeader || modulusLength > blob.size() - kHeader - exponentLength) return;
  const BYTE* exponent = blob.get() + kHeader;
  const BYTE* modulus = exponent + exponentLength;
  fields.exponent.assign(exponent, exponent + exponentLength);
  fields.modulus.assign(modulus, modulus + modulusLength);
  StripLeadingZeroBytes(fields.exponent);
  StripLeadingZeroBytes(fields.modulus);
  fields.rsaKey = true;
}

}  // namespace

DecodeResult DecodeCertificate(const std::uint8_t* der, std::size_t length, CertificateFields& fields) {
  if (Decoder() == nullptr) return DecodeResult::NoPlatformLibrary;
  if (length > 0x7FFFFFFF) return DecodeResult::NotACertificate;
  Decoded<CERT_INFO> info(X509_CERT_TO_BE_SIGNED, der, static_cast<DWORD>(length));
  if (!info) return DecodeResult::NotACertificate;

  SYSTEMTIME notAfter{};
  if (!FileTimeToSystemTime(&info->NotAfter, &notAfter)) return DecodeResult::NotACertificate;
  fields.notAfterYear = notAfter.wYear;
  fields.notAfterMonth = notAfter.wMonth;
  fields.notAfterDay = notAfter.wDay;
  fields.notAfterHour = notAfter.wHour;
  fields.notAfterMinute = notAfter.wMinute;
  fields.notAfterSecond = notAfter.wSecond;

  Decoded<CERT_NAME_INFO> subject(X509_UNICODE_NAME, info->Subject.pbData, info->Subject.cbData);
  fields.subjectEmail = NameAttribute(subject.get(), szOID_RSA_emailAddr);
  if (!fields.subjectEmail.present) fields.subjectEmail = AltNameEmail(info.get());
  fields.subjectGivenName = NameAttribute(subject.get(), szOID_GIVEN_NAME);
  fields.subjectSurname = NameAttribute(subject.get(), szOID_SUR_NAME);
  fields.subjectCommonName = NameAttribute(subject.get(), szOID_COMMON_NAME);
  fields.subjectSerialNumber = NameAttribute(subject.get(), szOID_DEVICE_SERIAL_NUMBER);
  fields.subjectGender = Gender(info.get());
  Decoded<CERT_NAME_INFO> issuer(X509_UNICODE_NAME, info->Issuer.pbData, info->Issuer.cbData);
  fields.issuerCommonName = NameAttribute(issuer.get(), szOID_COMMON_NAME);
  fields.serialNumber = SerialNumber(info.get());
  RsaKey(info.get(), fields);
  return DecodeResult::Ok;
}

}  // namespace truvka
