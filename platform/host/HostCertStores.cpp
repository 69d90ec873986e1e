#include "platform/host/HostCertStores.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "platform/WinRules.h"
#include "platform/host/Names.h"
#include "text/Text.h"

namespace fs = std::filesystem;

namespace platform::host {

namespace {

using err::kDiskFull;

Error FileError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return err::kPathNotFound;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case ENOMEM:
      return err::kNotEnoughMemory;
    default:  // EACCES, EPERM, EROFS, ...: the store cannot be changed
      return err::kAccessDenied;
  }
}

// The friendly name blob is UTF-16LE text with its terminating zero; what
// follows a zero is not part of the name.
std::string FriendlyNameUtf8(const std::vector<std::uint8_t>& blob) {
  std::u16string name;
  for (std::size_t i = 0; i + 1 < blob.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(blob[i] | blob[i + 1] << 8);
    if (c == 0) break;
    name += c;
  }
  return text::WideToUtf8(name);
}

// Dotted decimal with at least two arcs, the only form an enhanced key usage
// can be encoded in.
bool IsOid(const std::string& oid) {
  int arcs = 0;
  bool digitSeen = false;
  for (char c : oid) {
    if (c >= '0' && c <= '9') {
      digitSeen = true;
    } else if (c == '.' && digitSeen) {
      ++arcs;
      digitSeen = false;
    } else {
      return false;
    }
  }
  return digitSeen && arcs >= 1;
}

bool IsStoreName(const std::string& utf8) {
  if (utf8.empty() || utf8 == "." || utf8 == "..") return false;
  return utf8.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

HostCertStores::Context* HostCertStores::FindContext(CertContext context) {
  auto it = contexts_.find(static_cast<std::uintptr_t>(context));
  return it == contexts_.end() ? nullptr : &it->second;
}

Error HostCertStores::CreateCertificateContext(std::uint32_t encoding, const std::uint8_t* data, std::size_t size,
                                               CertContext& context) {
  context = CertContext::None;
  if ((encoding & 0xFFFF) != cert::kX509AsnEncoding) return kEInvalidArg;
  if (data == nullptr && size != 0) return kEInvalidArg;
  if (size == 0) return err::kCryptAsn1Eod;
  if (size > static_cast<std::size_t>(LONG_MAX)) return kEInvalidArg;

  const Error shape = winrules::CheckCertificateEncoding(data, size);
  if (shape != err::kSuccess) return shape;
  const unsigned char* p = data;
  X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(size));
  if (x509 == nullptr) {
    ERR_clear_error();  // the queue is per thread and would only grow
    return err::kCryptAsn1BadTag;  // the bytes are all there, but are no certificate
  }
  X509_free(x509);
  // The context keeps every byte it was given, as crypt32 keeps them: bytes
  // after the certificate (a line end a text editor added) become part of its
  // encoding and of its thumbprint.
  const std::size_t used = size;

  Context c;
  c.der.assign(data, data + used);
  c.thumbprint = Thumbprint(c.der.data(), c.der.size());
  if (c.thumbprint.empty()) return err::kNotEnoughMemory;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uintptr_t id = ++lastHandle_;
  contexts_.emplace(id, std::move(c));
  context = static_cast<CertContext>(id);
  return err::kSuccess;
}

Error HostCertStores::SetBlobProperty(CertContext context, std::uint32_t propId, std::uint32_t /*flags*/,
                                      const void* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  Context* c = FindContext(context);
  if (c == nullptr) return err::kInvalidHandle;
  // The key provider property is a structure, not a blob; 0 names no property.
  if (propId == 0 || propId == cert::kKeyProvInfoPropId) return err::kInvalidParameter;
  if (data == nullptr && size != 0) return err::kInvalidParameter;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (propId == cert::kFriendlyNamePropId) {
    // No data removes the property, as with CertSetCertificateContextProperty.
    if (data == nullptr) {
      c->friendlyNameBlob.reset();
    } else {
      c->friendlyNameBlob.emplace(bytes, bytes + size);
    }
  } else if (data == nullptr) {
    c->props.otherBlobs.erase(propId);
  } else {
    c->props.otherBlobs[propId].assign(bytes, bytes + size);
  }
  return err::kSuccess;
}

Error HostCertStores::SetKeyProvInfoProperty(CertContext context, std::uint32_t /*flags*/, const KeyProvInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  Context* c = FindContext(context);
  if (c == nullptr) return err::kInvalidHandle;
  c->props.keyProvInfo = info;
  return err::kSuccess;
}

Error HostCertStores::AddEnhancedKeyUsageIdentifier(CertContext context, const std::string& oid) {
  std::lock_guard<std::mutex> lock(mutex_);
  Context* c = FindContext(context);
  if (c == nullptr) return err::kInvalidHandle;
  if (!IsOid(oid)) return kEInvalidArg;
  for (const std::string& have : c->props.usages) {
    if (have == oid) return err::kSuccess;
  }
  c->props.usages.push_back(oid);
  return err::kSuccess;
}

