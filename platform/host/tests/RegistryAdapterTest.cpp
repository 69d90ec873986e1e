// The host Registry adapter against a hive file in a machine of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "platform/host/HostRegistry.h"

namespace {

namespace fs = std::filesystem;
using platform::Error;
using platform::RegKey;
using platform::host::HostRegistry;
using platform::host::LocalMachineHivePath;
namespace err = platform::err;
namespace reg = platform::reg;

// The default access for Open, adding the 32-bit view flag to plain read access.
constexpr std::uint32_t kRead32 = reg::kKeyRead | reg::kWow64_32Key;

// A literal with its terminating zero, as string values come back.
template <std::size_t N>
std::string WithZero(const char (&s)[N]) {
  // N counts the literal's terminating '\0', so the string keeps it: WithZero("1") is the two
  // bytes '1' and '\0'.
  return std::string(s, N);
}

// The 64-bit layout: what 32-bit programs see of SOFTWARE is under Wow6432Node.
const std::string kHive = std::string(u8R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Vendor]
"Where"="64-bit view"

[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Vendor]
@="Standard"
"Text"="Größe \"q\" \\ 日"
"Expand"=hex(2):25,00,41,00,25,00,00,00
"Count"=dword:0000002a
"Blob"=hex:00,ff,10
"Multi"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00
"NoZero"=hex(1):61,00,62,00
"Where"="32-bit view"

[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Vendor\beta]
[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Vendor\Gamma\Deep]
[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Vendor\Ärger]
[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Vendor\Alpha]

[HKEY_LOCAL_MACHINE\SYSTEM\Shared]
"Where"="both views"
)");

// Each test gets its own TempMachine. Because registry_ is declared after m_, it is built with
// that machine already in place, and the constructor writes kHive before any test body runs.
class HostRegistryTest : public ::testing::Test {
 protected:
  HostRegistryTest() { WriteHive(kHive); }

  void WriteHive(const std::string& content) { hosttest::WriteFile(LocalMachineHivePath(m_.machine()), content); }

  // A failed open is recorded without stopping the test, and the key is returned as the call left
  // it.
  RegKey Open(const std::string& subKey, std::uint32_t access = kRead32) {
    RegKey key = RegKey::None;
    EXPECT_EQ(registry_.OpenLocalMachineKey(subKey, access, key), err::kSuccess) << subKey;
    return key;
  }

  // A string value as it comes back, or the error as text.
  std::string Text(RegKey key, const std::string& name) {
    char buffer[256];
    // size goes in as the capacity and comes back as the bytes written, so the result carries the
    // stored terminating zero when there is one.
    std::uint32_t type = 0, size = sizeof buffer;
    const Error e = registry_.QueryValue(key, name, type, buffer, size);
    if (e != err::kSuccess) return "error " + std::to_string(e);
    return std::string(buffer, size);
  }

  std::vector<std::string> Subkeys(RegKey key) {
    std::vector<std::string> names;
    std::string name;
    // Enumeration stops at the first non-success, which is kNoMoreItems once the index reaches the
    // subkey count.
    for (std::uint32_t i = 0; registry_.EnumKey(key, i, 256, name) == err::kSuccess; ++i) names.push_back(name);
    return names;
  }

  hosttest::TempMachine m_;
  HostRegistry registry_{m_.machine()};
};

// Without the 32-bit flag, SOFTWARE\Vendor is the 64-bit key, and with it the open goes to
// Wow6432Node. A path that already names Wow6432Node is not redirected again, and SYSTEM is the
// same in both views. "beta" exists only under Wow6432Node, so the 64-bit open fails.
TEST_F(HostRegistryTest, OpensKeysInEitherView) {
  struct Case {
    std::string subKey;
    std::uint32_t access;
    Error expected;
    std::string where;
  } cases[] = {
      {"SOFTWARE\\Vendor", kRead32, err::kSuccess, WithZero("32-bit view")},
      {"SOFTWARE\\Vendor", reg::kKeyRead, err::kSuccess, WithZero("64-bit view")},
      {"SOFTWARE\\Wow6432Node\\Vendor", reg::kKeyRead, err::kSuccess, WithZero("32-bit view")},
      {"SOFTWARE\\Wow6432Node\\Vendor", kRead32, err::kSuccess, WithZero("32-bit view")},  // not twice
      {"software\\\\VENDOR\\", kRead32, err::kSuccess, WithZero("32-bit view")},  // any case, extra '\'
      {"SYSTEM\\Shared", kRead32, err::kSuccess, WithZero("both views")},
      {"SYSTEM\\Shared", reg::kKeyRead, err::kSuccess, WithZero("both views")},
      {"SOFTWARE\\Vendor\\beta", reg::kKeyRead, err::kFileNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subKey + (c.access & reg::kWow64_32Key ? " (32-bit view)" : " (64-bit view)"));
    // A non-None start value proves that a failed open resets the key to None.
    RegKey key = static_cast<RegKey>(1);
    ASSERT_EQ(registry_.OpenLocalMachineKey(c.subKey, c.access, key), c.expected);
    if (c.expected != err::kSuccess) {
      EXPECT_EQ(key, RegKey::None);
      continue;
    }
    EXPECT_EQ(Text(key, "Where"), c.where);
    EXPECT_EQ(registry_.CloseKey(key), err::kSuccess);
  }
}

