// The fields of one certificate as the exports hand them out, decoded once by the
// platform's certificate library (decode_openssl.cpp on Linux, decode_crypt32.cpp on
// Windows) and then only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace truvka {

// A text in the ANSI code page (Windows-1252). lossy: at least one character did
// not fit and became '?'.
struct Text {
  bool present = false;
  std::string ansi;
  bool lossy = false;
};

struct CertificateFields {
  Text subjectEmail;
  Text subjectGivenName;
  Text subjectSurname;
  Text subjectCommonName;
  Text subjectGender;
  Text subjectSerialNumber;
  Text issuerCommonName;
  Text serialNumber;  // always present once decoded
  bool rsaKey = false;
  std::vector<std::uint8_t> modulus;   // big-endian, no leading zero bytes
  std::vector<std::uint8_t> exponent;  // big-endian, no leading zero bytes
  std::uint32_t notAfterYear = 0, notAfterMonth = 0, notAfterDay = 0;
  std::uint32_t notAfterHour = 0, notAfterMinute = 0, notAfterSecond = 0;
};

enum class DecodeResult { Ok, NotACertificate, NoPlatformLibrary };

// Decodes exactly `length` bytes, which hold one DER element (see FramedLength).
// Implemented once per platform.
DecodeResult DecodeCertificate(const std::uint8_t* der, std::size_t length, CertificateFields& fields);

// --- shared by both decoders (certificate.cpp) ------------------------------------

// The length of the DER SEQUENCE that starts at der (tag and length octets
// included), or 0 when the bytes do not start with a definite-length SEQUENCE that
// fits within `available`. Only the outer header is read here: it tells where the
// certificate ends, so that bytes after it can be reported and never reach the
// platform decoder.
std::size_t FramedLength(const std::uint8_t* der, std::size_t available);

// The certificate's serial number as text: hex digits of the integer's value, most
// significant first, upper case, two digits per byte, leading zero bytes (the DER
// sign byte among them) dropped, "00" for zero, a '-' before a negative value.
std::string SerialNumberText(std::vector<std::uint8_t> magnitudeBigEndian, bool negative);

void StripLeadingZeroBytes(std::vector<std::uint8_t>& bytes);

// Zero characters cannot travel in a zero-terminated text: trailing ones are
// dropped (some decoders count the terminator as part of the value), inner ones
// become '?' and mark the text lossy.
template <class Unit>
void ReplaceZeroCharacters(std::basic_string<Unit>& text, bool& lossy) {
  while (!text.empty() && text.back() == Unit(0)) text.pop_back();
  for (Unit& c : text) {
    if (c == Unit(0)) {
      c = Unit('?');
      lossy = true;
    }
  }
}

}  // namespace truvka
