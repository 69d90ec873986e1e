// The Win32 Registry adapter against the real registry. Each test writes a key of
// its own below HKLM\SOFTWARE in the 32-bit view (the tests run elevated under
// Wine) and deletes it at the end.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace {

using platform::Error;
using platform::RegKey;
namespace err = platform::err;
namespace reg = platform::reg;

constexpr std::uint32_t kRead32 = reg::kKeyRead | reg::kWow64_32Key;

std::vector<std::uint8_t> Bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// A literal with its terminating zero, as string values are stored.
template <std::size_t N>
std::string WithZero(const char (&s)[N]) {
  return std::string(s, N);
}

class Win32RegistryTest : public ::testing::Test {
 protected:
  Win32RegistryTest()
      : name_("CertInstRegTest-" + std::to_string(::GetCurrentProcessId()) + "-" +
              std::to_string(::GetTickCount64())),
        path_("SOFTWARE\\" + name_) {}

  void SetUp() override {
    DWORD disposition = 0;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                                nullptr, &key_, &disposition),
              ERROR_SUCCESS);
    // A key left over by another run would hide faults.
    ASSERT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  }

  void TearDown() override {
    if (key_ == nullptr) return;
    EXPECT_EQ(::RegDeleteTreeA(key_, nullptr), ERROR_SUCCESS);
    ::RegCloseKey(key_);
    EXPECT_EQ(::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &gone),
              ERROR_FILE_NOT_FOUND);
  }

  void Set(const std::string& name, DWORD type, const std::string& data) {
    ASSERT_EQ(::RegSetValueExA(key_, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }

  void AddSubkey(const std::string& relative) {
    HKEY sub = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(key_, relative.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(sub);
  }

  RegKey Open(const std::string& subKey, std::uint32_t access = kRead32) {
    RegKey key = RegKey::None;
    EXPECT_EQ(registry_.OpenLocalMachineKey(subKey, access, key), err::kSuccess) << subKey;
    return key;
  }

  platform::Registry& registry_ = platform::DefaultPort<platform::Registry>();
  const std::string name_, path_;
  HKEY key_ = nullptr;
};

TEST_F(Win32RegistryTest, OpensKeysInEitherView) {
  struct Case {
    std::string subKey;
    std::uint32_t access;
    Error expected;
  } cases[] = {
      {path_, kRead32, err::kSuccess},
      {path_, reg::kKeyRead, err::kFileNotFound},  // the 64-bit view does not see it
      {"SOFTWARE\\Wow6432Node\\" + name_, reg::kKeyRead, err::kSuccess},
      {"SOFTWARE\\Wow6432Node\\" + name_, kRead32, err::kSuccess},  // not redirected twice
      {"software\\\\" + name_ + "\\", kRead32, err::kSuccess},  // any case, extra backslashes
      {"\\" + path_, kRead32, ERROR_BAD_PATHNAME},
      {path_ + "\\Missing", kRead32, err::kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subKey + (c.access & reg::kWow64_32Key ? " (32-bit view)" : " (64-bit view)"));
    RegKey key = RegKey::None;
    EXPECT_EQ(registry_.OpenLocalMachineKey(c.subKey, c.access, key), c.expected);
    if (c.expected == err::kSuccess) {
      EXPECT_NE(key, RegKey::None);
      EXPECT_EQ(registry_.CloseKey(key), err::kSuccess);
    }
  }
}

// SOFTWARE itself is redirected too: in the 32-bit view it lists the keys of
// Wow6432Node.
TEST_F(Win32RegistryTest, TheThirtyTwoBitViewOfSoftwareListsTheKeysOfWow6432Node) {
  for (const bool view32 : {true, false}) {
    SCOPED_TRACE(view32 ? "32-bit view" : "64-bit view");
    const RegKey software = Open("SOFTWARE", view32 ? kRead32 : reg::kKeyRead);
    bool hasTestKey = false, hasWow6432Node = false;
    std::string name;
    for (std::uint32_t i = 0; registry_.EnumKey(software, i, 256, name) == err::kSuccess; ++i) {
      hasTestKey |= ::lstrcmpiA(name.c_str(), name_.c_str()) == 0;
      hasWow6432Node |= ::lstrcmpiA(name.c_str(), "Wow6432Node") == 0;
    }
    EXPECT_EQ(hasTestKey, view32);
    EXPECT_EQ(hasWow6432Node, !view32);
    EXPECT_EQ(registry_.CloseKey(software), err::kSuccess);
  }
}

TEST_F(Win32RegistryTest, ValuesComeBackAsAnsiBytesWithTheirType) {
  struct Case {
    std::string name;  // the name asked for; values are written in another case
    DWORD type;
    std::string data;
  } cases[] = {
      {"", REG_SZ, WithZero("Standard")},
      {"TEXT", REG_SZ, WithZero("Gr\xf6\xdf" "e \"q\" \\")},
      {"expand", REG_EXPAND_SZ, WithZero("%SystemRoot%\\x")},  // not expanded
      {"COUNT", REG_DWORD, std::string("\x2a\x00\x00\x00", 4)},
      {"blob", REG_BINARY, std::string("\x00\xff\x10", 3)},
      {"MULTI", REG_MULTI_SZ, WithZero("one\0two\0")},
  };
  const char* written[] = {"", "Text", "Expand", "Count", "Blob", "Multi"};
  for (std::size_t i = 0; i < std::size(cases); ++i) Set(written[i], cases[i].type, cases[i].data);

  const RegKey key = Open(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE("value \"" + c.name + "\"");
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data(64, 0xCC);
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    ASSERT_EQ(registry_.QueryValue(key, c.name, type, data.data(), size), err::kSuccess);
    EXPECT_EQ(type, c.type);
    data.resize(size);
    EXPECT_EQ(data, Bytes(c.data));
  }
  std::uint32_t type = 0, size = 64;
  std::uint8_t data[64];
  EXPECT_EQ(registry_.QueryValue(key, "Missing", type, data, size), err::kFileNotFound);
  EXPECT_EQ(registry_.CloseKey(key), err::kSuccess);
}

TEST_F(Win32RegistryTest, TooSmallABufferAnswersMoreDataWithTheNeededSize) {
  Set("Text", REG_SZ, WithZero("0123456789"));
  Set("Count", REG_DWORD, std::string("\x01\x02\x03\x04", 4));
  const RegKey key = Open(path_);
  struct Case {
    const char* name;
    std::uint32_t capacity;
    Error expected;
    std::uint32_t size;
  } cases[] = {
      {"Text", 10, reg::kMoreData, 11}, {"Text", 11, err::kSuccess, 11},
      {"Count", 3, reg::kMoreData, 4},  {"Count", 4, err::kSuccess, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(c.capacity) + " bytes");
    std::uint8_t buffer[16];
    std::uint32_t type = 0, size = c.capacity;
    EXPECT_EQ(registry_.QueryValue(key, c.name, type, buffer, size), c.expected);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(type, std::string(c.name) == "Text" ? reg::kTypeSz : reg::kTypeDword);
  }
  // No buffer: the size alone.
  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(registry_.QueryValue(key, "Text", type, nullptr, size), err::kSuccess);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(registry_.CloseKey(key), err::kSuccess);
}

TEST_F(Win32RegistryTest, EnumeratesSubkeysSortedWithoutRegardToCase) {
  for (const char* name : {"beta", "Gamma\\Deep", "Alpha"}) AddSubkey(name);
  const RegKey key = Open(path_);
  std::uint32_t count = 0;
  ASSERT_EQ(registry_.QuerySubKeyCount(key, count), err::kSuccess);
  EXPECT_EQ(count, 3u);
  std::vector<std::string> names;
  std::string name;
  for (std::uint32_t i = 0; registry_.EnumKey(key, i, 256, name) == err::kSuccess; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Gamma"}));
  EXPECT_EQ(registry_.EnumKey(key, 3, 256, name), err::kNoMoreItems);
  // The capacity counts the terminating zero.
  EXPECT_EQ(registry_.EnumKey(key, 0, 5, name), reg::kMoreData);
  EXPECT_EQ(registry_.EnumKey(key, 0, 6, name), err::kSuccess);
  EXPECT_EQ(name, "Alpha");
  EXPECT_EQ(registry_.CloseKey(key), err::kSuccess);

  const RegKey gamma = Open(path_ + "\\GAMMA");
  ASSERT_EQ(registry_.QuerySubKeyCount(gamma, count), err::kSuccess);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(registry_.CloseKey(gamma), err::kSuccess);
}

TEST_F(Win32RegistryTest, AClosedKeyIsABadHandle) {
  const RegKey key = Open(path_);
  ASSERT_EQ(registry_.CloseKey(key), err::kSuccess);
  EXPECT_EQ(registry_.CloseKey(key), err::kInvalidHandle);
  std::uint32_t count = 0;
  EXPECT_EQ(registry_.QuerySubKeyCount(key, count), err::kInvalidHandle);
}

}  // namespace
