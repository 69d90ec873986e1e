/*
 * Signs and checks host files through a text sidecar named after the file with ".signature"
 * appended, which holds a hex signer certificate line and a hex SHA-256 digest line. SignFile
 * digests the file with OpenSSL and writes both lines. SignerOfHostFile parses the sidecar
 * strictly, recomputes the digest and returns the signer only when the digests match.
 * HostSignatures maps the caller's paths to host paths through machine_, and keeps the descriptors
 * opened by HoldFile in holds_, under mutex_, until ReleaseFile closes them.
 */
#include "platform/host/HostSignatures.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace platform::host {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Lowercase, two digits per byte, high nibble first: the byte 0x3A gives "3a".
std::string ToHex(const std::string& bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

// Either case is accepted; empty or odd-length input fails, and so does any other character, which
// leaves bytes partly filled.
bool FromHex(const std::string& hex, std::string& bytes) {
  bytes.clear();
  if (hex.empty() || hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (int k = 0; k < 2; ++k) {
      const int c = std::tolower(static_cast<unsigned char>(hex[i + k]));
      if (c >= '0' && c <= '9')
        value = value * 16 + (c - '0');
      else if (c >= 'a' && c <= 'f')
        value = value * 16 + (c - 'a' + 10);
      else
        return false;
    }
    // Two hex digits keep value within 0..255.
    bytes += static_cast<char>(value);
  }
  return true;
}

// The SHA-256 digest of the file's bytes; false when the file cannot be read.
bool DigestOf(const fs::path& file, std::string& digest) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  // The file is read in 64 KiB chunks; the last short read sets eof and fail, which ends the loop.
  while (ok && in) {
    in.read(buffer, sizeof buffer);
    if (in.gcount() > 0) ok = EVP_DigestUpdate(ctx, buffer, static_cast<std::size_t>(in.gcount())) == 1;
  }
  // Only a loop that stopped at end of file counts, so a read error partway through fails the
  // digest.
  ok = ok && in.eof();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, md, &length) == 1;
  EVP_MD_CTX_free(ctx);
  // For SHA-256, length is 32, the size SignerOfHostFile demands.
  if (ok) digest.assign(reinterpret_cast<const char*>(md), length);
  return ok;
}

}  // namespace

fs::path SignatureFileOf(const fs::path& file) {
  fs::path signature = file;
  signature += ".signature";
  return signature;
}

bool SignFile(const fs::path& file, const std::string& signerCertificate, std::string& problem) {
  std::string digest;
  // The file is digested first, so an unreadable file is reported even when the certificate is
  // also empty.
  if (!DigestOf(file, digest)) {
    problem = "cannot read " + file.string();
    return false;
  }
  if (signerCertificate.empty()) {
    problem = "no signer certificate";
    return false;
  }
  // trunc replaces any earlier signature of the file.
  std::ofstream out(SignatureFileOf(file), std::ios::binary | std::ios::trunc);
  out << "signer " << ToHex(signerCertificate) << "\nsha256 " << ToHex(digest) << "\n";
  out.close();
  // Checked after close, so a failed open and a failed final flush both land here.
  if (!out) {
    problem = "cannot write " + SignatureFileOf(file).string();
    return false;
  }
  return true;
}

Error SignerOfHostFile(const fs::path& file, std::string& signerCertificate) {
  signerCertificate.clear();
  std::error_code ec;
  // A missing file is kFileNotFound even when its sidecar exists.
  if (!fs::is_regular_file(file, ec)) return err::kFileNotFound;
  std::ifstream in(SignatureFileOf(file), std::ios::binary);
  if (!in) return err::kTrustNoSignature;
  std::string signer, digest, line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, value, rest;
    // Each line must hold exactly two whitespace-separated fields; a third rejects the sidecar.
    if (!(fields >> key >> value) || (fields >> rest)) return err::kTrustNoSignature;
    std::string* target = key == "signer" ? &signer : key == "sha256" ? &digest : nullptr;
    // An unknown key, a key seen twice (its target is already filled) or bad hex rejects the
    // sidecar.
    if (target == nullptr || !target->empty() || !FromHex(value, *target)) return err::kTrustNoSignature;
  }
  // A missing sha256 line leaves digest empty, which fails the 32-byte check.
  if (signer.empty() || digest.size() != 32) return err::kTrustNoSignature;
  std::string actual;
  // The sidecar is readable but the file itself is not.
  if (!DigestOf(file, actual)) return err::kAccessDenied;
  if (actual != digest) return err::kTrustBadDigest;
  signerCertificate = signer;
  return err::kSuccess;
}

Error HostSignatures::GetFileSigner(const std::string& fullPath, std::string& signerCertificate) {
  signerCertificate.clear();
  return SignerOfHostFile(machine_.ToHostPath(fullPath), signerCertificate);
}

Error HostSignatures::HoldFile(const std::string& fullPath, FileHold& hold) {
  hold = FileHold::None;
  const fs::path path = machine_.ToHostPath(fullPath);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return err::kFileNotFound;
  // The open descriptor is all the hold keeps; O_CLOEXEC keeps it out of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err::kAccessDenied;
  std::lock_guard<std::mutex> lock(mutex_);
  // Pre-increment makes the first hold 1, and numbers only grow, so a released number is not given
  // out again.
  holds_[++lastHold_] = fd;
  hold = static_cast<FileHold>(lastHold_);
  return err::kSuccess;
}

Error HostSignatures::ReleaseFile(FileHold hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = holds_.find(static_cast<std::uintptr_t>(hold));
  // An unknown hold, or one already released, is rejected without closing anything.
  if (found == holds_.end()) return err::kInvalidHandle;
  ::close(found->second);
  holds_.erase(found);
  return err::kSuccess;
}

}  // namespace platform::host
