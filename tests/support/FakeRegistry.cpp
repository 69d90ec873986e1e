#include "FakeRegistry.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/WinRules.h"
#include "text/Text.h"

namespace testsupport {

namespace err = platform::err;
using Op = FakeRegistry::Op;

const char* OpName(FakeRegistry::Op op) {
  switch (op) {
    case Op::OpenLocalMachineKey: return "OpenLocalMachineKey";
    case Op::QueryValue: return "QueryValue";
    case Op::QuerySubKeyCount: return "QuerySubKeyCount";
    case Op::EnumKey: return "EnumKey";
    case Op::CloseKey: return "CloseKey";
  }
  return "?";
}

namespace {
// Lower-cased, without empty components (RegOpenKeyEx skips them).
std::string RegistryKeyName(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const auto first = out.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('\\');
  return out.substr(first, last - first + 1);
}

std::string Trimmed(const std::string& path) {
  const auto first = path.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  return path.substr(first, path.find_last_not_of('\\') - first + 1);
}
}  // namespace

void FakeRegistry::AddKey(const std::string& key) {
  const std::string given = Trimmed(key);
  const std::string name = RegistryKeyName(given);
  keys_[""];  // HKEY_LOCAL_MACHINE itself
  if (name.empty() || keys_.count(name)) return;
  const auto sep = given.rfind('\\');
  const std::string parent = sep == std::string::npos ? std::string() : given.substr(0, sep);
  AddKey(parent);
  // Subkeys enumerate sorted without regard to case, as Windows keeps them.
  auto& siblings = keys_[RegistryKeyName(parent)].subKeys;
  const std::string child = given.substr(sep == std::string::npos ? 0 : sep + 1);
  const auto less = [](const std::string& a, const std::string& b) {
    return platform::winrules::NameLess(text::AnsiToWide(a), text::AnsiToWide(b));
  };
  siblings.insert(std::upper_bound(siblings.begin(), siblings.end(), child, less), child);
  keys_[name];
}

void FakeRegistry::SetValue(const std::string& key, const std::string& name, std::uint32_t type,
                            std::vector<std::uint8_t> data) {
  AddKey(key);
  keys_[RegistryKeyName(key)].values[RegistryKeyName(name)] = {type, std::move(data)};
}

void FakeRegistry::SetString(const std::string& key, const std::string& name, const std::string& value) {
  std::vector<std::uint8_t> data(value.begin(), value.end());
  data.push_back(0);
  SetValue(key, name, platform::reg::kTypeSz, std::move(data));
}

void FakeRegistry::SetDword(const std::string& key, const std::string& name, std::uint32_t value) {
  std::vector<std::uint8_t> data(4);
  for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));  // little-endian, as REG_DWORD
  SetValue(key, name, platform::reg::kTypeDword, std::move(data));
}

Error FakeRegistry::OpenLocalMachineKey(const std::string& subKey, std::uint32_t access, platform::RegKey& key) {
  key = platform::RegKey::None;
  accessSeen.push_back(access);
  if (Error e = faults.Take(Op::OpenLocalMachineKey, subKey)) return e;
  if (!subKey.empty() && subKey[0] == '\\') return err::kBadPathname;  // as RegOpenKeyEx answers
  const std::string name = RegistryKeyName(subKey);
  if (!name.empty() && !keys_.count(name)) return err::kFileNotFound;
  key = open_.Open(name);
  return err::kSuccess;
}

Error FakeRegistry::QueryValue(platform::RegKey key, const std::string& valueName, std::uint32_t& type, void* data,
                               std::uint32_t& size) {
  if (Error e = faults.Take(Op::QueryValue, valueName)) return e;
  const std::string* name = open_.Find(key);
  if (name == nullptr) return err::kInvalidHandle;
  const Key& stored = keys_[*name];
  auto v = stored.values.find(RegistryKeyName(valueName));
  if (v == stored.values.end()) return err::kFileNotFound;
  const auto needed = static_cast<std::uint32_t>(v->second.data.size());
  type = v->second.type;
  if (data == nullptr) {  // a size query
    size = needed;
    return err::kSuccess;
  }
  if (size < needed) {
    size = needed;
    return platform::reg::kMoreData;
  }
  if (needed != 0) std::memcpy(data, v->second.data.data(), needed);
  size = needed;
  return err::kSuccess;
}

Error FakeRegistry::QuerySubKeyCount(platform::RegKey key, std::uint32_t& count) {
  if (Error e = faults.Take(Op::QuerySubKeyCount)) return e;
  const std::string* name = open_.Find(key);
  if (name == nullptr) return err::kInvalidHandle;
  count = static_cast<std::uint32_t>(keys_[*name].subKeys.size());
  return err::kSuccess;
}

Error FakeRegistry::EnumKey(platform::RegKey key, std::uint32_t index, std::uint32_t capacity, std::string& name) {
  if (Error e = faults.Take(Op::EnumKey, std::to_string(index))) return e;
  const std::string* keyName = open_.Find(key);
  if (keyName == nullptr) return err::kInvalidHandle;
  const auto& subKeys = keys_[*keyName].subKeys;
  if (index >= subKeys.size()) return err::kNoMoreItems;
  if (subKeys[index].size() + 1 > capacity) return platform::reg::kMoreData;
  name = subKeys[index];
  return err::kSuccess;
}

Error FakeRegistry::CloseKey(platform::RegKey key) {
  const Error closed = open_.Close(key);
  if (Error e = faults.Take(Op::CloseKey)) return e;
  return closed;
}

}  // namespace testsupport
