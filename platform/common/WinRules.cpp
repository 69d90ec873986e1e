/*
 * Reproduces Windows rules on the host. UTF-16 names are compared and matched case-insensitively,
 * with wildcards, including the case where only the short-name extension matches. Narrow paths are
 * normalized and turned into upper-cased keys. DER certificate framing is checked. Host errno
 * values are translated to Windows errors and Windows errors to CRT errno values, and kernel
 * object names are checked. Thread-end notification uses a process-wide set of watches guarded by
 * one mutex: a thread's end is reported only after that thread has called WatchThreadEnd.
 */
#include "platform/WinRules.h"

#include <cerrno>
#include <mutex>
#include <set>


namespace platform::winrules {

// Folds one UTF-16 unit to upper case for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic;
// any other unit comes back unchanged. For example 0xE4 becomes 0xC4, while the division sign 0xF7
// and the sharp s 0xDF stay as they are.
char16_t UpcaseUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: upper and lower case alternate. The dotted and dotless i
  // (U+0130, U+0131) and kra (U+0138) have no partner in the block.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    // In these ranges capitals sit on even units, so clearing bit 0 folds them: 0x101 becomes
    // 0x100, and 0x100 stays 0x100.
    return static_cast<char16_t>(c & ~1u);
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
    // Here capitals sit on odd units instead: 0x13A becomes 0x139, and 0x139 is kept.
    return (c & 1u) ? c : static_cast<char16_t>(c - 1);
  }
  if (c == 0x3C2) return 0x3A3;  // final sigma
  // The final sigma is handled above, so it maps to 0x3A3 rather than 0x3A2, which is not a
  // letter.
  if (c >= 0x3B1 && c <= 0x3C9) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  // Maps 0x450-0x45F onto 0x400-0x40F; for example 0x451 minus 80 gives 0x401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  return c;
}

std::u16string Upcase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = UpcaseUnit(c);
  return out;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpcaseUnit(a[i]) != UpcaseUnit(b[i])) return false;
  }
  return true;
}

// Orders names by their upper-cased form first and by raw units only on a tie. This keeps the
// order strict: u"A" comes before u"a" although the two names are the same by SameName.
bool NameLess(std::u16string_view a, std::u16string_view b) {
  const std::u16string ua = Upcase(a), ub = Upcase(b);
  if (ua != ub) return ua < ub;
  return a < b;
}

namespace {

// '*' matches any run of units, including an empty one, '?' matches exactly one unit, and other
// units compare through UpcaseUnit. On a mismatch after a star, the star takes one more unit and
// matching resumes. Trace for "*b" against "ab": the star is at 0, 'b' fails against 'a', so starN
// becomes 1, and 'b' then matches 'b'.
bool Glob(std::u16string_view p, std::u16string_view n) {
  // Iterative match with one backtrack point: the last '*' seen.
  std::size_t pi = 0, ni = 0;
  std::size_t starP = std::u16string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == u'*') {
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == u'?' || UpcaseUnit(p[pi]) == UpcaseUnit(n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::u16string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

// A pattern ending in ".*" also matches a name without any dot, by its base: "foo.*" matches
// "foo".
bool GlobWithAnyExtension(std::u16string_view pattern, std::u16string_view name) {
  if (Glob(pattern, name)) return true;
  constexpr std::u16string_view kAnyExtension = u".*";
  if (pattern.size() >= kAnyExtension.size() &&
      pattern.substr(pattern.size() - kAnyExtension.size()) == kAnyExtension &&
      name.find(u'.') == std::u16string_view::npos) {
    return Glob(pattern.substr(0, pattern.size() - kAnyExtension.size()), name);
  }
  return false;
}

}  // namespace

// Takes at most three units after the last dot, upper-cased; "cert.pem1" gives "PEM". A name with
// no dot, or with its only dot in front, gives an empty extension.
std::u16string ShortNameExtension(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return {};
  return Upcase(name.substr(dot + 1, 3));
}

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  if (GlobWithAnyExtension(pattern, name)) return true;
  // The short name: only its extension can make a pattern of the form "*.ext"
  // match where the long name does not (its base is a hashed "X~1"), which is
  // what searches for "*.der" meet.
  const std::size_t dot = name.rfind(u'.');
  // Names with no dot, or with an extension of at most three units, get no second chance, because
  // their short extension is the long one.
  if (dot == std::u16string_view::npos || name.size() - dot - 1 <= 3) return false;
  if (pattern.size() < 2 || pattern[0] != u'*' || pattern[1] != u'.') return false;
  const std::u16string_view wantedExtension = pattern.substr(2);
  if (wantedExtension.find_first_of(u"*?.") != std::u16string_view::npos) return false;
  // Only plain "*.ext" patterns reach this point. For example, "*.der" against "x.derx" fails on
  // the long name but matches the short extension "DER".
  return SameName(wantedExtension, ShortNameExtension(name));
}

// Turns '/' into '\', keeps a drive prefix, drops empty and "." parts, and lets ".." remove the
// last kept part but never climb above the start. Trace: "C:/a/./b/../c" becomes "C:\a\c". A
// relative "../x" becomes "x".
std::string NormalizePath(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  std::string prefix;
  std::size_t pos = 0;
  if (p.size() >= 2 && p[1] == ':') {
    prefix = p.substr(0, 2);
    pos = 2;
  }
  const bool absolute = pos < p.size() && p[pos] == '\\';
  std::string out;
  std::size_t kept = 0;  // components in `out`
  // The <= lets a last part without a trailing separator be read. pos then moves past the end,
  // which ends the loop.
  while (pos <= p.size()) {
    std::size_t next = p.find('\\', pos);
    if (next == std::string::npos) next = p.size();
    const std::string component = p.substr(pos, next - pos);
    pos = next + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (kept > 0) {
        const std::size_t cut = out.rfind('\\');
        // With a single relative part there is no separator to cut at, so everything is erased.
        out.erase(cut == std::string::npos ? 0 : cut);
        --kept;
      }
      continue;
    }
    if (!out.empty() || absolute) out += '\\';
    out += component;
    ++kept;
  }
  // The root survives on its own: "C:\.." gives "C:\".
  if (absolute && out.empty()) out = "\\";
  return prefix + out;
}

