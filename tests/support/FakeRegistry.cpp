/*
 * Keeps an in-memory tree of registry keys below HKEY_LOCAL_MACHINE, stored by lower-cased path.
 * Tests fill it through AddKey and the Set* calls before the code under test opens and reads it.
 * Each interface call first takes any planned error from `faults`; the ANSI and UTF-16 forms then
 * share the private Open and Query. Open normalizes the path, redirects it for the 32-bit view
 * when asked, and records the stored name in `open_`. Query, QuerySubKeyCount, EnumKey and
 * CloseKey then find the key through that handle, so a key has to be opened first.
 */
#include "FakeRegistry.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/WinRules.h"
#include "text/Text.h"

namespace testsupport {

namespace err = platform::err;
using Op = FakeRegistry::Op;

// Returns the enumerator's own spelling; a value outside the listed ones falls through to "?".
const char* OpName(FakeRegistry::Op op) {
  switch (op) {
    case Op::OpenLocalMachineKey: return "OpenLocalMachineKey";
    case Op::QueryValue: return "QueryValue";
    case Op::QuerySubKeyCount: return "QuerySubKeyCount";
    case Op::EnumKey: return "EnumKey";
    case Op::CloseKey: return "CloseKey";
    case Op::OpenLocalMachineKeyW: return "OpenLocalMachineKeyW";
    case Op::QueryValueW: return "QueryValueW";
    case Op::EnumKeyW: return "EnumKeyW";
  }
  return "?";
}

namespace {
// Lower-cased, without empty components (RegOpenKeyEx skips them).
std::string RegistryKeyName(const std::string& path) {
  std::string out;
  for (char c : path) {
    // Drops every backslash that follows another one, so "A\\\\B" lower-cases to "a\\b"; a single
    // leading or trailing backslash survives here and is trimmed below.
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Trims separators at both ends; an all-backslash or empty path gives "", the name of the root
  // itself.
  const auto first = out.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('\\');
  return out.substr(first, last - first + 1);
}

// Strips outer backslashes but keeps case and inner doubled separators, so "\\Software\\Foo\\"
// gives "Software\\Foo" for splitting into parent and child.
std::string Trimmed(const std::string& path) {
  const auto first = path.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  return path.substr(first, path.find_last_not_of('\\') - first + 1);
}
}  // namespace

void FakeRegistry::AddKey(const std::string& key) {
  const std::string given = Trimmed(key);
  const std::string name = RegistryKeyName(given);
  // Makes sure the root entry exists on every call, even one that adds nothing else.
  keys_[""];  // HKEY_LOCAL_MACHINE itself
  // Stops the recursion at the root and makes a repeat add (in any case) a no-op, so a child never
  // appears twice among its siblings.
  if (name.empty() || keys_.count(name)) return;
  // The parent is everything before the last separator: AddKey("Software\\A\\B") recurses to
  // "Software\\A", then "Software", then "", creating ancestors first.
  const auto sep = given.rfind('\\');
  const std::string parent = sep == std::string::npos ? std::string() : given.substr(0, sep);
  AddKey(parent);
  // Subkeys enumerate sorted without regard to case, as Windows keeps them.
  auto& siblings = keys_[RegistryKeyName(parent)].subKeys;
  const std::string child = given.substr(sep == std::string::npos ? 0 : sep + 1);
  const auto less = [](const std::string& a, const std::string& b) {
    return platform::winrules::NameLess(text::AnsiToWide(a), text::AnsiToWide(b));
  };
  // upper_bound keeps the list sorted and puts a name that ranks equal after the ones already
  // there; the child keeps the case it was given.
  siblings.insert(std::upper_bound(siblings.begin(), siblings.end(), child, less), child);
  keys_[name];
}

void FakeRegistry::SetValue(const std::string& key, const std::string& name, std::uint32_t type,
                            std::vector<std::uint8_t> data) {
  // Creates the key and its parents first; a value of the same name, in any case, is replaced with
  // the new type and bytes.
  AddKey(key);
  keys_[RegistryKeyName(key)].values[RegistryKeyName(name)] = {type, std::move(data)};
}

void FakeRegistry::SetString(const std::string& key, const std::string& name, const std::string& value) {
  std::vector<std::uint8_t> data(value.begin(), value.end());
  // The zero terminator is part of the data, so "abc" is stored as 4 bytes.
  data.push_back(0);
  SetValue(key, name, platform::reg::kTypeSz, std::move(data));
}

void FakeRegistry::SetDword(const std::string& key, const std::string& name, std::uint32_t value) {
  std::vector<std::uint8_t> data(4);
  // 0x01020304 is stored as the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));  // little-endian, as REG_DWORD
  SetValue(key, name, platform::reg::kTypeDword, std::move(data));
}

Error FakeRegistry::OpenLocalMachineKey(const std::string& subKey, std::uint32_t access, platform::RegKey& key) {
  // Cleared before the fault check, so every failure leaves the caller with RegKey::None.
  key = platform::RegKey::None;
  // Recorded before the fault check, so opens that a planned fault answers still appear in
  // accessSeen.
  accessSeen.push_back(access);
  if (Error e = faults.Take(Op::OpenLocalMachineKey, subKey)) return e;
  return Open(subKey, access, key);
}

Error FakeRegistry::OpenLocalMachineKeyW(const std::u16string& subKey, std::uint32_t access, platform::RegKey& key) {
  key = platform::RegKey::None;
  accessSeen.push_back(access);
  // The fault detail is UTF-8, but the lookup goes through ANSI so the name matches what the ANSI
  // setters stored.
  if (Error e = faults.Take(Op::OpenLocalMachineKeyW, text::WideToUtf8(subKey))) return e;
  return Open(text::WideToAnsi(subKey), access, key);
}

Error FakeRegistry::Open(std::string subKey, std::uint32_t access, platform::RegKey& key) {
  // Only the raw path is checked here; trailing and doubled separators are normalized away below.
  if (!subKey.empty() && subKey[0] == '\\') return err::kBadPathname;  // as RegOpenKeyEx answers
  std::string name = RegistryKeyName(subKey);
  // Example: "SOFTWARE\\Vendor" becomes "software\\wow6432node\\vendor", and "software" alone
  // becomes "software\\wow6432node"; the prefix test on the next lines keeps "softwarex"
  // unchanged.
  if (separateViews && (access & platform::reg::kWow64_32Key)) {
    // SOFTWARE and what lies below it, unless it names Wow6432Node already.
    const std::string software = "software";
    const bool below = name.compare(0, software.size(), software) == 0 &&
                       (name.size() == software.size() || name[software.size()] == '\\');
    const std::string rest = below ? name.substr(software.size()) : std::string();
    if (below && rest.compare(0, 12, "\\wow6432node") != 0) name = software + "\\wow6432node" + rest;
  }
  // The root ("") always opens, even when nothing was added.
  if (!name.empty() && !keys_.count(name)) return err::kFileNotFound;
  // The handle keeps the normalized, possibly redirected name, so later calls see the 32-bit
  // view's key.
  key = open_.Open(name);
  return err::kSuccess;
}

Error FakeRegistry::QueryValue(platform::RegKey key, const std::string& valueName, std::uint32_t& type, void* data,
                               std::uint32_t& size) {
  if (Error e = faults.Take(Op::QueryValue, valueName)) return e;
  return Query(key, valueName, false, type, data, size);
}

Error FakeRegistry::QueryValueW(platform::RegKey key, const std::u16string& valueName, std::uint32_t& type, void* data,
                                std::uint32_t& size) {
  if (Error e = faults.Take(Op::QueryValueW, text::WideToUtf8(valueName))) return e;
  return Query(key, text::WideToAnsi(valueName), true, type, data, size);
}

Error FakeRegistry::Query(platform::RegKey key, const std::string& valueName, bool wide, std::uint32_t& type,
                          void* data, std::uint32_t& size) {
  // An unknown or already closed handle answers invalid-handle.
  const std::string* name = open_.Find(key);
  if (name == nullptr) return err::kInvalidHandle;
  const Key& stored = keys_[*name];
  // Value names match without case, as SetValue stored them lower-cased.
  auto v = stored.values.find(RegistryKeyName(valueName));
  if (v == stored.values.end()) return err::kFileNotFound;
  // Works on a copy so that widening for the UTF-16 call never changes the stored bytes.
  std::vector<std::uint8_t> bytes = v->second.data;
  const std::uint32_t t = v->second.type;
  // Only the string types are widened, each UTF-16 unit written low byte first; other types pass
  // through byte for byte.
  if (wide && (t == platform::reg::kTypeSz || t == platform::reg::kTypeExpandSz || t == platform::reg::kTypeMultiSz)) {
    const std::u16string text = text::AnsiToWide(std::string(bytes.begin(), bytes.end()));
    bytes.clear();
    for (char16_t c : text) {
      bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  }
  const auto needed = static_cast<std::uint32_t>(bytes.size());
  // The type is reported for all three outcomes below, including the size query and the too-small
  // buffer.
  type = t;
  if (data == nullptr) {  // a size query
    size = needed;
    return err::kSuccess;
  }
  // Example: a 4-byte value read into a 2-byte buffer sets size to 4 and answers more-data without
  // copying anything.
  if (size < needed) {
    size = needed;
    return platform::reg::kMoreData;
  }
  if (needed != 0) std::memcpy(data, bytes.data(), needed);
  size = needed;
  return err::kSuccess;
}

Error FakeRegistry::QuerySubKeyCount(platform::RegKey key, std::uint32_t& count) {
  if (Error e = faults.Take(Op::QuerySubKeyCount)) return e;
  const std::string* name = open_.Find(key);
  if (name == nullptr) return err::kInvalidHandle;
  // Counts direct children only, not deeper descendants.
  count = static_cast<std::uint32_t>(keys_[*name].subKeys.size());
  return err::kSuccess;
}

Error FakeRegistry::EnumKey(platform::RegKey key, std::uint32_t index, std::uint32_t capacity, std::string& name) {
  if (Error e = faults.Take(Op::EnumKey, std::to_string(index))) return e;
  const std::string* keyName = open_.Find(key);
  if (keyName == nullptr) return err::kInvalidHandle;
  const auto& subKeys = keys_[*keyName].subKeys;
  if (index >= subKeys.size()) return err::kNoMoreItems;
  // The capacity must also hold the terminating zero: a 5-character name needs 6; on failure
  // `name` is left as it was.
  if (subKeys[index].size() + 1 > capacity) return platform::reg::kMoreData;
  name = subKeys[index];
  return err::kSuccess;
}

Error FakeRegistry::CloseKey(platform::RegKey key) {
  // Closes before taking the fault, so the handle is released even when a planned fault answers;
  // without a fault the table's own result is returned.
  const Error closed = open_.Close(key);
  if (Error e = faults.Take(Op::CloseKey)) return e;
  return closed;
}

Error FakeRegistry::EnumKeyW(platform::RegKey key, std::uint32_t index, std::uint32_t capacity, std::u16string& name) {
  // Cleared up front so every failure, unlike EnumKey's, leaves an empty name.
  name.clear();
  if (Error e = faults.Take(Op::EnumKeyW, std::to_string(index))) return e;
  const std::string* keyName = open_.Find(key);
  if (keyName == nullptr) return err::kInvalidHandle;
  const auto& subKeys = keys_[*keyName].subKeys;
  if (index >= subKeys.size()) return err::kNoMoreItems;
  const std::u16string found = text::AnsiToWide(subKeys[index]);
  // Capacity is counted in UTF-16 units plus the terminator.
  if (found.size() + 1 > capacity) return platform::reg::kMoreData;
  name = found;
  return err::kSuccess;
}

}  // namespace testsupport
