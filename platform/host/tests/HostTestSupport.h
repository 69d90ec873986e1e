// Helpers of the host adapter tests: a fresh machine directory per test,
// certificates made on the spot, and running a program with its output caught.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestCertificate.h"
#include "platform/host/Machine.h"

extern char** environ;

namespace hosttest {

namespace fs = std::filesystem;

// A directory of its own under the system's temporary directory, removed with
// everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "simwin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A prepared machine in a TempDir.
class TempMachine {
 public:
  TempMachine() : machine_(dir_.path() / "machine") {
    fs::create_directory(dir_.path() / "machine");
    const std::string problem = machine_.Prepare();
    if (!problem.empty()) throw std::runtime_error(problem);
  }
  const platform::host::Machine& machine() const { return machine_; }
  const fs::path& root() const { return machine_.root(); }
  const fs::path& scratch() const { return dir_.path(); }

 private:
  TempDir dir_;
  platform::host::Machine machine_;
};

inline void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A self-signed certificate (EC P-256, SHA-256), DER-encoded; the name is
// built from CN and, when given, O.
inline std::vector<std::uint8_t> MakeSelfSignedCert(const std::string& commonName, const std::string& org = "",
                                                    long serial = 1) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
  if (!key || !x509) throw std::runtime_error("OpenSSL out of memory");
  X509_set_version(x509.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x509.get()), 3600L * 24 * 365);
  X509_NAME* name = X509_get_subject_name(x509.get());
  auto add = [name](const char* field, const std::string& value) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                               -1, 0);
  };
  if (!org.empty()) add("O", org);
  add("CN", commonName);
  X509_set_issuer_name(x509.get(), name);
  X509_set_pubkey(x509.get(), key.get());
  if (X509_sign(x509.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("X509_sign failed");
  unsigned char* der = nullptr;
  const int len = i2d_X509(x509.get(), &der);
  if (len <= 0) throw std::runtime_error("i2d_X509 failed");
  std::vector<std::uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// Thumbprints as Windows shows them, computed as every test program computes them.
using contract::Sha1UpperHex;

struct RunResult {
  int exitCode = -1;
  std::string out, err;
};

// Runs a program with the given arguments, its output caught in files of `scratch`.
inline RunResult Run(const fs::path& scratch, const std::string& program, const std::vector<std::string>& args) {
  const fs::path outFile = scratch / "run.stdout", errFile = scratch / "run.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  RunResult result;
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) throw std::runtime_error("cannot wait for " + program);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(outFile);
  result.err = ReadFile(errFile);
  return result;
}

}  // namespace hosttest
