/*
 * Answers system queries for the host build: the stored OS version, zero for every metric and
 * suite test, session 1, and the real process and thread ids. A file's version resource comes from
 * a sidecar named after it with ".version" appended, holding one or two dotted versions.
 * VersionBlock turns that text into a minimal VS_VERSIONINFO holding only a VS_FIXEDFILEINFO;
 * GetFileVersionInfoSize and GetFileVersionInfo each rebuild it on every call, and
 * QueryFixedFileInfo reads the version fields back out of such a block. Debug text goes to
 * debugOut_ one whole line at a time.
 */
#include "platform/host/HostSystemFacts.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace platform::host {

namespace {

using err::kResourceTypeNotFound;

// VS_VERSIONINFO as the resource compiler lays it out, without children:
// wLength, wValueLength, wType, L"VS_VERSION_INFO" with its zero, padding to
// four bytes, then the VS_FIXEDFILEINFO.
constexpr char16_t kRootKey[] = u"VS_VERSION_INFO";
// The key follows the three 16-bit header words.
constexpr std::size_t kKeyOffset = 6;
// Sixteen UTF-16 units of key with their zero take 32 bytes, 6 + 32 = 38, padded to the next
// multiple of four: 40.
constexpr std::size_t kFixedOffset = 40;
constexpr std::size_t kFixedSize = 52;  // sizeof(VS_FIXEDFILEINFO)
// 40 + 52 = 92 bytes in all.
constexpr std::size_t kBlockSize = kFixedOffset + kFixedSize;
constexpr std::uint32_t kSignature = 0xFEEF04BD;

// All values are little-endian, low byte first.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// "a.b.c.d", each part 0..65535, as the MS and LS halves of a version.
bool ParseVersion(const std::string& textIn, std::uint32_t& ms, std::uint32_t& ls) {
  unsigned long parts[4] = {};
  const char* s = textIn.c_str();
  for (int i = 0; i < 4; ++i) {
    // The separator is consumed here; any character other than a dot between parts fails.
    if (i > 0 && *s++ != '.') return false;
    // Each part needs at least one digit; leading zeros are allowed.
    if (*s < '0' || *s > '9') return false;
    for (parts[i] = 0; *s >= '0' && *s <= '9'; ++s) {
      parts[i] = parts[i] * 10 + static_cast<unsigned long>(*s - '0');
      // Checked per digit, so a long run of digits is rejected before the accumulator can
      // overflow.
      if (parts[i] > 0xFFFF) return false;
    }
  }
  // Text after the fourth part, such as a fifth part, fails.
  if (*s != '\0') return false;
  // Each part is at most 0xFFFF, so the shift fits in 32 bits.
  ms = static_cast<std::uint32_t>((parts[0] << 16) | parts[1]);
  ls = static_cast<std::uint32_t>((parts[2] << 16) | parts[3]);
  return true;
}

}  // namespace

// The version held in version_ is returned unchanged on every call.
Error HostSystemFacts::RtlGetVersion(OsVersion& version) {
  version = version_;
  return err::kSuccess;
}

// Zero for every metric index.
int HostSystemFacts::GetSystemMetrics(int) { return 0; }

// Zero for every suite mask.
int HostSystemFacts::VerifySuite(std::uint16_t) { return 0; }

// The session is 1 on every call.
Error HostSystemFacts::CurrentSessionId(std::uint32_t& sessionId) {
  sessionId = 1;
  return err::kSuccess;
}

std::uint32_t HostSystemFacts::CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

// The kernel thread id, which equals the process id only on the main thread.
std::uint32_t HostSystemFacts::CurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

