/*
 * Answers system queries from public fields that tests set, and serves file version data as a
 * tagged byte block that QueryFixedFileInfo reads back. Tests register versions per path with
 * SetFileVersion; the size call, the block call and the query then work on that stored info in
 * that order. Each fallible call first asks faults, which can hand back a planned error before any
 * output is written. GetSystemMetrics and VerifySuite only record their argument and cannot fail.
 */
#include "FakeSystemFacts.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/WinRules.h"
#include "text/Text.h"

namespace testsupport {

namespace err = platform::err;
using Op = FakeSystemFacts::Op;

// Gives each Op a printable name; the trailing "?" covers a value outside the enumerators.
const char* OpName(FakeSystemFacts::Op op) {
  switch (op) {
    case Op::RtlGetVersion: return "RtlGetVersion";
    case Op::GetSystemMetrics: return "GetSystemMetrics";
    case Op::VerifySuite: return "VerifySuite";
    case Op::CurrentSessionId: return "CurrentSessionId";
    case Op::GetFileVersionInfoSize: return "GetFileVersionInfoSize";
    case Op::GetFileVersionInfo: return "GetFileVersionInfo";
    case Op::QueryFixedFileInfo: return "QueryFixedFileInfo";
  }
  return "?";
}

namespace {
constexpr Error kResourceTypeNotFound = platform::err::kResourceTypeNotFound;

bool ParseVersionText(const std::string& textIn, std::uint32_t& ms, std::uint32_t& ls) {
  unsigned parts[4] = {};
  char end = '\0';
  if (std::sscanf(textIn.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) != 4) return false;
  ms = (parts[0] << 16) | (parts[1] & 0xFFFF);
  ls = (parts[2] << 16) | (parts[3] & 0xFFFF);
  return true;
}

// The block is the FixedFileInfo's bytes behind a tag, so that QueryFixedFileInfo
// can tell a block of this fake from anything else.
constexpr char kBlockTag[] = "FAKEVERS";
// Size without the terminating NUL, so the tag takes eight bytes of the block.
constexpr std::size_t kTagSize = sizeof kBlockTag - 1;
// Tag plus one raw FixedFileInfo; the size call reports this and the block call refuses smaller
// buffers.
constexpr std::uint32_t kFakeBlockSize = static_cast<std::uint32_t>(kTagSize + sizeof(platform::FixedFileInfo));
}  // namespace

void FakeSystemFacts::SetFileVersion(const std::string& path, const platform::FixedFileInfo& info) {
  // Keyed by PathKey, the same key the queries compute from the narrowed wide path; a second call
  // for the same key replaces the info.
  versions_[platform::winrules::PathKey(path)] = info;
}

void FakeSystemFacts::SetFileVersion(const std::string& path, const std::string& fileVersion,
                                     const std::string& productVersion) {
  platform::FixedFileInfo info;
  info.signature = 0xFEEF04BD;
  // An empty product version reuses the file version text; malformed text in either throws before
  // anything is stored.
  if (!ParseVersionText(fileVersion, info.fileVersionMS, info.fileVersionLS) ||
      !ParseVersionText(productVersion.empty() ? fileVersion : productVersion, info.productVersionMS,
                        info.productVersionLS)) {
    throw std::invalid_argument("FakeSystemFacts::SetFileVersion: not a.b.c.d: " + fileVersion + " " + productVersion);
  }
  SetFileVersion(path, info);
}

Error FakeSystemFacts::RtlGetVersion(platform::OsVersion& version) {
  if (Error e = faults.Take(Op::RtlGetVersion)) return e;
  version = osVersion;
  return err::kSuccess;
}

int FakeSystemFacts::GetSystemMetrics(int index) {
  // Record only logs the index, so this query has no fault path; unset indexes answer 0.
  faults.Record(Op::GetSystemMetrics, std::to_string(index));
  auto it = metrics.find(index);
  return it == metrics.end() ? 0 : it->second;
}

int FakeSystemFacts::VerifySuite(std::uint16_t suiteMask) {
  faults.Record(Op::VerifySuite, std::to_string(suiteMask));
  // Answers 1 only when every bit of the mask is in suites, so a zero mask always answers 1.
  return (suites & suiteMask) == suiteMask ? 1 : 0;
}

Error FakeSystemFacts::CurrentSessionId(std::uint32_t& id) {
  if (Error e = faults.Take(Op::CurrentSessionId)) return e;
  id = sessionId;
  return err::kSuccess;
}

Error FakeSystemFacts::GetFileVersionInfoSize(const std::u16string& file, std::uint32_t& size) {
  size = 0;
  const std::string narrow = text::WideToAnsi(file);
  // The fault detail is the narrowed path, so a plan can target one file; every failure leaves
  // size at 0.
  if (Error e = faults.Take(Op::GetFileVersionInfoSize, narrow)) return e;
  if (!versions_.count(platform::winrules::PathKey(narrow))) return kResourceTypeNotFound;
  size = kFakeBlockSize;
  return err::kSuccess;
}

Error FakeSystemFacts::GetFileVersionInfo(const std::u16string& file, std::uint32_t size,
                                          std::vector<std::uint8_t>& block) {
  block.clear();
  const std::string narrow = text::WideToAnsi(file);
  if (Error e = faults.Take(Op::GetFileVersionInfo, narrow)) return e;
  auto it = versions_.find(platform::winrules::PathKey(narrow));
  if (it == versions_.end()) return kResourceTypeNotFound;
  // Buffers smaller than the tagged block fail; larger ones succeed with the extra bytes zeroed.
  if (size < kFakeBlockSize) return err::kInsufficientBuffer;
  block.assign(size, 0);
  std::memcpy(block.data(), kBlockTag, kTagSize);
  std::memcpy(block.data() + kTagSize, &it->second, sizeof it->second);
  return err::kSuccess;
}

Error FakeSystemFacts::QueryFixedFileInfo(const std::vector<std::uint8_t>& block, platform::FixedFileInfo& info) {
  info = platform::FixedFileInfo();
  if (Error e = faults.Take(Op::QueryFixedFileInfo)) return e;
  // A block that is too short or lacks the tag answers as though the file had no version resource,
  // with info left zeroed.
  if (block.size() < kFakeBlockSize || std::memcmp(block.data(), kBlockTag, kTagSize) != 0)
    return kResourceTypeNotFound;
  std::memcpy(&info, block.data() + kTagSize, sizeof info);
  return err::kSuccess;
}

}  // namespace testsupport
