// simwin-certs: prints the certificates in the system stores of a simulated
// Windows machine, for people checking what an installation did and for tests
// that compare the output.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host/CertFiles.h"
#include "platform/host/Machine.h"
#include "platform/host/Names.h"
#include "text/Text.h"

namespace fs = std::filesystem;
using platform::host::CertProperties;
using platform::host::Machine;

namespace {

constexpr const char* kProgram = "simwin-certs";
constexpr int kExitFailure = 1;
// Status 2 is for bad arguments. Status 1 is for a missing machine, unreadable entries or a failed
// write.
constexpr int kExitUsage = 2;

void Usage(std::ostream& out) {
  out << "usage: " << kProgram << " [--machine DIR] [SCOPE [STORE]]\n"
      << "Lists the certificates in the system stores of a simulated Windows machine.\n"
      << "\n"
      << "  --machine DIR  the machine directory (default: $" << Machine::kEnvVar << ")\n"
      << "  SCOPE          CurrentUser or LocalMachine (any case); default: both\n"
      << "  STORE          one store of that scope, e.g. Root (any case); default: all\n"
      << "  --help         this text\n"
      << "\n"
      << "Each certificate is a block: a line SCOPE\\STORE\\THUMBPRINT, then indented\n"
      << "subject, issuer (RFC 2253) and its properties. Stores are sorted by name,\n"
      << "certificates by thumbprint. Exit status 1 when an entry cannot be read.\n";
}

// Walks the scope, store and certificate directories, writing one block per certificate to out_
// and errors to stderr. listedAny_ puts a blank line before every block but the first. failed_
// becomes exit status 1 while listing goes on past bad entries.
class Lister {
 public:
  explicit Lister(std::ostream& out) : out_(out) {}

  void ListScope(const fs::path& scopeDir, const std::string& scope, const std::string& onlyStore);
  bool failed() const { return failed_; }
  bool listedAny() const { return listedAny_; }
  // Records the failure without stopping. Callers return its void result to abandon only the
  // current entry.
  void Error(const std::string& message) {
    std::cerr << kProgram << ": " << message << '\n';
    failed_ = true;
  }

 private:
  void ListStore(const fs::path& dir, const std::string& title);
  void ListCertificate(const fs::path& der, const std::string& title);

  std::ostream& out_;
  bool failed_ = false;
  bool listedAny_ = false;
};

// Collects the names in dir, skipping empty names and names starting with a dot, and sorts them
// with NameLessUtf8. On a read error, ec is set and the names gathered so far come back; callers
// check ec.
std::vector<std::string> SortedEntries(const fs::path& dir, std::error_code& ec) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.') names.push_back(name);  // hidden: files being written
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return platform::host::NameLessUtf8(a, b); });
  return names;
}

