// Linux build: the certificate is decoded by OpenSSL's libcrypto. OpenSSL hands out
// texts in UTF-8; they are turned into Windows-1252 here exactly as the Windows
// build's WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS) turns UTF-16 into it,
// so that both builds give the same bytes.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "certificate.h"

namespace truvka {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void FreeBytes(unsigned char* p) { OPENSSL_free(p); }
void FreeSequence(ASN1_SEQUENCE_ANY* p) { sk_ASN1_TYPE_pop_free(p, ASN1_TYPE_free); }
void FreeNames(GENERAL_NAMES* p) { GENERAL_NAMES_free(p); }

// Windows-1252 bytes 0x80..0x9F. The five that 1252 leaves undefined keep the
// C1 character of the same number, as Windows' conversion table does.
constexpr char16_t kHighHalf[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// One code point into the text; '?' for what 1252 lacks. A character beyond the
// 16-bit range is two UTF-16 units on Windows and becomes two '?' there.
void AppendAnsi(char32_t c, Text& out) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    out.ansi += static_cast<char>(c);
    return;
  }
  for (unsigned i = 0; i < 32; ++i) {
    if (kHighHalf[i] == c) {
      out.ansi += static_cast<char>(0x80 + i);
      return;
    }
  }
  out.ansi += c > 0xFFFF ? "??" : "?";
  out.lossy = true;
}

// UTF-8 into Windows-1252. A byte that does not start or continue a well-formed
// sequence counts as one unknown character, as Windows' UTF-8 decoder gives U+FFFD.
Text AnsiFromUtf8(const unsigned char* data, std::size_t length) {
  std::string utf8(reinterpret_cast<const char*>(data), length);
  Text out;
  out.present = true;
  ReplaceZeroCharacters(utf8, out.lossy);
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    const unsigned char lead = *p;
    std::size_t extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
      AppendAnsi(0xFFFD, out);
      ++p;
      continue;
    }
    bool wellFormed = static_cast<std::size_t>(end - p) > extra;
    for (std::size_t i = 1; wellFormed && i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) wellFormed = false;
      else c = (c << 6) | (p[i] & 0x3F);
    }
    if (wellFormed && extra > 0 && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) wellFormed = false;
    if (!wellFormed) {
      AppendAnsi(0xFFFD, out);
      ++p;
      continue;
    }
    AppendAnsi(c, out);
    p += extra + 1;
  }
  return out;
}

// Each byte is the character of the same number (ISO 8859-1), as OpenSSL and
// crypt32 both read IA5String.
Text AnsiFromLatin1(const unsigned char* data, std::size_t length) {
  std::u32string chars(data, data + length);
  Text out;
  out.present = true;
  ReplaceZeroCharacters(chars, out.lossy);
  for (char32_t c : chars) AppendAnsi(c, out);
  return out;
}

// Any string type of ASN.1 (UTF8String, PrintableString, BMPString, ...). Not a
// text: not present.
Text AnsiFromString(const ASN1_STRING* value) {
  if (value == nullptr) return {};
  if (ASN1_STRING_type(value) == V_ASN1_UTF8STRING)  // taken as it is, ill-formed parts included
    return AnsiFromUtf8(ASN1_STRING_get0_data(value), static_cast<std::size_t>(ASN1_STRING_length(value)));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return {};
  Owned<unsigned char, FreeBytes> owned(utf8);
  return AnsiFromUtf8(utf8, static_cast<std::size_t>(length));
}

bool IsTextType(int type) {
  switch (type) {
    case V_ASN1_UTF8STRING: case V_ASN1_PRINTABLESTRING: case V_ASN1_T61STRING: case V_ASN1_IA5STRING:
    case V_ASN1_BMPSTRING: case V_ASN1_UNIVERSALSTRING: case V_ASN1_VISIBLESTRING: case V_ASN1_NUMERICSTRING:
      return true;
    default:
      return false;
  }
}

// The first attribute of that type in the name, in encoded order.
Text NameAttribute(const X509_NAME* name, int nid) {
  if (name == nullptr) return {};
  const int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != nid) continue;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    if (!IsTextType(ASN1_STRING_type(value))) return {};
    return AnsiFromString(value);
  }
  return {};
}

const X509_EXTENSION* FirstExtension(const X509* certificate, int nid) {
  const int index = X509_get_ext_by_NID(certificate, nid, -1);
  return index < 0 ? nullptr : X509_get_ext(certificate, index);
}

// The first rfc822Name of the first subjectAltName extension.
Text AltNameEmail(const X509* certificate) {
  const X509_EXTENSION* extension = FirstExtension(certificate, NID_subject_alt_name);
  if (extension == nullptr) return {};
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension));
  const unsigned char* p = ASN1_STRING_get0_data(data);
  Owned<GENERAL_NAMES, FreeNames> names(d2i_GENERAL_NAMES(nullptr, &p, ASN1_STRING_length(data)));
  if (!names) return {};
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_EMAIL)
      return AnsiFromLatin1(ASN1_STRING_get0_data(name->d.rfc822Name),
                            static_cast<std::size_t>(ASN1_STRING_length(name->d.rfc822Name)));
  }
  return {};
}