namespace {

// The system stores every Windows machine has from its installation, spelt as
// their registry keys are. A program that opens "MY" writes into the existing
// "My"; a store directory that does not exist yet is therefore made with this
// spelling, and only a store of the program's own gets the spelling of its
// first open.
constexpr const char* kPredefinedStores[] = {"AuthRoot", "CA", "ClientAuthIssuer", "Disallowed", "My", "REQUEST",
                                              "Root", "SmartCardRoot", "Trust", "TrustedPeople", "TrustedPublisher",
                                              "UserDS"};

std::string NewStoreSpelling(const std::string& utf8) {
  for (const char* name : kPredefinedStores) {
    if (SameNameUtf8(utf8, name)) return name;
  }
  return utf8;
}

}  // namespace

Error HostCertStores::OpenSystemStore(std::uint32_t flags, const std::u16string& name, CertStore& store) {
  store = CertStore::None;
  if (!machine_.usable()) return err::kPathNotFound;
  if (flags != cert::kSystemStoreCurrentUser && flags != cert::kSystemStoreLocalMachine) {
    return err::kInvalidParameter;
  }
  const std::string utf8 = text::WideToUtf8(name);
  if (!IsStoreName(utf8)) return err::kInvalidParameter;
  const bool localMachine = flags == cert::kSystemStoreLocalMachine;

  std::lock_guard<std::mutex> lock(mutex_);
  const fs::path scopeDir = machine_.CertStoresRoot() / Machine::ScopeName(localMachine);
  std::error_code ec;
  fs::create_directories(scopeDir, ec);
  if (ec) return FileError(ec.value());

  fs::path dir = scopeDir / utf8;
  if (!fs::exists(dir, ec)) {
    std::string found;
    for (fs::directory_iterator it(scopeDir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      if (SameNameUtf8(entry, utf8) && (found.empty() || entry < found)) found = entry;
    }
    if (ec) return FileError(ec.value());
    dir = scopeDir / (found.empty() ? NewStoreSpelling(utf8) : found);
  }
  fs::create_directory(dir, ec);
  if (ec) return FileError(ec.value());
  if (!fs::is_directory(dir, ec)) return err::kPathNotFound;

  const std::uintptr_t id = ++lastHandle_;
  stores_.emplace(id, Store{dir, localMachine, SameNameUtf8(utf8, "Root")});
  store = static_cast<CertStore>(id);
  return err::kSuccess;
}

Error HostCertStores::AddCertificateContextToStore(CertStore store, CertContext context, std::uint32_t disposition) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto s = stores_.find(static_cast<std::uintptr_t>(store));
  Context* c = FindContext(context);
  if (s == stores_.end() || c == nullptr) return err::kInvalidHandle;
  if (disposition != cert::kAddNew && disposition != cert::kAddReplaceExisting) return err::kInvalidParameter;
  if (s->second.localMachine && !elevated_) return err::kEAccessDenied;

  CertProperties props = c->props;
  if (c->friendlyNameBlob) props.friendlyName = FriendlyNameUtf8(*c->friendlyNameBlob);
  const fs::path der = s->second.dir / (c->thumbprint + kCertFileExtension);
  const fs::path propsFile = s->second.dir / (c->thumbprint + kPropsFileExtension);
  const std::string derBytes(c->der.begin(), c->der.end());

  // Windows asks before a new root enters the user's Root store; one already
  // there is not asked about again.
  std::error_code probe;
  if (s->second.root && !s->second.localMachine && !confirmUserRoot_ && !fs::exists(der, probe)) {
    return err::kCancelled;
  }

  if (disposition == cert::kAddNew) {
    // Creating the .der file claims the thumbprint, atomically even against
    // other processes adding the same certificate.
    const int error = WriteFileAtomically(der, derBytes, false);
    if (error == EEXIST) return err::kCryptExists;
    if (error != 0) return FileError(error);
    if (const int propsError = WriteFileAtomically(propsFile, FormatProperties(props), true)) {
      std::error_code ignored;
      fs::remove(der, ignored);  // no half-added certificate
      return FileError(propsError);
    }
    return err::kSuccess;
  }
  // Replacing takes the new certificate's properties too; the old ones go.
  if (const int error = WriteFileAtomically(der, derBytes, true)) return FileError(error);
  if (const int error = WriteFileAtomically(propsFile, FormatProperties(props), true)) return FileError(error);
  return err::kSuccess;
}

Error HostCertStores::CloseStore(CertStore store, std::uint32_t /*flags*/) {
  if (store == CertStore::None) return err::kSuccess;
  std::lock_guard<std::mutex> lock(mutex_);
  return stores_.erase(static_cast<std::uintptr_t>(store)) == 1 ? err::kSuccess : err::kInvalidHandle;
}

Error HostCertStores::FreeCertificateContext(CertContext context) {
  if (context == CertContext::None) return err::kSuccess;
  std::lock_guard<std::mutex> lock(mutex_);
  return contexts_.erase(static_cast<std::uintptr_t>(context)) == 1 ? err::kSuccess : err::kInvalidHandle;
}

}  // namespace platform::host