TEST_F(HostRegistryTest, TheThirtyTwoBitViewOfSoftwareListsTheKeysOfWow6432Node) {
  struct Case {
    std::string subKey;
    std::uint32_t access;
    std::vector<std::string> subkeys;
  } cases[] = {
      {"SOFTWARE", kRead32, {"Vendor"}},
      {"SOFTWARE", reg::kKeyRead, {"Vendor", "Wow6432Node"}},
      {"", reg::kKeyRead, {"SOFTWARE", "SYSTEM"}},
      {"", kRead32, {"SOFTWARE", "SYSTEM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.subKey + (c.access & reg::kWow64_32Key ? "\" (32-bit view)" : "\" (64-bit view)"));
    const RegKey key = Open(c.subKey, c.access);
    std::uint32_t count = 0;
    EXPECT_EQ(registry_.QuerySubKeyCount(key, count), err::kSuccess);
    EXPECT_EQ(count, c.subkeys.size());
    EXPECT_EQ(Subkeys(key), c.subkeys);
    EXPECT_EQ(registry_.CloseKey(key), err::kSuccess);
  }
}

TEST_F(HostRegistryTest, ValuesComeBackAsAnsiBytesWithTheirType) {
  struct Case {
    std::string name;  // asked in another case than the file has
    std::uint32_t type;
    std::string data;
  } cases[] = {
      {"", reg::kTypeSz, WithZero("Standard")},
      {"TEXT", reg::kTypeSz, WithZero("Gr\xF6\xDF" "e \"q\" \\ ?")},  // no CJK in Windows-1252
      {"expand", reg::kTypeExpandSz, WithZero("%A%")},                  // not expanded
      {"COUNT", reg::kTypeDword, std::string("\x2a\0\0\0", 4)},
      {"blob", reg::kTypeBinary, std::string("\x00\xff\x10", 3)},
      {"MULTI", reg::kTypeMultiSz, WithZero("one\0two\0")},
      {"nozero", reg::kTypeSz, "ab"},  // as stored: RegQueryValueEx adds no zero
  };
  const RegKey key = Open("SOFTWARE\\Vendor");
  for (const Case& c : cases) {
    SCOPED_TRACE("value \"" + c.name + "\"");
    std::uint32_t type = 0;
    // The 0xCC filler makes any byte that was not written visible, and the later resize keeps only
    // the size that was reported.
    std::string data(64, '\xCC');
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    ASSERT_EQ(registry_.QueryValue(key, c.name, type, data.data(), size), err::kSuccess);
    EXPECT_EQ(type, c.type);
    data.resize(size);
    EXPECT_EQ(data, c.data);
  }
  EXPECT_EQ(registry_.CloseKey(key), err::kSuccess);
}

TEST_F(HostRegistryTest, TooSmallABufferAnswersMoreDataWithTheNeededSize) {
  const RegKey key = Open("SOFTWARE\\Vendor");
  struct Case {
    const char* name;
    std::uint32_t capacity;
    Error expected;
    std::uint32_t size, type;
  } cases[] = {
      {"Text", 13, reg::kMoreData, 14, reg::kTypeSz},  // the ANSI size, not the UTF-16 size
      {"Text", 14, err::kSuccess, 14, reg::kTypeSz},
      {"Blob", 0, reg::kMoreData, 3, reg::kTypeBinary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(c.capacity) + " bytes");
    char buffer[16];
    std::uint32_t type = 0, size = c.capacity;
    EXPECT_EQ(registry_.QueryValue(key, c.name, type, buffer, size), c.expected);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(type, c.type);
  }
  // No buffer: the size alone.
  std::uint32_t type = 0, size = 0;
  // With a null buffer the call succeeds and only reports the size, as RegQueryValueEx does.
  EXPECT_EQ(registry_.QueryValue(key, "Text", type, nullptr, size), err::kSuccess);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(registry_.CloseKey(key), err::kSuccess);
}