// Gender (1.3.6.1.5.5.7.9.3) among the subject directory attributes (2.5.29.9): a
// SEQUENCE OF Attribute; the first value of the first such attribute.
Text Gender(const X509* certificate) {
  const X509_EXTENSION* extension = FirstExtension(certificate, NID_subject_directory_attributes);
  if (extension == nullptr) return {};
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension));
  const unsigned char* p = ASN1_STRING_get0_data(data);
  Owned<ASN1_SEQUENCE_ANY, FreeSequence> attributes(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, ASN1_STRING_length(data)));
  if (!attributes) return {};
  Owned<ASN1_OBJECT, ASN1_OBJECT_free> genderType(OBJ_txt2obj("1.3.6.1.5.5.7.9.3", 1));
  if (!genderType) return {};
  for (int i = 0; i < sk_ASN1_TYPE_num(attributes.get()); ++i) {
    const ASN1_TYPE* element = sk_ASN1_TYPE_value(attributes.get(), i);
    if (ASN1_TYPE_get(element) != V_ASN1_SEQUENCE) continue;
    const unsigned char* q = ASN1_STRING_get0_data(element->value.sequence);
    Owned<X509_ATTRIBUTE, X509_ATTRIBUTE_free> attribute(
        d2i_X509_ATTRIBUTE(nullptr, &q, ASN1_STRING_length(element->value.sequence)));
    if (!attribute || OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute.get()), genderType.get()) != 0) continue;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute.get(), 0);
    if (value == nullptr || !IsTextType(value->type)) return {};
    return AnsiFromString(value->value.asn1_string);
  }
  return {};
}

Text SerialNumber(const X509* certificate) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
  const unsigned char* bytes = ASN1_STRING_get0_data(serial);
  Text out;
  out.present = true;
  out.ansi = SerialNumberText(std::vector<std::uint8_t>(bytes, bytes + ASN1_STRING_length(serial)),
                              ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER);
  return out;
}

bool BigNumberBytes(const EVP_PKEY* key, const char* name, std::vector<std::uint8_t>& out) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) return false;
  Owned<BIGNUM, BN_free> owned(number);
  out.resize(static_cast<std::size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, out.data());
  StripLeadingZeroBytes(out);
  return true;
}

// Only keys of type rsaEncryption count as RSA keys (not RSASSA-PSS), as in the
// Windows build.
void RsaKey(X509* certificate, CertificateFields& fields) {
  X509_PUBKEY* publicKey = X509_get_X509_PUBKEY(certificate);
  ASN1_OBJECT* algorithm = nullptr;
  if (publicKey == nullptr || X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, publicKey) != 1 ||
      OBJ_obj2nid(algorithm) != NID_rsaEncryption)
    return;
  const EVP_PKEY* key = X509_PUBKEY_get0(publicKey);
  if (key == nullptr) return;
  fields.rsaKey = BigNumberBytes(key, OSSL_PKEY_PARAM_RSA_N, fields.modulus) &&
                  BigNumberBytes(key, OSSL_PKEY_PARAM_RSA_E, fields.exponent);
  if (!fields.rsaKey) {
    fields.modulus.clear();
    fields.exponent.clear();
  }
}

}  // namespace

DecodeResult DecodeCertificate(const std::uint8_t* der, std::size_t length, CertificateFields& fields) {
  if (length > 0x7FFFFFFF) return DecodeResult::NotACertificate;
  const unsigned char* p = der;
  Owned<X509, X509_free> certificate(d2i_X509(nullptr, &p, static_cast<long>(length)));
  ERR_clear_error();
  if (!certificate || p != der + length) return DecodeResult::NotACertificate;

  // Windows file times begin in 1601; the Windows build cannot read earlier dates.
  std::tm notAfter{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate.get()), &notAfter) != 1 || notAfter.tm_year + 1900 < 1601)
    return DecodeResult::NotACertificate;
  fields.notAfterYear = static_cast<std::uint32_t>(notAfter.tm_year + 1900);
  fields.notAfterMonth = static_cast<std::uint32_t>(notAfter.tm_mon + 1);
  fields.notAfterDay = static_cast<std::uint32_t>(notAfter.tm_mday);
  fields.notAfterHour = static_cast<std::uint32_t>(notAfter.tm_hour);
  fields.notAfterMinute = static_cast<std::uint32_t>(notAfter.tm_min);
  fields.notAfterSecond = static_cast<std::uint32_t>(notAfter.tm_sec);

  const X509_NAME* subject = X509_get_subject_name(certificate.get());
  fields.subjectEmail = NameAttribute(subject, NID_pkcs9_emailAddress);
  if (!fields.subjectEmail.present) fields.subjectEmail = AltNameEmail(certificate.get());
  fields.subjectGivenName = NameAttribute(subject, NID_givenName);
  fields.subjectSurname = NameAttribute(subject, NID_surname);
  fields.subjectCommonName = NameAttribute(subject, NID_commonName);
  fields.subjectSerialNumber = NameAttribute(subject, NID_serialNumber);
  fields.subjectGender = Gender(certificate.get());
  fields.issuerCommonName = NameAttribute(X509_get_issuer_name(certificate.get()), NID_commonName);
  fields.serialNumber = SerialNumber(certificate.get());
  RsaKey(certificate.get(), fields);
  ERR_clear_error();
  return DecodeResult::Ok;
}

}  // namespace truvka
