/*
 * A fake of the certificate store API that keeps everything in memory. Each created context is a
 * handle in contexts_ to its own StoredCert: the encoded bytes plus whatever properties are later
 * set on it. Each opened system store is a handle in openStores_ to a (flags, lower-cased name)
 * pair. Adding a context copies its StoredCert as it is at that moment into the vector that
 * stores_ keeps under that pair, so properties set afterwards do not reach the stored copy. Every
 * operation first asks `faults` for a planned error, and Store() reads the contents back under the
 * same key.
 */
#include "FakeCertStores.h"

#include "platform/WinRules.h"

#include <algorithm>

namespace testsupport {

namespace err = platform::err;
using Op = FakeCertStores::Op;

// Gives each enumerator's own name, and "?" for a value outside the enum.
const char* OpName(FakeCertStores::Op op) {
  switch (op) {
    case Op::CreateCertificateContext: return "CreateCertificateContext";
    case Op::SetBlobProperty: return "SetBlobProperty";
    case Op::SetKeyProvInfoProperty: return "SetKeyProvInfoProperty";
    case Op::OpenSystemStore: return "OpenSystemStore";
    case Op::AddEnhancedKeyUsageIdentifier: return "AddEnhancedKeyUsageIdentifier";
    case Op::AddCertificateContextToStore: return "AddCertificateContextToStore";
    case Op::CloseStore: return "CloseStore";
    case Op::FreeCertificateContext: return "FreeCertificateContext";
  }
  return "?";
}

namespace {
// Only ASCII A–Z are folded, so store names match without regard to case only for ASCII letters;
// other characters are compared as given.
std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}
}  // namespace

Error FakeCertStores::CreateCertificateContext(std::uint32_t encoding, const std::uint8_t* data, std::size_t size,
                                               platform::CertContext& context) {
  // Reset before anything can fail, so a failed call never leaves a handle from an earlier call in
  // the caller's variable.
  context = platform::CertContext::None;
  if (Error e = faults.Take(Op::CreateCertificateContext)) return e;
  // Only the low 16 bits of the encoding are checked, so any higher bits are ignored; a null
  // pointer with size 0 is passed on to the shape check.
  if ((encoding & 0xFFFF) != platform::cert::kX509AsnEncoding || (data == nullptr && size != 0)) {
    return err::kEInvalidArg;
  }
  if (Error shape = platform::winrules::CheckCertificateShape(data, size)) return shape;
  StoredCert cert;
  cert.encoded.assign(data, data + size);
  // The table takes ownership of this copy of the bytes and hands out a fresh handle for it.
  context = contexts_.Open(std::move(cert));
  return err::kSuccess;
}

Error FakeCertStores::SetBlobProperty(platform::CertContext context, std::uint32_t propId, std::uint32_t,
                                      const void* data, std::size_t size) {
  if (Error e = faults.Take(Op::SetBlobProperty)) return e;
  StoredCert* cert = contexts_.Find(context);
  if (cert == nullptr) return err::kInvalidHandle;
  if (propId == platform::cert::kFriendlyNamePropId) {
    const auto* chars = static_cast<const char16_t*>(data);
    // `size` counts bytes, so it is halved to get UTF-16 units, and an odd trailing byte is
    // dropped; trailing NULs are then stripped, so 6 bytes holding "Ab\0" give "Ab"; property ids
    // other than friendly name are accepted and ignored.
    std::u16string name(chars, size / 2);
    while (!name.empty() && name.back() == u'\0') name.pop_back();
    cert->friendlyName = name;
  }
  return err::kSuccess;
}

Error FakeCertStores::SetKeyProvInfoProperty(platform::CertContext context, std::uint32_t,
                                             const platform::KeyProvInfo& info) {
  if (Error e = faults.Take(Op::SetKeyProvInfoProperty)) return e;
  StoredCert* cert = contexts_.Find(context);
  if (cert == nullptr) return err::kInvalidHandle;
  // A later call replaces the earlier info.
  cert->hasKeyProvInfo = true;
  cert->keyProvInfo = info;
  return err::kSuccess;
}

Error FakeCertStores::OpenSystemStore(std::uint32_t flags, const std::u16string& name, platform::CertStore& store) {
  store = platform::CertStore::None;
  if (Error e = faults.Take(Op::OpenSystemStore)) return e;
  if (flags != platform::cert::kSystemStoreCurrentUser && flags != platform::cert::kSystemStoreLocalMachine)
    return err::kInvalidParameter;
  // Each open gets a new handle even for the same store, and "ROOT" and "Root" reach the same
  // contents because the key holds the lower-cased name.
  store = openStores_.Open({flags, Lower(name)});
  return err::kSuccess;
}

Error FakeCertStores::AddEnhancedKeyUsageIdentifier(platform::CertContext context, const std::string& oid) {
  if (Error e = faults.Take(Op::AddEnhancedKeyUsageIdentifier)) return e;
  StoredCert* cert = contexts_.Find(context);
  if (cert == nullptr) return err::kInvalidHandle;
  auto& usages = cert->usages;
  // An OID already present is not added again, so the list keeps the order of first addition with
  // no duplicates.
  if (std::find(usages.begin(), usages.end(), oid) == usages.end()) usages.push_back(oid);
  return err::kSuccess;
}