// Reaching end of file does not set badbit, so only an open failure or a real read error gives
// false.
bool ReadFile(const fs::path& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Prints the name into a memory BIO and copies it out. An empty name becomes "(empty)" so the
// field never looks blank. If the BIO cannot be made, the result is an empty string.
std::string NameText(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  // RFC 2253 order and escaping, but UTF-8 characters left as they are.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // A zero or negative length gives an empty string.
  std::string out(data, data + (len > 0 ? len : 0));
  BIO_free(bio);
  return out.empty() ? "(empty)" : out;
}

// Uses upper-case hex, two digits per byte: {0x0A, 0xFF} gives "0AFF".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// Names key specs 1 and 2; any other value gets no suffix.
const char* KeyPairName(std::uint32_t pair) {
  switch (pair) {
    case 1: return " (exchange)";   // AT_KEYEXCHANGE
    case 2: return " (signature)";  // AT_SIGNATURE
    default: return "";
  }
}

// One line per value: a line break inside a name must not start a new field.
std::string OneLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// A missing scope directory is an error only when a store was asked for. Stores match the
// requested name through SameNameUtf8, so ROOT selects Root, and the title uses the directory's
// own spelling. A matching entry that is not a directory is reported and skipped.
void Lister::ListScope(const fs::path& scopeDir, const std::string& scope, const std::string& onlyStore) {
  std::error_code ec;
  if (!fs::exists(scopeDir, ec)) {
    if (!onlyStore.empty()) Error("no store " + onlyStore + " in " + scope);
    return;
  }
  const std::vector<std::string> stores = SortedEntries(scopeDir, ec);
  if (ec) return Error("cannot read " + scopeDir.string() + ": " + ec.message());
  bool found = false;
  for (const std::string& store : stores) {
    if (!onlyStore.empty() && !platform::host::SameNameUtf8(store, onlyStore)) continue;
    found = true;
    const fs::path dir = scopeDir / store;
    if (!fs::is_directory(dir, ec)) {
      Error(dir.string() + " is not a store directory");
      continue;
    }
    ListStore(dir, scope + "\\" + store);
  }
  // A requested store that matched nothing is an error.
  if (!onlyStore.empty() && !found) Error("no store " + onlyStore + " in " + scope);
}

// Keeps entries that end with the certificate extension and are longer than it, then sorts them by
// plain byte order. A store with none prints a one-line "(no certificates)" title instead of
// blocks.
void Lister::ListStore(const fs::path& dir, const std::string& title) {
  std::error_code ec;
  std::vector<std::string> entries = SortedEntries(dir, ec);
  if (ec) return Error("cannot read " + dir.string() + ": " + ec.message());
  const std::string ext = platform::host::kCertFileExtension;
  std::vector<std::string> certs;
  for (const std::string& e : entries) {
    if (e.size() > ext.size() && e.compare(e.size() - ext.size(), ext.size(), ext) == 0) certs.push_back(e);
  }
  std::sort(certs.begin(), certs.end());  // thumbprints: plain byte order
  if (certs.empty()) {
    if (listedAny_) out_ << '\n';
    out_ << title << " (no certificates)\n";
    listedAny_ = true;
    return;
  }
  for (const std::string& cert : certs) ListCertificate(dir / cert, title);
}

// Checks, in order: the file reads, its thumbprint equals its stem, it parses as one DER
// certificate with no trailing bytes, and its properties file (if any) parses. Any failure reports
// and returns before out_ is touched, so a bad entry leaves no partial block.
void Lister::ListCertificate(const fs::path& derPath, const std::string& title) {
  std::string der;
  if (!ReadFile(derPath, der)) return Error("cannot read " + derPath.string());
  const std::string name = derPath.stem().string();
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  const std::string thumbprint = platform::host::Thumbprint(bytes, der.size());
  if (thumbprint != name) {
    return Error(derPath.string() + ": the content's thumbprint is " + thumbprint + ", not the file's name");
  }
  const unsigned char* p = bytes;
  X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  // d2i_X509 advances p past the bytes it used, so p short of the end means trailing data.
  // X509_free accepts null, and clearing the OpenSSL error queue keeps this failure from showing
  // up in later calls.
  if (x509 == nullptr || p != bytes + der.size()) {
    X509_free(x509);
    ERR_clear_error();
    return Error(derPath.string() + ": not a DER-encoded certificate");
  }
  const std::string subject = NameText(X509_get_subject_name(x509));
  const std::string issuer = NameText(X509_get_issuer_name(x509));
  X509_free(x509);

  CertProperties props;
  fs::path propsPath = derPath;
  // The properties file has the certificate's stem with the properties extension.
  propsPath.replace_extension(platform::host::kPropsFileExtension);
  std::error_code ec;
  if (fs::exists(propsPath, ec)) {
    std::string content, error;
    if (!ReadFile(propsPath, content)) return Error("cannot read " + propsPath.string());
    if (!platform::host::ParseProperties(content, props, error)) return Error(propsPath.string() + ": " + error);
  }

  // The block is assembled first and then written to out_ in one piece.
  std::ostringstream block;
  block << title << '\\' << thumbprint << '\n';
  block << "  subject:       " << OneLine(subject) << '\n';
  block << "  issuer:        " << OneLine(issuer) << '\n';
  if (props.friendlyName) block << "  friendly name: " << OneLine(*props.friendlyName) << '\n';
  if (props.keyProvInfo) {
    const platform::KeyProvInfo& k = *props.keyProvInfo;
    // Container and provider names are converted from UTF-16 to UTF-8 and kept on one line.
    // keypair prints the number, then its name for 1 or 2.
    block << "  key provider:  container=\"" << OneLine(text::WideToUtf8(k.containerName)) << "\" provider=\""
          << OneLine(text::WideToUtf8(k.providerName)) << "\" type=" << k.providerType << " flags=" << k.flags
          << " keypair=" << k.keySpec << KeyPairName(k.keySpec) << '\n';
  }
  for (const std::string& usage : props.usages) block << "  usage:         " << OneLine(usage) << '\n';
  // Other properties print by id, with their bytes in hex.
  for (const auto& [id, blob] : props.otherBlobs) block << "  property " << id << ":  " << Hex(blob) << '\n';
  if (listedAny_) out_ << '\n';
  out_ << block.str();
  listedAny_ = true;
}

}  // namespace