TEST_F(HostRegistryTest, EnumeratesSubkeysSortedWithoutRegardToCase) {
  const RegKey key = Open("SOFTWARE\\Vendor");
  std::uint32_t count = 0;
  ASSERT_EQ(registry_.QuerySubKeyCount(key, count), err::kSuccess);
  EXPECT_EQ(count, 4u);
  // Upper-cased UTF-16 order, as Windows keeps subkeys: 'G' (0x47) before 'Ä' (0xC4).
  EXPECT_EQ(Subkeys(key), (std::vector<std::string>{"Alpha", "beta", "Gamma", "\xC4rger"}));
  std::string name = "unchanged";
  // An index equal to the count (4) ends the enumeration and clears the name.
  EXPECT_EQ(registry_.EnumKey(key, 4, 256, name), err::kNoMoreItems);
  EXPECT_EQ(name, "");
  // The capacity counts the terminating zero, and a name read from the UTF-8
  // hive counts in ANSI bytes.
  EXPECT_EQ(registry_.EnumKey(key, 3, 5, name), reg::kMoreData);
  EXPECT_EQ(registry_.EnumKey(key, 3, 6, name), err::kSuccess);
  EXPECT_EQ(name, "\xC4rger");
  EXPECT_EQ(registry_.CloseKey(key), err::kSuccess);
}

// The UTF-16 calls hand out what the hive holds, also what no ANSI code page has.
TEST_F(HostRegistryTest, TheUtf16CallsKeepNamesAndTextsBeyondTheAnsiCodePage) {
  // Replaces the fixture's hive before the first open, so this test sees only the smart card key.
  WriteHive(std::string(u8R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography\Calais\SmartCards\Karte Ω]
"Crypto Provider"="Anbieter 日"
)"));
  RegKey cards = RegKey::None;
  ASSERT_EQ(registry_.OpenLocalMachineKeyW(u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\",
                                           reg::kEnumerateSubKeys | reg::kQueryValue, cards),
            err::kSuccess);
  std::u16string name;
  ASSERT_EQ(registry_.EnumKeyW(cards, 0, 255, name), err::kSuccess);
  EXPECT_EQ(name, u"Karte \u03A9");
  // "Karte Ω" is 7 UTF-16 units and the capacity must also hold the zero, so 7 fails and 8 fits.
  EXPECT_EQ(registry_.EnumKeyW(cards, 0, 7, name), reg::kMoreData);
  EXPECT_EQ(registry_.EnumKeyW(cards, 0, 8, name), err::kSuccess);
  EXPECT_EQ(registry_.EnumKeyW(cards, 1, 8, name), err::kNoMoreItems);
  EXPECT_EQ(name, u"");
  EXPECT_EQ(registry_.CloseKey(cards), err::kSuccess);

  RegKey card = RegKey::None;
  ASSERT_EQ(registry_.OpenLocalMachineKeyW(u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\karte \u03C9",
                                           reg::kQueryValue, card),
            err::kSuccess)
      << "names compare without case beyond ASCII too";
  char16_t buffer[32] = {};
  std::uint32_t type = 0, size = sizeof buffer;
  ASSERT_EQ(registry_.QueryValueW(card, u"crypto provider", type, buffer, size), err::kSuccess);
  EXPECT_EQ(type, reg::kTypeSz);
  // "Anbieter 日" is 10 UTF-16 units plus the zero, and 11 × 2 gives 22 bytes.
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(std::u16string(buffer), u"Anbieter \u65E5");
  EXPECT_EQ(registry_.CloseKey(card), err::kSuccess);
}

