// The Registry contract: reading HKEY_LOCAL_MACHINE through the 32-bit view with
// the ANSI calls of advapi32.
#include <cstring>
#include <string>
#include <vector>

#include "Contracts.h"

namespace contract {
namespace {

using platform::Error;
using platform::RegKey;
namespace err = platform::err;
namespace reg = platform::reg;

constexpr std::uint32_t kRead32 = reg::kKeyRead | reg::kWow64_32Key;

std::string Dword(std::uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
                     static_cast<char>(v >> 24 & 0xFF)};
}

class Opened {
 public:
  Opened(platform::Registry& registry, const std::string& path) : registry_(registry) {
    error_ = registry_.OpenLocalMachineKey(path, kRead32, key_);
  }
  ~Opened() {
    if (key_ != RegKey::None) registry_.CloseKey(key_);
  }
  Error error() const { return error_; }
  RegKey key() const { return key_; }

 private:
  platform::Registry& registry_;
  RegKey key_ = RegKey::None;
  Error error_;
};

TEST_P(RegistryContract, OpensKeysWithoutCaseAndTellsMissingOnes) {
  env().AddKey("Vendor\\App");
  const std::string base = env().Base();
  std::string doubled = base;
  doubled.insert(doubled.find('\\'), "\\");
  struct Case {
    std::string path;
    Error expected;
  };
  const Case cases[] = {
      {base, err::kSuccess},
      {base + "\\Vendor\\App", err::kSuccess},
      {base + "\\VENDOR\\app", err::kSuccess},
      {base + "\\Vendor\\App\\", err::kSuccess},
      {base + "\\Vendor\\Missing", err::kFileNotFound},
      {base + "\\Missing\\App", err::kFileNotFound},
      {doubled, err::kSuccess},  // empty components are skipped
      {"\\" + base, err::kBadPathname},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Opened key(env().registry(), c.path);
    EXPECT_EQ(key.error(), c.expected);
    EXPECT_EQ(key.key() == RegKey::None, c.expected != err::kSuccess);
  }
}

TEST_P(RegistryContract, QueryValueAnswersTypeSizeAndMoreData) {
  env().SetValue("", "Path", reg::kTypeSz, std::string("C:\\Program Files\\Product\0", 25));
  env().SetValue("", "Trace", reg::kTypeDword, Dword(0x01020304));
  env().SetValue("", "Blob", reg::kTypeBinary, std::string("\x00\xFF\x10", 3));
  env().SetValue("", "Ansi", reg::kTypeSz, std::string("Gr\xF6\xDF" "e\0", 6));
  env().SetValue("", "", reg::kTypeSz, std::string("standard\0", 9));
  env().SetValue("", "Expand", reg::kTypeExpandSz, std::string("%SystemRoot%\\x\0", 16));
  env().SetValue("", "Text", reg::kTypeSz, std::string("Gr\xF6\xDF" "e \"q\" \\\0", 13));
  env().SetValue("", "Digits", reg::kTypeSz, std::string("0123456789\0", 11));
  env().SetValue("", "Multi", reg::kTypeMultiSz, std::string("one\0two\0\0", 9));
  const Opened key(env().registry(), env().Base());
  ASSERT_EQ(key.error(), err::kSuccess);

  struct Case {
    const char* name;
    std::uint32_t capacity;
    Error error;
    std::uint32_t type, size;
    std::string data;  // on success
  };
  const Case cases[] = {
      {"Path", 64, err::kSuccess, reg::kTypeSz, 25, std::string("C:\\Program Files\\Product\0", 25)},
      {"path", 25, err::kSuccess, reg::kTypeSz, 25, std::string("C:\\Program Files\\Product\0", 25)},
      {"Path", 24, reg::kMoreData, reg::kTypeSz, 25, ""},
      {"Trace", 4, err::kSuccess, reg::kTypeDword, 4, Dword(0x01020304)},
      {"Trace", 3, reg::kMoreData, reg::kTypeDword, 4, ""},
      {"Blob", 16, err::kSuccess, reg::kTypeBinary, 3, std::string("\x00\xFF\x10", 3)},
      {"Ansi", 16, err::kSuccess, reg::kTypeSz, 6, std::string("Gr\xF6\xDF" "e\0", 6)},
      {"", 16, err::kSuccess, reg::kTypeSz, 9, std::string("standard\0", 9)},
      {"EXPAND", 64, err::kSuccess, reg::kTypeExpandSz, 16, std::string("%SystemRoot%\\x\0", 16)},  // not expanded
      {"TEXT", 64, err::kSuccess, reg::kTypeSz, 13, std::string("Gr\xF6\xDF" "e \"q\" \\\0", 13)},
      {"Digits", 10, reg::kMoreData, reg::kTypeSz, 11, ""},
      {"Digits", 11, err::kSuccess, reg::kTypeSz, 11, std::string("0123456789\0", 11)},
      {"multi", 64, err::kSuccess, reg::kTypeMultiSz, 9, std::string("one\0two\0\0", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.capacity));
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    std::uint32_t type = 0, size = c.capacity;
    EXPECT_EQ(env().registry().QueryValue(key.key(), c.name, type, buffer, size), c.error);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    if (c.error == err::kSuccess) {
      EXPECT_EQ(std::string(buffer, size), c.data);
    }
  }
  // Without a buffer, the size alone.
  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(env().registry().QueryValue(key.key(), "Path", type, nullptr, size), err::kSuccess);
  EXPECT_EQ(size, 25u);
  EXPECT_EQ(type, reg::kTypeSz);
}

TEST_P(RegistryContract, AMissingValueIsFileNotFound) {
  env().SetValue("", "Present", reg::kTypeSz, std::string("x\0", 2));
  env().AddKey("Empty");
  struct Case {
    const char* key;
    const char* name;
  };
  const Case cases[] = {{"", "Missing"}, {"", ""}, {"\\Empty", ""}, {"\\Empty", "Present"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "/" + c.name);
    const Opened key(env().registry(), env().Base() + c.key);
    ASSERT_EQ(key.error(), err::kSuccess);
    char buffer[16];
    std::uint32_t type = 0, size = sizeof buffer;
    EXPECT_EQ(env().registry().QueryValue(key.key(), c.name, type, buffer, size), err::kFileNotFound);
  }
}

TEST_P(RegistryContract, SubkeysCountAndEnumerateSortedWithoutCase) {
  for (const char* name : {"Zeta", "alpha", "Gamma\\Deep", "beta"}) env().AddKey(name);
  const Opened key(env().registry(), env().Base());
  ASSERT_EQ(key.error(), err::kSuccess);
  std::uint32_t count = 0;
  ASSERT_EQ(env().registry().QuerySubKeyCount(key.key(), count), err::kSuccess);
  EXPECT_EQ(count, 4u);

  std::vector<std::string> names;
  std::string name;
  Error error = err::kSuccess;
  for (std::uint32_t i = 0; i < 10 && (error = env().registry().EnumKey(key.key(), i, 64, name)) == err::kSuccess; ++i) {
    names.push_back(name);
  }
  EXPECT_EQ(error, err::kNoMoreItems);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "Gamma", "Zeta"}));

  struct Case {
    std::uint32_t index, capacity;
    Error error;
    const char* name;
  };
  const Case cases[] = {
      {0, 6, err::kSuccess, "alpha"},   // five letters and the zero
      {0, 5, reg::kMoreData, nullptr},
      {3, 5, err::kSuccess, "Zeta"},
      {4, 64, err::kNoMoreItems, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " in " + std::to_string(c.capacity));
    std::string got = "untouched";
    EXPECT_EQ(env().registry().EnumKey(key.key(), c.index, c.capacity, got), c.error);
    if (c.name != nullptr) {
      EXPECT_EQ(got, c.name);
    }
  }

  const Opened gamma(env().registry(), env().Base() + "\\GAMMA");
  ASSERT_EQ(gamma.error(), err::kSuccess);
  ASSERT_EQ(env().registry().QuerySubKeyCount(gamma.key(), count), err::kSuccess);
  EXPECT_EQ(count, 1u);
}

TEST_P(RegistryContract, AClosedKeyIsAnInvalidHandle) {
  env().SetValue("", "Trace", reg::kTypeDword, Dword(1));
  RegKey key = RegKey::None;
  ASSERT_EQ(env().registry().OpenLocalMachineKey(env().Base(), kRead32, key), err::kSuccess);
  EXPECT_EQ(env().registry().CloseKey(key), err::kSuccess);
  EXPECT_EQ(env().registry().CloseKey(key), err::kInvalidHandle);
  std::uint32_t type = 0, size = 4;
  char buffer[4];
  EXPECT_EQ(env().registry().QueryValue(key, "Trace", type, buffer, size), err::kInvalidHandle);
  std::string name;
  EXPECT_EQ(env().registry().EnumKey(key, 0, 64, name), err::kInvalidHandle);
  std::uint32_t count = 0;
  EXPECT_EQ(env().registry().QuerySubKeyCount(key, count), err::kInvalidHandle);
}

}  // namespace

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RegistryContract);

}  // namespace contract