// Gives a key under which paths differing only in separators, "." and "..", or letter case compare
// equal. Case is folded the Windows-1252 way.
std::string PathKey(std::string_view path) {
  std::string key = NormalizePath(path);
  for (char& c : key) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Windows-1252: ASCII and the Latin-1 letters fold by 0x20; the few letters
    // of 0x80-0x9F by their pairs.
    if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7)) {
      c = static_cast<char>(u - 0x20);
    } else if (u == 0x9A || u == 0x9C || u == 0x9E) {
      c = static_cast<char>(u - 0x10);  // s caron, oe, z caron
    } else if (u == 0xFF) {
      c = static_cast<char>(0x9F);  // y diaeresis
    }
  }
  return key;
}

std::string ParentPath(std::string_view normalized) {
  const std::size_t sep = normalized.rfind('\\');
  if (sep == std::string_view::npos) return {};
  // A parent directly under a drive root keeps its separator: "C:\a" gives "C:\", while "C:\a\b"
  // gives "C:\a".
  if (sep == 2 && normalized.size() > 1 && normalized[1] == ':') return std::string(normalized.substr(0, 3));
  return std::string(normalized.substr(0, sep));
}

namespace {

constexpr std::uint8_t kAsn1Sequence = 0x30;
constexpr std::uint8_t kAsn1BitString = 0x03;

// One DER element at data[pos..end): its tag and where it ends; false when its
// header or content does not fit.
bool NextElement(const std::uint8_t* data, std::size_t pos, std::size_t end, std::uint8_t& tag, std::size_t& next) {
  // Needs pos <= end. Long-form lengths take one to four big-endian bytes, so the indefinite form
  // 0x80 is rejected. For example, 82 01 00 gives length 256 with a 4-byte header.
  if (end - pos < 2) return false;
  tag = data[pos];
  std::size_t length = data[pos + 1], header = 2;
  if (length & 0x80) {
    const std::size_t lengthBytes = length & 0x7F;
    if (lengthBytes == 0 || lengthBytes > sizeof(std::uint32_t) || end - pos < 2 + lengthBytes) return false;
    length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) length = length << 8 | data[pos + 2 + i];
    header += lengthBytes;
  }
  // Written as a subtraction so that a huge claimed length cannot overflow pos + header + length.
  if (end - pos - header < length) return false;
  next = pos + header + length;
  return true;
}

}  // namespace

// Checks only that the outer SEQUENCE header is sound and that its claimed content fits; the
// content itself is not parsed. A short input gives kCryptAsn1Eod when size <= content, otherwise
// kCryptAsn1Corrupt. Example: 30 82 01 00 claims 256 bytes, so size 100 gives Eod and size 258
// gives Corrupt.
Error CheckCertificateEncoding(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return err::kCryptAsn1Eod;
  if (data[0] != kAsn1Sequence) return err::kCryptAsn1BadTag;
  if (size == 1) return err::kCryptAsn1Corrupt;
  std::size_t header = 2, content = data[1];
  if (data[1] & 0x80) {
    const std::size_t lengthBytes = data[1] & 0x7F;
    if (lengthBytes == 0 || lengthBytes > sizeof(std::uint32_t)) return err::kCryptAsn1Corrupt;
    // Besides the length bytes, at least one more byte must follow.
    if (size < 2 + lengthBytes + 1) return err::kCryptAsn1Corrupt;
    content = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) content = content << 8 | data[2 + i];
    header = 2 + lengthBytes;
  }
  if (size < header + content) return size <= content ? err::kCryptAsn1Eod : err::kCryptAsn1Corrupt;
  return err::kSuccess;
}

