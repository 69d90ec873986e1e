// The local machine's registry, read only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"
#include "platform/Ports.h"

namespace platform {

enum class RegKey : std::uintptr_t { None = 0 };

namespace reg {
constexpr std::uint32_t kKeyRead = 0x20019;          // KEY_READ
constexpr std::uint32_t kQueryValue = 0x0001;        // KEY_QUERY_VALUE
constexpr std::uint32_t kEnumerateSubKeys = 0x0008;  // KEY_ENUMERATE_SUB_KEYS
constexpr std::uint32_t kWow64_64Key = 0x0100;       // KEY_WOW64_64KEY: the 64-bit view
constexpr std::uint32_t kWow64_32Key = 0x0200;       // KEY_WOW64_32KEY: the 32-bit view
constexpr std::uint32_t kTypeSz = 1;            // REG_SZ
constexpr std::uint32_t kTypeExpandSz = 2;      // REG_EXPAND_SZ
constexpr std::uint32_t kTypeBinary = 3;        // REG_BINARY
constexpr std::uint32_t kTypeDword = 4;         // REG_DWORD
constexpr std::uint32_t kTypeMultiSz = 7;       // REG_MULTI_SZ
constexpr Error kMoreData = err::kMoreData;     // ERROR_MORE_DATA
}  // namespace reg

class Registry {
 public:
  virtual ~Registry() = default;
  // RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, access, &key). With
  // reg::kWow64_32Key the 32-bit view is read (SOFTWARE\Wow6432Node on 64-bit
  // Windows). err::kFileNotFound for a missing key.
  virtual Error OpenLocalMachineKey(const std::string& subKey, std::uint32_t access, RegKey& key) = 0;
  // RegQueryValueExA(key, name, NULL, &type, data, &size); "" is the default value.
  // `size` is the capacity in, the bytes stored out; a value larger than the
  // capacity answers reg::kMoreData with the needed size. Strings come as ANSI
  // bytes with their terminating zero.
  virtual Error QueryValue(RegKey key, const std::string& valueName, std::uint32_t& type, void* data,
                           std::uint32_t& size) = 0;
  // RegQueryInfoKeyA: the number of subkeys.
  virtual Error QuerySubKeyCount(RegKey key, std::uint32_t& count) = 0;
  // RegEnumKeyA(key, index, name, capacity): reg::kMoreData when the name does not
  // fit `capacity` characters with its zero, err::kNoMoreItems past the end.
  virtual Error EnumKey(RegKey key, std::uint32_t index, std::uint32_t capacity, std::string& name) = 0;
  virtual Error CloseKey(RegKey key) = 0;

  // The UTF-16 calls, for names and texts beyond the ANSI code page.
  // RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, access, &key). Without a view
  // flag a 64-bit process (what this system is built as) reads the 64-bit view,
  // the same as with reg::kWow64_64Key; reg::kWow64_32Key reads the 32-bit one.
  virtual Error OpenLocalMachineKeyW(const std::u16string& subKey, std::uint32_t access, RegKey& key) = 0;
  // RegQueryValueExW(key, name, NULL, &type, data, &size): as QueryValue, but
  // REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ come as the stored UTF-16 (little
  // endian) bytes, with their terminating zero when it was stored.
  virtual Error QueryValueW(RegKey key, const std::u16string& valueName, std::uint32_t& type, void* data,
                            std::uint32_t& size) = 0;
  // RegEnumKeyW(key, index, name, capacity): `capacity` in UTF-16 units with the
  // zero; reg::kMoreData when the name does not fit, err::kNoMoreItems past the end.
  virtual Error EnumKeyW(RegKey key, std::uint32_t index, std::uint32_t capacity, std::u16string& name) = 0;
};

template <>
Registry& DefaultPort<Registry>();

}  // namespace platform
