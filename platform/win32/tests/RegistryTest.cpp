// What only the Win32 Registry adapter has: the two views of the real registry.
// Values, sizes, enumeration and handles are the port contract
// (tests/contract/RegistryContract.cpp).
// The Win32 Registry adapter against the real registry. Each test writes a key of
// its own below HKLM\SOFTWARE in the 32-bit view (the tests run elevated under
// Wine) and deletes it at the end.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "Win32TestSupport.h"
#include "platform/Registry.h"

namespace {

using platform::Error;
using platform::RegKey;
namespace err = platform::err;
namespace reg = platform::reg;

constexpr std::uint32_t kRead32 = reg::kKeyRead | reg::kWow64_32Key;

class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(key_.createdNew()) << "a key left over by another run would hide faults"; }

  RegKey Open(const std::string& subKey, std::uint32_t access = kRead32) {
    RegKey key = RegKey::None;
    EXPECT_EQ(registry_.OpenLocalMachineKey(subKey, access, key), err::kSuccess) << subKey;
    return key;
  }

  platform::Registry& registry_ = platform::DefaultPort<platform::Registry>();
  win32test::TempRegistryKey key_{"CertInstRegTest"};
  const std::string name_ = key_.name(), path_ = key_.path();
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

}  // namespace
