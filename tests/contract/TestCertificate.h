// Certificates made by the tests on every platform without a crypto library: a
// small X.509 v3 certificate, DER encoded, and the SHA-1 that makes its
// thumbprint. CryptoAPI stores certificates without checking signatures, so the
// key and the signature are only well-formed bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace contract {

using Bytes = std::vector<std::uint8_t>;

// Encodes one DER element: the tag, a definite length, then the content. Lengths below 128 take
// one byte, lengths below 256 take 0x81 plus one byte, and longer ones take 0x82 plus two bytes
// big-endian. For example, 200 content bytes give 0x81 0xC8 and 300 give 0x82 0x01 0x2C.
inline Bytes Tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Joins the parts in the order given; an empty list gives an empty vector.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes AsciiBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A self-signed-looking certificate with this serial number (big-endian, positive)
// and common name.
inline Bytes MakeCertificateDer(const Bytes& serial, const std::string& commonName) {
  // The same algorithm element goes both inside the to-be-signed part and after it, because X.509
  // requires the two to match.
  const Bytes sha256Rsa =
      Tlv(0x30, Concat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}), Tlv(0x05, {})}));
  // One name serves as both issuer and subject below, which is what makes the certificate look
  // self-signed.
  const Bytes name = Tlv(
      0x30, Tlv(0x31, Tlv(0x30, Concat({Tlv(0x06, {0x55, 0x04, 0x03}), Tlv(0x0C, AsciiBytes(commonName))}))));
  const Bytes version = Tlv(0xA0, Tlv(0x02, {0x02}));
  const Bytes validity =
      Tlv(0x30, Concat({Tlv(0x17, AsciiBytes("250101000000Z")), Tlv(0x17, AsciiBytes("350101000000Z"))}));
  // The leading zero keeps the INTEGER positive, because the next byte has its top bit set; the 65
  // bytes carry a 64-byte modulus.
  Bytes modulus(65, 0x5A);
  modulus[0] = 0x00;
  modulus[1] = 0xC3;
  const Bytes rsaKey = Tlv(0x30, Concat({Tlv(0x02, modulus), Tlv(0x02, {0x01, 0x00, 0x01})}));
  // A BIT STRING starts with the count of unused bits in its last byte, which is zero here.
  Bytes keyBits{0x00};
  keyBits.insert(keyBits.end(), rsaKey.begin(), rsaKey.end());
  const Bytes rsaAlgorithm =
      Tlv(0x30, Concat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}), Tlv(0x05, {})}));
  const Bytes publicKeyInfo = Tlv(0x30, Concat({rsaAlgorithm, Tlv(0x03, keyBits)}));
  const Bytes tbs =
      Tlv(0x30, Concat({version, Tlv(0x02, serial), sha256Rsa, name, validity, name, publicKeyInfo}));
  // The signature uses the same leading unused-bits byte as the key, followed by 64 filler bytes.
  Bytes signature(1 + 64, 0xA5);
  signature[0] = 0x00;
  return Tlv(0x30, Concat({tbs, sha256Rsa, Tlv(0x03, signature)}));
}

// SHA-1 (FIPS 180-4) as upper-case hex, the form Windows shows thumbprints in.
inline std::string Sha1UpperHex(const Bytes& data) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  Bytes m = data;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // Padding is a 0x80 byte, then zeros up to 56 mod 64, then the bit length big-endian in 8 bytes.
  // A 3-byte input becomes one 64-byte block; a 56-byte input needs two, since 57 bytes already
  // pass 56.
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  auto rotl = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (std::size_t block = 0; block < m.size(); block += 64) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
      w[t] = static_cast<std::uint32_t>(m[block + 4 * t]) << 24 | static_cast<std::uint32_t>(m[block + 4 * t + 1]) << 16 |
             static_cast<std::uint32_t>(m[block + 4 * t + 2]) << 8 | m[block + 4 * t + 3];
    }
    // Expands the block's 16 message words to the 80 the rounds use.
    for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      std::uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = temp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint32_t word : h) {
    // Each of the five words gives eight hex digits, high nibble first, so the result is 40
    // characters.
    for (int i = 28; i >= 0; i -= 4) out += digits[(word >> i) & 0xF];
  }
  return out;
}

}  // namespace contract
