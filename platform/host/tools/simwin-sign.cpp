// simwin-sign: signs files of the simulated machine (its programs and libraries are
// ELF files without room for an Authenticode signature) by writing the signature
// file beside each; see HostSignatures.h. `--verify` prints a file's signer or the
// Windows error its check answers.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/host/HostSignatures.h"

namespace {

constexpr const char* kProgram = "simwin-sign";

void Usage(std::ostream& out) {
  out << "usage: " << kProgram << " CERTIFICATE FILE...\n"
      << "       " << kProgram << " --verify FILE...\n"
      << "Signs files of a simulated Windows machine by the certificate (PEM or DER):\n"
      << "writes FILE.signature with the signer and the SHA-256 digest of FILE.\n"
      << "--verify prints, per file, the SHA-256 fingerprint of its signer or the\n"
      << "error its check answers (0x800B0100 unsigned, 0x80096010 changed since).\n";
}

// The DER bytes of the certificate in a PEM or DER file; empty when it holds none.
std::string ReadCertificate(const char* path) {
  // A file that cannot be opened gives no bytes, so both parses below fail and the answer is
  // empty.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  X509* cert = nullptr;
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  // PEM is tried first, and only the first certificate in the text is taken. Otherwise the bytes
  // are parsed as DER.
  if (bio != nullptr) cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
  }
  if (cert == nullptr) return {};
  unsigned char* der = nullptr;
  // Re-encoding gives the same DER bytes whether the file held PEM or DER.
  const int length = i2d_X509(cert, &der);
  std::string result;
  if (length > 0) result.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  X509_free(cert);
  return result;
}

// The SHA-256 digest of the DER bytes as 64 upper-case hex digits, the form --verify prints after
// "SHA256:".
std::string Fingerprint(const std::string& der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(der.data(), der.size(), md, &length, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02X", md[i]);
    hex += two;
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  // Every form needs at least one FILE after the certificate or --verify.
  if (argc < 3) {
    Usage(std::cerr);
    return 2;
  }
  if (std::strcmp(argv[1], "--verify") == 0) {
    int status = 0;
    // Every file is checked even after a failure. The status is 1 when any file is unsigned or
    // changed.
    for (int i = 2; i < argc; ++i) {
      std::string signer;
      const auto e = platform::host::SignerOfHostFile(argv[i], signer);
      if (e == 0) {
        std::cout << argv[i] << ": signed by SHA256:" << Fingerprint(signer) << "\n";
      } else {
        char code[16];
        // Eight hex digits, e.g. 0x800B0100 for a file without a signature.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(e));
        std::cout << argv[i] << ": " << code << "\n";
        status = 1;
      }
    }
    return status;
  }
  const std::string certificate = ReadCertificate(argv[1]);
  if (certificate.empty()) {
    std::cerr << kProgram << ": " << argv[1] << " holds no certificate\n";
    return 1;
  }
  // Signing stops at the first failure, and files signed before it keep their signature files.
  for (int i = 2; i < argc; ++i) {
    std::string problem;
    if (!platform::host::SignFile(argv[i], certificate, problem)) {
      std::cerr << kProgram << ": " << problem << "\n";
      return 1;
    }
  }
  return 0;
}
