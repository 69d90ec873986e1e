// Makes the benchmark's certificates: N distinct self-signed DER certificates under
// one EC key, in one process (thousands of openssl command runs would take minutes).
//   make_bench_certs <folder> <count>
// Writes <folder>/cert0001.der ... ; an existing folder is refilled.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Makes N distinct self-signed DER certificates in one folder, all signed by one P-256 key made
// once in main. main clears and recreates the folder, then calls WriteCertificate for serials 1 to
// N. Each certificate differs only in serial and common name.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// Builds, signs and writes one certificate; false on any OpenSSL or write failure, possibly
// leaving a partial file.
bool WriteCertificate(EVP_PKEY* key, long serial, const std::filesystem::path& file) {
  Cert cert(X509_new());
  // Version value 2 means an X.509 v3 certificate.
  if (!cert || !X509_set_version(cert.get(), 2) || !ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial))
    return false;
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn = "Bench certificate " + std::to_string(serial);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  // Issuer equals subject, so it is self-signed; valid from one day ago for ten years.
  if (!X509_set_issuer_name(cert.get(), name) || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 86400) || !X509_set_pubkey(cert.get(), key) ||
      X509_sign(cert.get(), key, EVP_sha256()) == 0)
    return false;
  unsigned char* der = nullptr;
  // i2d_X509 allocates the DER buffer, freed with OPENSSL_free once written.
  const int size = i2d_X509(cert.get(), &der);
  if (size <= 0) return false;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(der), size);
  OPENSSL_free(der);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_bench_certs <folder> <count>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  if (ec || count <= 0) {
    std::fprintf(stderr, "make_bench_certs: cannot make %s with %ld certificates\n", argv[1], count);
    return 1;
  }
  Key key(EVP_EC_gen("P-256"));
  if (!key) return 1;
  for (long i = 1; i <= count; ++i) {
    char file[32];
    // Serial 7 gives cert0007.der; names stay four digits up to 9999, then grow wider.
    std::snprintf(file, sizeof file, "cert%04ld.der", i);
    if (!WriteCertificate(key.get(), i, folder / file)) {
      std::fprintf(stderr, "make_bench_certs: certificate %ld failed\n", i);
      return 1;
    }
  }
  return 0;
}