// Handles never opened; a closed one is a case of the port contract.
TEST_F(HostRegistryTest, KeysNeverOpenedAreBadHandles) {
  const RegKey stillOpen = Open("SOFTWARE\\Vendor");
  struct Case {
    const char* what;
    RegKey key;
  } cases[] = {
      {"none", RegKey::None},
      {"never opened", static_cast<RegKey>(static_cast<std::uintptr_t>(stillOpen) + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint32_t type = 0, size = 4, count = 0;
    char data[4];
    std::string name;
    EXPECT_EQ(registry_.QueryValue(c.key, "Count", type, data, size), err::kInvalidHandle);
    EXPECT_EQ(registry_.QuerySubKeyCount(c.key, count), err::kInvalidHandle);
    EXPECT_EQ(registry_.EnumKey(c.key, 0, 256, name), err::kInvalidHandle);
    EXPECT_EQ(registry_.CloseKey(c.key), err::kInvalidHandle);
  }
  EXPECT_EQ(registry_.CloseKey(stillOpen), err::kSuccess);
}

TEST_F(HostRegistryTest, ReadsTheHiveAgainWhenTheFileChanges) {
  const std::string before = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\K]\n\"V\"=\"1\"\n";
  std::string after = before;
  // Index size-3 is the '1' inside "1"\n, so the file keeps its length and change detection cannot
  // rely on size alone.
  after[after.size() - 3] = '2';  // same size, and likely the same modification time
  WriteHive(before);
  const RegKey first = Open("SYSTEM\\K");
  EXPECT_EQ(Text(first, "V"), WithZero("1"));

  WriteHive(after);
  const RegKey second = Open("SYSTEM\\K");
  EXPECT_EQ(Text(second, "V"), WithZero("2"));
  EXPECT_EQ(Text(first, "V"), WithZero("1"));  // an open key is a snapshot

  fs::remove(LocalMachineHivePath(m_.machine()));
  RegKey key = RegKey::None;
  // With the file gone, a named key is not found, yet handles opened earlier still close with
  // kSuccess.
  EXPECT_EQ(registry_.OpenLocalMachineKey("SYSTEM\\K", kRead32, key), err::kFileNotFound);
  const RegKey root = Open("");  // a machine without hive file has an empty one
  std::uint32_t count = 1;
  EXPECT_EQ(registry_.QuerySubKeyCount(root, count), err::kSuccess);
  EXPECT_EQ(count, 0u);
  for (RegKey k : {first, second, root}) EXPECT_EQ(registry_.CloseKey(k), err::kSuccess);
}

// A hive left alone for a while is kept between opens; a write after that, even
// one of the same size in place, must still be seen at the next open.
TEST_F(HostRegistryTest, AHiveKeptSinceItSettledIsReadAgainAfterAWrite) {
  const std::string before = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\K]\n\"V\"=\"1\"\n";
  std::string after = before;
  after[after.size() - 3] = '2';
  WriteHive(before);
  // The pause of over two seconds lets the file settle before two unchanged opens. The same-size
  // write afterwards must still show "2".
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (int open = 0; open < 2; ++open) {
    const RegKey key = Open("SYSTEM\\K");
    EXPECT_EQ(Text(key, "V"), WithZero("1"));
    EXPECT_EQ(registry_.CloseKey(key), err::kSuccess);
  }
  WriteHive(after);
  const RegKey key = Open("SYSTEM\\K");
  EXPECT_EQ(Text(key, "V"), WithZero("2"));
  EXPECT_EQ(registry_.CloseKey(key), err::kSuccess);
}

TEST_F(HostRegistryTest, AMalformedHiveFailsEveryOpenAndIsReportedOnce) {
  WriteHive("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\K]\n\"V\"=dword:xyz\n");
  ::testing::internal::CaptureStderr();
  RegKey key = static_cast<RegKey>(1);
  EXPECT_EQ(registry_.OpenLocalMachineKey("SYSTEM\\K", kRead32, key), platform::host::kBadDb);
  EXPECT_EQ(key, RegKey::None);
  EXPECT_EQ(registry_.OpenLocalMachineKey("SOFTWARE", kRead32, key), platform::host::kBadDb);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "simwin: registry: " + LocalMachineHivePath(m_.machine()).string() +
                         ": line 4: a dword needs 1 to 8 hexadecimal digits, found \"dword:xyz\"\n");

  // Once a valid hive is written, opens succeed again.
  WriteHive("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\K]\n\"V\"=dword:1\n");
  EXPECT_EQ(registry_.CloseKey(Open("SYSTEM\\K")), err::kSuccess);
}

TEST(HostRegistry, AnUnusableMachineHasNoRegistry) {
  std::string problem;
  // A null setting gives an unusable machine. Its registry fails opens with kPathNotFound, unlike
  // the empty hive of a usable machine that has no file.
  const platform::host::Machine machine = platform::host::Machine::FromSetting(nullptr, problem);
  ASSERT_FALSE(machine.usable());
  HostRegistry registry(machine);
  RegKey key = RegKey::None;
  EXPECT_EQ(registry.OpenLocalMachineKey("SOFTWARE", kRead32, key), err::kPathNotFound);
}

}  // namespace