Error CheckCertificateShape(const std::uint8_t* data, std::size_t size) {
  const Error outer = CheckCertificateEncoding(data, size);
  if (outer != err::kSuccess) return outer;
  std::uint8_t tag = 0;
  std::size_t end = 0;
  if (!NextElement(data, 0, size, tag, end)) return err::kCryptAsn1Corrupt;  // not reached: checked above
  // The content: to-be-signed SEQUENCE, algorithm SEQUENCE, signature BIT STRING.
  std::size_t pos = (data[1] & 0x80) ? 2 + (data[1] & 0x7F) : 2;
  for (std::uint8_t wanted : {kAsn1Sequence, kAsn1Sequence, kAsn1BitString}) {
    std::size_t next = 0;
    if (!NextElement(data, pos, end, tag, next) || tag != wanted) return err::kCryptAsn1BadTag;
    pos = next;
  }
  // The three children must fill the outer SEQUENCE exactly.
  return pos == end ? err::kSuccess : err::kCryptAsn1BadTag;
}

bool HasWildcard(std::string_view path) { return path.find_first_of("*?") != std::string_view::npos; }
bool HasWildcard(std::u16string_view path) { return path.find_first_of(u"*?") != std::u16string_view::npos; }

// ENOENT is split by whether the parent is a directory: a missing file in an existing directory
// versus a missing directory on the way.
Error ErrorFromErrno(int posixErrno, bool parentIsDirectory) {
  switch (posixErrno) {
    case 0:
      return err::kSuccess;
    case ENOENT:
      return parentIsDirectory ? err::kFileNotFound : err::kPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return err::kPathNotFound;
    case ENOMEM:
      return err::kNotEnoughMemory;
    case ETXTBSY:
      return err::kSharingViolation;
    case ENOSPC:
      return err::kDiskFull;
    default:  // EACCES, EPERM, EISDIR and the rest: the file is there but not for us
      return err::kAccessDenied;
  }
}

// Any Windows error not listed below becomes EINVAL.
int CrtErrnoFromError(Error error) {
  switch (error) {
    case err::kSuccess:
      return crt::kOk;
    case err::kFileNotFound:
    case err::kPathNotFound:
    case err::kBadPathname:
      return crt::kENOENT;
    case err::kAccessDenied:
    case err::kSharingViolation:
      return crt::kEACCES;
    default:
      return crt::kEINVAL;
  }
}

// Strips one "Local\" prefix. "Global\" stays in the key but is allowed. Any further backslash
// fails with kPathNotFound. Examples: "Local\Foo" gives the key "Foo", and "Global\Foo" gives the
// key "Global\Foo". On any error the key stays empty.
Error KernelObjectName(std::string_view name, std::string& key) {
  key.clear();
  // kernel32 widens the name into a buffer of MAX_PATH characters with its zero.
  constexpr std::size_t kMaxName = 259;
  if (name.size() > kMaxName) return err::kFilenameExcedRange;
  constexpr std::string_view kLocal = "Local\\";
  if (name.substr(0, kLocal.size()) == kLocal) name.remove_prefix(kLocal.size());
  constexpr std::string_view kGlobal = "Global\\";
  const std::string_view rest = name.substr(0, kGlobal.size()) == kGlobal ? name.substr(kGlobal.size()) : name;
  if (rest.find('\\') != std::string_view::npos) return err::kPathNotFound;
  key.assign(name);
  return err::kSuccess;
}

namespace {

// Never destroyed: threads may end while the program exits.
std::mutex& WatchesMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::set<ThreadEndWatch*>& Watches() {
  static auto* watches = new std::set<ThreadEndWatch*>;
  return *watches;
}

}  // namespace

// One per thread that asked; its destructor runs when the thread ends.
struct ThreadEndReporter {
  // Every registered watch hears about every reporting thread. The callbacks run under the mutex,
  // so a callback that creates or destroys a ThreadEndWatch would lock the same non-recursive
  // mutex again.
  ~ThreadEndReporter() {
    std::lock_guard<std::mutex> lock(WatchesMutex());
    for (ThreadEndWatch* watch : Watches()) watch->ended_(std::this_thread::get_id());
  }
};

ThreadEndWatch::ThreadEndWatch(std::function<void(std::thread::id)> ended) : ended_(std::move(ended)) {
  std::lock_guard<std::mutex> lock(WatchesMutex());
  Watches().insert(this);
}

// Removal waits on the same mutex, so once the destructor returns, no report will reach this
// watch.
ThreadEndWatch::~ThreadEndWatch() {
  std::lock_guard<std::mutex> lock(WatchesMutex());
  Watches().erase(this);
}

void WatchThreadEnd() {
  // The first call on a thread creates the reporter; later calls on that thread add nothing, so
  // each thread reports its end once.
  thread_local ThreadEndReporter reporter;
  (void)reporter;
}

}  // namespace platform::winrules