// Parses the arguments, takes the machine directory from --machine or the environment, resolves
// the scope and optional store, checks the directory without creating anything, then lists
// CurrentUser before LocalMachine. A later --machine overrides an earlier one.
int main(int argc, char** argv) {
  std::string machineDir;
  bool machineGiven = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // --help answers at once, whatever other arguments come before or after it.
    if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return 0;
    }
    if (arg == "--machine") {
      if (i + 1 >= argc) {
        std::cerr << kProgram << ": --machine needs a directory\n";
        return kExitUsage;
      }
      machineDir = argv[++i];
      machineGiven = true;
    } else if (arg.compare(0, 10, "--machine=") == 0) {
      machineDir = arg.substr(10);
      machineGiven = true;
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << kProgram << ": unknown option " << arg << "\n";
      Usage(std::cerr);
      return kExitUsage;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() > 2) {
    std::cerr << kProgram << ": too many arguments\n";
    Usage(std::cerr);
    return kExitUsage;
  }
  if (!machineGiven) {
    const char* env = std::getenv(Machine::kEnvVar);
    if (env == nullptr || *env == '\0') {
      std::cerr << kProgram << ": no machine: give --machine DIR or set " << Machine::kEnvVar << "\n";
      return kExitUsage;
    }
    machineDir = env;
  }

  std::vector<bool> scopes;  // localMachine flags, in output order
  if (positional.empty()) {
    scopes = {false, true};
  } else {
    for (bool lm : {false, true}) {
      // The first positional argument is compared without case against both scope names and keeps
      // the one that matches.
      if (platform::host::SameNameUtf8(positional[0], Machine::ScopeName(lm))) scopes = {lm};
    }
    if (scopes.empty()) {
      std::cerr << kProgram << ": unknown scope " << positional[0] << " (CurrentUser or LocalMachine)\n";
      return kExitUsage;
    }
  }
  const std::string onlyStore = positional.size() > 1 ? positional[1] : std::string();

  // Read only: a listing never creates the machine's layout.
  std::error_code ec;
  // With an error code, status does not throw. exists is false for a missing path and also when
  // status fails for another reason.
  const fs::file_status status = fs::status(machineDir, ec);
  if (!fs::exists(status)) {
    std::cerr << kProgram << ": machine directory " << machineDir << " does not exist\n";
    return kExitFailure;
  }
  if (!fs::is_directory(status)) {
    std::cerr << kProgram << ": machine directory " << machineDir << " is not a directory\n";
    return kExitFailure;
  }
  const Machine machine{fs::path(machineDir)};

  Lister lister(std::cout);
  for (bool lm : scopes) {
    lister.ListScope(machine.CertStoresRoot() / Machine::ScopeName(lm), Machine::ScopeName(lm), onlyStore);
  }
  // The notice appears only when nothing was listed and nothing failed, so an empty machine still
  // prints something.
  if (!lister.listedAny() && !lister.failed()) std::cout << "no certificate stores\n";
  std::cout.flush();
  // A failed write shows in the stream state after the flush and turns into status 1.
  if (!std::cout) {
    std::cerr << kProgram << ": cannot write the listing\n";
    return kExitFailure;
  }
  return lister.failed() ? kExitFailure : 0;
}
