// The local machine's registry in memory. Keys are named as the core opens
// them (KEY_WOW64_32KEY changes nothing here: store a 32-bit view's key under
// its Wow6432Node path if the test wants that, or set `separateViews`); key and
// value names are compared without case, subkeys enumerate sorted without case,
// as on Windows. Names and string data are kept as ANSI bytes; the UTF-16 calls
// convert them, as Windows converts what RegSetValueExA stored.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Faults.h"
#include "HandleTable.h"
#include "platform/Registry.h"

namespace testsupport {

using platform::Error;

class FakeRegistry : public platform::Registry {
 public:
  enum class Op {
    OpenLocalMachineKey,  // the subkey as given
    QueryValue,           // the value's name as given
    QuerySubKeyCount,
    EnumKey,  // the index
    CloseKey,
    OpenLocalMachineKeyW,  // the subkey as given, in UTF-8
    QueryValueW,           // the value's name as given, in UTF-8
    EnumKeyW,              // the index
  };
  friend const char* OpName(Op op);

  // Adds the key and its missing parents.
  void AddKey(const std::string& key);
  void SetValue(const std::string& key, const std::string& name, std::uint32_t type, std::vector<std::uint8_t> data);
  // REG_SZ, stored with its terminating zero.
  void SetString(const std::string& key, const std::string& name, const std::string& value);
  void SetDword(const std::string& key, const std::string& name, std::uint32_t value);

  Error OpenLocalMachineKey(const std::string& subKey, std::uint32_t access, platform::RegKey& key) override;
  Error QueryValue(platform::RegKey key, const std::string& valueName, std::uint32_t& type, void* data,
                   std::uint32_t& size) override;
  Error QuerySubKeyCount(platform::RegKey key, std::uint32_t& count) override;
  Error EnumKey(platform::RegKey key, std::uint32_t index, std::uint32_t capacity, std::string& name) override;
  // Lets go of the handle even when a planned fault answers.
  Error CloseKey(platform::RegKey key) override;
  Error OpenLocalMachineKeyW(const std::u16string& subKey, std::uint32_t access, platform::RegKey& key) override;
  Error QueryValueW(platform::RegKey key, const std::u16string& valueName, std::uint32_t& type, void* data,
                    std::uint32_t& size) override;
  Error EnumKeyW(platform::RegKey key, std::uint32_t index, std::uint32_t capacity, std::u16string& name) override;

  // As 64-bit Windows: an open with KEY_WOW64_32KEY reads SOFTWARE\... from
  // SOFTWARE\Wow6432Node\..., so the two views hold different keys.
  bool separateViews = false;

  int openKeys() const { return open_.open(); }
  std::vector<std::uint32_t> accessSeen;  // the access mask of every open, in order
  Faults<Op> faults;

 private:
  Error Open(std::string subKey, std::uint32_t access, platform::RegKey& key);
  Error Query(platform::RegKey key, const std::string& valueName, bool wide, std::uint32_t& type, void* data,
              std::uint32_t& size);
  struct Value {
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  struct Key {
    std::vector<std::string> subKeys;    // names as given, sorted without case
    std::map<std::string, Value> values;  // by lower-cased name
  };
  std::map<std::string, Key> keys_;  // by lower-cased path, no leading or trailing '\'
  HandleTable<platform::RegKey, std::string> open_{0x300};  // the key's name in keys_
};

}  // namespace testsupport