Error FakeCertStores::AddCertificateContextToStore(platform::CertStore store, platform::CertContext context,
                                                   std::uint32_t disposition) {
  // The fault detail is the disposition in decimal, so a test can plan a failure for replace but
  // not for add-new.
  if (Error e = faults.Take(Op::AddCertificateContextToStore, std::to_string(disposition))) return e;
  const StoreId* id = openStores_.Find(store);
  const StoredCert* cert = contexts_.Find(context);
  if (id == nullptr || cert == nullptr) return err::kInvalidHandle;
  // Access to machine stores is checked before the duplicate search and before the Root prompt, so
  // a refused machine add never reaches them.
  if (id->first == platform::cert::kSystemStoreLocalMachine && !machineWritable) return err::kEAccessDenied;
  // operator[] creates the store's empty list on its first add.
  auto& certs = stores_[*id];
  // Identity is equality of all the encoded bytes, as the header states for thumbprints.
  auto same = std::find_if(certs.begin(), certs.end(), [&](const StoredCert& x) { return x.encoded == cert->encoded; });
  // Windows asks before a new root enters the user's Root store.
  if (id->first == platform::cert::kSystemStoreCurrentUser && id->second == u"root" && !confirmUserRoot &&
      same == certs.end()) {
    // Only a certificate not yet in the store triggers the prompt; replacing one already there
    // does not ask.
    return err::kCancelled;
  }
  if (same != certs.end()) {
    if (disposition == platform::cert::kAddNew) return err::kCryptExists;
    if (disposition != platform::cert::kAddReplaceExisting) return err::kInvalidParameter;
    *same = *cert;
    return err::kSuccess;
  }
  // Dispositions other than add-new and replace-existing are refused whether or not the
  // certificate is already present.
  if (disposition != platform::cert::kAddNew && disposition != platform::cert::kAddReplaceExisting)
    return err::kInvalidParameter;
  certs.push_back(*cert);
  return err::kSuccess;
}

// Padding is searched down from its largest value until the total fits. For size 10, padding 0
// gives content 8 and total 10. For size 200, padding 186 gives content 196 and total 1+3+196 =
// 200. Where the length form would grow, the result can come out shorter than `size`: 130 yields
// padding 119 and 129 bytes.
std::vector<std::uint8_t> FakeCertStores::Certificate(std::uint8_t id, std::size_t size) {
  // SEQUENCE { SEQUENCE { id }, SEQUENCE {}, BIT STRING { 0, padding } }, with as
  // much padding as makes `size` bytes (lengths of 0x80 and more take 3 bytes).
  auto lengthBytes = [](std::size_t n) -> std::size_t { return n < 0x80 ? 1 : 3; };
  auto contentOf = [&](std::size_t padding) { return 3 + 2 + 1 + lengthBytes(1 + padding) + 1 + padding; };
  auto totalOf = [&](std::size_t padding) { return 1 + lengthBytes(contentOf(padding)) + contentOf(padding); };
  // With one-byte lengths everywhere the fixed overhead is 10 bytes, so size − 10 is the most
  // padding that could fit.
  std::size_t padding = size > 10 ? size - 10 : 0;
  while (padding > 0 && totalOf(padding) > size) --padding;
  std::vector<std::uint8_t> bytes;
  auto length = [&bytes](std::size_t n) {
    if (n < 0x80) {
      bytes.push_back(static_cast<std::uint8_t>(n));
    } else {
      // The long form 0x82 is followed by two big-endian length bytes, matching the 3 bytes that
      // lengthBytes counts.
      bytes.insert(bytes.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
  };
  bytes.push_back(0x30);
  length(contentOf(padding));
  // Inner SEQUENCE of one byte holding `id`, an empty SEQUENCE, then the BIT STRING tag, whose
  // length follows.
  bytes.insert(bytes.end(), {0x30, 0x01, id, 0x30, 0x00, 0x03});
  length(1 + padding);
  // The BIT STRING's unused-bits byte; the padding bytes after it repeat `id`, so certificates
  // with different ids differ.
  bytes.push_back(0x00);
  bytes.insert(bytes.end(), padding, id);
  return bytes;
}

Error FakeCertStores::CloseStore(platform::CertStore store, std::uint32_t) {
  // NULL is accepted, as CertCloseStore accepts it.
  const Error closed = store == platform::CertStore::None ? err::kSuccess : openStores_.Close(store);
  if (Error e = faults.Take(Op::CloseStore)) return e;
  return closed;
}

Error FakeCertStores::FreeCertificateContext(platform::CertContext context) {
  // NULL is accepted, as CertFreeCertificateContext accepts it.
  const Error freed = context == platform::CertContext::None ? err::kSuccess : contexts_.Close(context);
  if (Error e = faults.Take(Op::FreeCertificateContext)) return e;
  return freed;
}

const std::vector<FakeCertStores::StoredCert>& FakeCertStores::Store(std::uint32_t flags, const std::u16string& name) {
  // operator[] inserts an empty list for a store never written to, so the returned reference is
  // always valid and reads as empty.
  return stores_[{flags, Lower(name)}];
}

}  // namespace testsupport
