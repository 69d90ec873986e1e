// The local machine's registry through advapi32, which Windows always takes from
// System32. The ANSI functions convert names and string data to the ANSI code
// page, which is what the port hands out.
#include <windows.h>

#include <vector>

#include "platform/Registry.h"

namespace platform {
namespace {

// Registry handles travel through the port as integers; this turns one back into the HKEY it came
// from.
HKEY ToHkey(RegKey key) { return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key)); }

// wchar_t is UTF-16 here, as char16_t.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 on Windows");
// The pointer points into text itself and is valid only while that string lives unchanged, which
// here is the length of one call.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

class Win32Registry final : public Registry {
 public:
  Error OpenLocalMachineKey(const std::string& subKey, std::uint32_t access, RegKey& key) override {
    HKEY opened = nullptr;
    // Only keys under HKEY_LOCAL_MACHINE can be opened; on failure key is None, and the status
    // code is returned unchanged as the Error.
    const LSTATUS status = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, access, &opened);
    key = status == ERROR_SUCCESS ? static_cast<RegKey>(reinterpret_cast<std::uintptr_t>(opened)) : RegKey::None;
    return static_cast<Error>(status);
  }

  Error QueryValue(RegKey key, const std::string& valueName, std::uint32_t& type, void* data,
                   std::uint32_t& size) override {
    DWORD valueType = 0;
    // size goes in as the buffer's capacity in bytes and, on success or ERROR_MORE_DATA, comes
    // back as the value's length: a 40-byte value against a 16-byte buffer answers ERROR_MORE_DATA
    // with size 40. On any other status, type and size keep their old values.
    DWORD bytes = size;
    const LSTATUS status = ::RegQueryValueExA(ToHkey(key), valueName.c_str(), nullptr, &valueType,
                                              static_cast<BYTE*>(data), &bytes);
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      type = valueType;
      size = bytes;
    }
    return static_cast<Error>(status);
  }

  Error QuerySubKeyCount(RegKey key, std::uint32_t& count) override {
    DWORD subKeys = 0;
    const LSTATUS status = ::RegQueryInfoKeyA(ToHkey(key), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
    // count is written only on success.
    if (status == ERROR_SUCCESS) count = subKeys;
    return static_cast<Error>(status);
  }

  Error EnumKey(RegKey key, std::uint32_t index, std::uint32_t capacity, std::string& name) override {
    name.clear();
    // One spare byte, so that a zero capacity still passes a real buffer.
    std::vector<char> buffer(static_cast<std::size_t>(capacity) + 1, '\0');
    // capacity counts characters including the terminator. A name that does not fit answers
    // ERROR_MORE_DATA, and an index past the last subkey answers ERROR_NO_MORE_ITEMS; in both
    // cases name stays empty.
    const LSTATUS status = ::RegEnumKeyA(ToHkey(key), index, buffer.data(), capacity);
    // assign stops at the first zero, which the zeroed buffer and its spare byte always provide.
    if (status == ERROR_SUCCESS) name.assign(buffer.data());
    return static_cast<Error>(status);
  }

  Error CloseKey(RegKey key) override { return static_cast<Error>(::RegCloseKey(ToHkey(key))); }

  Error OpenLocalMachineKeyW(const std::u16string& subKey, std::uint32_t access, RegKey& key) override {
    HKEY opened = nullptr;
    // Same as the ANSI form, but the subkey is passed as UTF-16 without conversion.
    const LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(subKey), 0, access, &opened);
    key = status == ERROR_SUCCESS ? static_cast<RegKey>(reinterpret_cast<std::uintptr_t>(opened)) : RegKey::None;
    return static_cast<Error>(status);
  }

  Error QueryValueW(RegKey key, const std::u16string& valueName, std::uint32_t& type, void* data,
                    std::uint32_t& size) override {
    DWORD valueType = 0;
    DWORD bytes = size;
    const LSTATUS status =
        ::RegQueryValueExW(ToHkey(key), Wide(valueName), nullptr, &valueType, static_cast<BYTE*>(data), &bytes);
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      type = valueType;
      size = bytes;
    }
    return static_cast<Error>(status);
  }

  Error EnumKeyW(RegKey key, std::uint32_t index, std::uint32_t capacity, std::u16string& name) override {
    name.clear();
    // Sized in wchar_t, with the same spare zero character as in EnumKey.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(capacity) + 1, L'\0');
    const LSTATUS status = ::RegEnumKeyW(ToHkey(key), index, buffer.data(), capacity);
    if (status == ERROR_SUCCESS) name.assign(reinterpret_cast<const char16_t*>(buffer.data()));
    return static_cast<Error>(status);
  }
};

}  // namespace

template <>
Registry& DefaultPort<Registry>() {
  static Win32Registry instance;
  return instance;
}

}  // namespace platform