Error HostSystemFacts::VersionBlock(const std::u16string& file, std::vector<std::uint8_t>& block) const {
  block.clear();
  if (!machine_.usable() || file.empty()) return err::kPathNotFound;
  const fs::path host = machine_.ToHostPath(file);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    // Other stat failures, such as permission or a file used as a directory, count as a bad path.
    if (errno != ENOENT) return err::kPathNotFound;
    // A missing file, or a missing directory on the way to it.
    const fs::path parent = host.parent_path();
    // Example: for C:\a\b.exe with C:\a present but no b.exe, the answer is kFileNotFound; without
    // C:\a it is kPathNotFound.
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? err::kFileNotFound : err::kPathNotFound;
  }

  fs::path sidecar = host;
  sidecar += ".version";
  std::ifstream in(sidecar);
  // A file without a sidecar has no version resource.
  if (!in) return kResourceTypeNotFound;
  std::string fileVersion, productVersion, extra;
  in >> fileVersion >> productVersion >> extra;
  // A single version serves as both file and product version.
  if (productVersion.empty()) productVersion = fileVersion;
  FixedFileInfo info;
  // A third token makes the sidecar invalid, just like a malformed version.
  if (!extra.empty() || !ParseVersion(fileVersion, info.fileVersionMS, info.fileVersionLS) ||
      !ParseVersion(productVersion, info.productVersionMS, info.productVersionLS)) {
    // A broken fixture must not pass for a file without version: say so.
    std::cerr << "simwin: " << sidecar.string()
              << " holds no version \"a.b.c.d\" [\"a.b.c.d\"]; the file counts as having no version resource"
              << std::endl;
    return kResourceTypeNotFound;
  }

  // The zero fill supplies the key's terminator, the padding, and the flags, subtype and date
  // fields, which are left at zero.
  block.assign(kBlockSize, 0);
  Put16(block, 0, static_cast<std::uint16_t>(kBlockSize));
  Put16(block, 2, static_cast<std::uint16_t>(kFixedSize));
  Put16(block, 4, 0);  // binary data
  for (std::size_t i = 0; kRootKey[i] != u'\0'; ++i) Put16(block, kKeyOffset + 2 * i, kRootKey[i]);
  Put32(block, kFixedOffset + 0, kSignature);
  Put32(block, kFixedOffset + 4, 0x00010000);  // dwStrucVersion
  Put32(block, kFixedOffset + 8, info.fileVersionMS);
  Put32(block, kFixedOffset + 12, info.fileVersionLS);
  Put32(block, kFixedOffset + 16, info.productVersionMS);
  Put32(block, kFixedOffset + 20, info.productVersionLS);
  Put32(block, kFixedOffset + 24, 0x3F);      // dwFileFlagsMask: VS_FFI_FILEFLAGSMASK
  Put32(block, kFixedOffset + 32, 0x40004);   // dwFileOS: VOS_NT_WINDOWS32
  Put32(block, kFixedOffset + 36, 1);         // dwFileType: VFT_APP
  return err::kSuccess;
}

Error HostSystemFacts::GetFileVersionInfoSize(const std::u16string& file, std::uint32_t& size) {
  size = 0;
  std::vector<std::uint8_t> block;
  const Error e = VersionBlock(file, block);
  // On success this is always kBlockSize, 92 bytes.
  if (e == err::kSuccess) size = static_cast<std::uint32_t>(block.size());
  return e;
}

Error HostSystemFacts::GetFileVersionInfo(const std::u16string& file, std::uint32_t size,
                                          std::vector<std::uint8_t>& block) {
  std::vector<std::uint8_t> whole;
  const Error e = VersionBlock(file, whole);
  block.clear();
  if (e != err::kSuccess) return e;
  // The caller's buffer has the size it asked for; a smaller one than
  // GetFileVersionInfoSize named cannot hold the block.
  if (size < whole.size()) return err::kInsufficientBuffer;
  // A larger buffer is padded with zeros, so block has exactly size bytes.
  whole.resize(size, 0);
  block.swap(whole);
  return err::kSuccess;
}

Error HostSystemFacts::QueryFixedFileInfo(const std::vector<std::uint8_t>& block, FixedFileInfo& info) {
  info = FixedFileInfo();
  // The length word must cover the whole fixed block without running past the bytes given, and the
  // value length must be that of VS_FIXEDFILEINFO.
  if (block.size() < kBlockSize || Get16(block, 0) < kBlockSize || Get16(block, 0) > block.size() ||
      Get16(block, 2) != kFixedSize) {
    return kResourceTypeNotFound;
  }
  // The count includes the key's terminating zero, so all 16 units are compared.
  for (std::size_t i = 0; i < sizeof kRootKey / sizeof kRootKey[0]; ++i) {
    if (Get16(block, kKeyOffset + 2 * i) != kRootKey[i]) return kResourceTypeNotFound;
  }
  // The signature is handed back as read; it is not checked here.
  info.signature = Get32(block, kFixedOffset + 0);
  info.fileVersionMS = Get32(block, kFixedOffset + 8);
  info.fileVersionLS = Get32(block, kFixedOffset + 12);
  info.productVersionMS = Get32(block, kFixedOffset + 16);
  info.productVersionLS = Get32(block, kFixedOffset + 20);
  return err::kSuccess;
}

void HostSystemFacts::OutputDebugString(const std::string& text) {
  // One insertion of the whole line, so that lines of several threads stay whole.
  std::string line = "[debug] " + text;
  // line always holds the prefix, so back() never sees an empty string; a text that already ends
  // in a newline gets no second one.
  if (line.back() != '\n') line += '\n';
  debugOut_ << line << std::flush;
}

}  // namespace platform::host
