/*
 * Keeps certificate store files on the host. Properties are written as key=value lines with
 * backslash escapes and hex blobs, then read back with line-numbered errors. Thumbprints are SHA-1
 * digests in upper-case hex. Files are written through a hidden temporary file that is then
 * renamed or hard-linked into place. ParseProperties reads the key names, escapes and hex that
 * FormatProperties writes.
 */
#include "platform/host/CertFiles.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "text/Text.h"

namespace platform::host {

namespace {

constexpr const char* kFriendlyName = "friendly_name";
constexpr const char* kKeyContainer = "key_container";
constexpr const char* kKeyProvider = "key_provider";
constexpr const char* kKeyProviderType = "key_provider_type";
constexpr const char* kKeyFlags = "key_flags";
constexpr const char* kKeyPair = "key_pair";
constexpr const char* kUsage = "usage";
constexpr const char* kPropertyPrefix = "property.";

// Escapes only backslash, LF and CR, so each value stays on one line; Unescape reverses exactly
// these three. A value "a", LF, "b" is written as a\nb.
std::string Escape(std::string_view v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

bool Unescape(std::string_view v, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    // A lone trailing backslash is rejected.
    if (++i == v.size()) return false;
    switch (v[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

// Accepts decimal digits only, with no sign or blanks. Up to ten digits are summed in 64 bits, so
// "4294967296" fails the range check instead of wrapping.
bool ParseUint32(const std::string& s, std::uint32_t& out) {
  if (s.empty() || s.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

const char kHex[] = "0123456789ABCDEF";

// Two upper-case digits per byte: bytes AB 01 give "AB01".
std::string Hex(const std::uint8_t* p, std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 0xF];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Accepts either letter case and rejects an odd length. On failure, out may hold the bytes
// converted so far.
bool Unhex(std::string_view s, std::vector<std::uint8_t>& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

}  // namespace

// Writes lines in this order: the friendly name, the five key lines (only when key info is
// present, with the names in UTF-8), one line per usage, then one property.<id> line per blob.
std::string FormatProperties(const CertProperties& props) {
  std::string out;
  auto line = [&out](const std::string& key, const std::string& value) { out += key + "=" + Escape(value) + "\n"; };
  if (props.friendlyName) line(kFriendlyName, *props.friendlyName);
  if (props.keyProvInfo) {
    const KeyProvInfo& k = *props.keyProvInfo;
    line(kKeyContainer, text::WideToUtf8(k.containerName));
    line(kKeyProvider, text::WideToUtf8(k.providerName));
    line(kKeyProviderType, std::to_string(k.providerType));
    line(kKeyFlags, std::to_string(k.flags));
    line(kKeyPair, std::to_string(k.keySpec));
  }
  for (const std::string& oid : props.usages) line(kUsage, oid);
  for (const auto& [id, blob] : props.otherBlobs) line(kPropertyPrefix + std::to_string(id), Hex(blob.data(), blob.size()));
  return out;
}

// Clears props and error first. Lines are split at LF only, and empty lines and lines starting
// with '#' are skipped. The first '=' splits key from value, so values may contain '='. A repeated
// scalar key or blob id keeps its last value, and usages accumulate. On failure, props keeps what
// was read up to the failing line.
bool ParseProperties(std::string_view text, CertProperties& props, std::string& error) {
  props = CertProperties{};
  error.clear();
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    const auto fail = [&](const char* what) {
      error = "line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("no key=value");
    const std::string key(line.substr(0, eq));
    std::string value;
    if (!Unescape(line.substr(eq + 1), value)) return fail("bad escape sequence");

    auto keyInfo = [&props]() -> KeyProvInfo& {
      // Any single key_* line creates the key info; fields that are never given keep their
      // defaults.
      if (!props.keyProvInfo) props.keyProvInfo.emplace();
      return *props.keyProvInfo;
    };
    if (key == kFriendlyName) {
      props.friendlyName = value;
    } else if (key == kKeyContainer) {
      keyInfo().containerName = text::Utf8ToWide(value);
    } else if (key == kKeyProvider) {
      keyInfo().providerName = text::Utf8ToWide(value);
    } else if (key == kKeyProviderType) {
      if (!ParseUint32(value, keyInfo().providerType)) return fail("key_provider_type is no number");
    } else if (key == kKeyFlags) {
      if (!ParseUint32(value, keyInfo().flags)) return fail("key_flags is no number");
    } else if (key == kKeyPair) {
      if (!ParseUint32(value, keyInfo().keySpec)) return fail("key_pair is no number");
    } else if (key == kUsage) {
      if (value.empty()) return fail("empty usage");
      props.usages.push_back(value);
    } else if (key.compare(0, std::string::traits_type::length(kPropertyPrefix), kPropertyPrefix) == 0) {
      std::uint32_t id = 0;
      std::vector<std::uint8_t> blob;
      // The id follows the prefix: "property.12" gives id 12.
      if (!ParseUint32(key.substr(std::string::traits_type::length(kPropertyPrefix)), id)) {
        return fail("property id is no number");
      }
      if (!Unhex(value, blob)) return fail("property value is no hex");
      props.otherBlobs[id] = std::move(blob);
    } else {
      return fail("unknown key");
    }
  }
  return true;
}

std::string Thumbprint(const std::uint8_t* der, std::size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Empty when the digest fails or its length is not kThumbprintBytes. Otherwise the result is 2 *
  // kThumbprintBytes upper-case hex digits.
  if (EVP_Digest(der, size, md, &len, EVP_sha1(), nullptr) != 1 || len != kThumbprintBytes) return {};
  return Hex(md, len);
}

bool IsThumbprint(std::string_view s) {
  if (s.size() != 2 * kThumbprintBytes) return false;
  for (char c : s) {
    // Only upper-case hex is accepted, as Hex writes it.
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Returns 0 or an errno value. The temporary name sits in the target's directory, so rename and
// link stay on one file system. O_EXCL makes a taken name fall through to the next counter value,
// for up to 100 tries.
int WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes, bool replace) {
  // Not mkstemp: its 0600 would keep other users from reading a store, where
  // the usual umask should decide as for any file.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = (path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                                  std::to_string(counter.fetch_add(1)) + ".tmp"))
               .string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EBUSY;  // not EEXIST: that would mean the target exists
  int error = 0;
  std::size_t done = 0;
  // Short writes continue from where they stopped, and EINTR is retried.
  while (done < bytes.size() && error == 0) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) error = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // Readers must never find a renamed file whose data is still in flight.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    // rename replaces an existing target in one step. link fails with EEXIST when the target
    // exists, so without replace an existing file is never overwritten.
    if (replace) {
      if (::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    } else if (::link(temp.c_str(), path.c_str()) != 0) {
      error = errno;  // EEXIST when someone was first
    }
  }
  // After a successful rename the temporary name is gone. In every other case it is removed, which
  // after a successful link leaves only the target name.
  if (error != 0 || !replace) ::unlink(temp.c_str());
  return error;
}

}  // namespace platform::host
