// The Registry contract: reading HKEY_LOCAL_MACHINE with the ANSI and the UTF-16
// calls of advapi32, through the 32-bit view and (RegistryViewsContract) both.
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

// Read access through the 32-bit registry view. Most tests open their keys with it, so each value
// and key the environment sets up is looked up in that view.
constexpr std::uint32_t kRead32 = reg::kKeyRead | reg::kWow64_32Key;

// Packs a 32-bit value into four bytes, low byte first, which is the stored form of a REG_DWORD
// value. For example, 0x01020304 becomes the bytes 04 03 02 01, and those are the bytes QueryValue
// must hand back.
std::string Dword(std::uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
                     static_cast<char>(v >> 24 & 0xFF)};
}

// Opens a key under HKEY_LOCAL_MACHINE when built and closes it when destroyed, so a failed
// expectation inside a loop cannot leave a handle open. The result of the open is kept, not
// checked, so a test can compare it with an expected failure. The std::string form uses the ANSI
// open with kRead32. The std::u16string form uses the UTF-16 open with an access the caller may
// choose.
class Opened {
 public:
  Opened(platform::Registry& registry, const std::string& path) : registry_(registry) {
    error_ = registry_.OpenLocalMachineKey(path, kRead32, key_);
  }
  Opened(platform::Registry& registry, const std::u16string& path, std::uint32_t access = kRead32)
      : registry_(registry) {
    error_ = registry_.OpenLocalMachineKeyW(path, access, key_);
  }
  ~Opened() {
    // Only a key that was really opened is closed. The tests expect a failed open to leave key_ at
    // RegKey::None, so a failed open never leads to a CloseKey call.
    if (key_ != RegKey::None) registry_.CloseKey(key_);
  }
  Error error() const { return error_; }
  RegKey key() const { return key_; }

 private:
  // Held by reference, so the Registry must outlive every Opened built on it; the tests always
  // pass env().registry().
  platform::Registry& registry_;
  RegKey key_ = RegKey::None;
  // The open's answer, set in both constructors before anything else can read it.
  Error error_;
};

// Path parsing: components match without regard to case, a trailing backslash and an empty
// component are tolerated, a missing component at any depth is kFileNotFound, and a leading
// backslash is kBadPathname.
TEST_P(RegistryContract, OpensKeysWithoutCaseAndTellsMissingOnes) {
  env().AddKey("Vendor\\App");
  const std::string base = env().Base();
  std::string doubled = base;
  // Doubles the first separator, so a base of "A\\B" becomes "A\\\\B". Base() must contain a
  // backslash here, since find would otherwise give npos and insert would throw.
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
    // A success must yield a real handle and any failure must leave RegKey::None, so callers may
    // judge an open by the handle alone.
    EXPECT_EQ(key.key() == RegKey::None, c.expected != err::kSuccess);
  }
}

// size goes in as the buffer's capacity and comes back as the stored length. On kMoreData it still
// carries the needed length, and the type is still filled in.
TEST_P(RegistryContract, QueryValueAnswersTypeSizeAndMoreData) {
  // The terminating zero is stored explicitly: 24 characters plus the zero make 25 bytes, which is
  // the size every query of "Path" must report.
  env().SetValue("", "Path", reg::kTypeSz, std::string("C:\\Program Files\\Product\0", 25));
  env().SetValue("", "Trace", reg::kTypeDword, Dword(0x01020304));
  env().SetValue("", "Blob", reg::kTypeBinary, std::string("\x00\xFF\x10", 3));
  env().SetValue("", "Ansi", reg::kTypeSz, std::string("Gr\xF6\xDF" "e\0", 6));
  // An empty name sets the key's unnamed default value; the query with "" must find it.
  env().SetValue("", "", reg::kTypeSz, std::string("standard\0", 9));
  env().SetValue("", "Expand", reg::kTypeExpandSz, std::string("%SystemRoot%\\x\0", 16));
  // Quotes and a backslash are stored as they are: 12 characters plus the zero give 13 bytes,
  // returned unchanged.
  env().SetValue("", "Text", reg::kTypeSz, std::string("Gr\xF6\xDF" "e \"q\" \\\0", 13));
  env().SetValue("", "Digits", reg::kTypeSz, std::string("0123456789\0", 11));
  // A multi-string is two zero-terminated items plus a closing zero: 3+1+3+1+1 = 9 bytes.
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
  // Value names match without regard to case ("path", "EXPAND", "TEXT", "multi"). A capacity equal
  // to the stored size succeeds, while one byte less gives kMoreData: "Path" in 24, "Trace" in 3
  // and "Digits" in 10.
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
    // Filled with '#' so leftover stack bytes cannot match the expected data by chance; only the
    // first size bytes are compared.
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    // The capacity must not exceed the real 64 bytes of buffer; every case stays at or below that.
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
  // A null buffer with size 0 asks for the size alone and succeeds rather than answering
  // kMoreData.
  EXPECT_EQ(env().registry().QueryValue(key.key(), "Path", type, nullptr, size), err::kSuccess);
  EXPECT_EQ(size, 25u);
  EXPECT_EQ(type, reg::kTypeSz);
}

// kFileNotFound for a value that is absent: a made-up name, the base's default value (never set
// here), Empty's default value, and "Present", which exists only on the parent key.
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
    // c.key is appended to the base, so "" opens the base itself and "\\Empty" opens its child.
    const Opened key(env().registry(), env().Base() + c.key);
    ASSERT_EQ(key.error(), err::kSuccess);
    char buffer[16];
    std::uint32_t type = 0, size = sizeof buffer;
    EXPECT_EQ(env().registry().QueryValue(key.key(), c.name, type, buffer, size), err::kFileNotFound);
  }
}

// "Gamma\\Deep" creates Gamma with Deep beneath it. The count covers direct children only (Zeta,
// alpha, Gamma, beta), which is 4.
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
  // Stops at the first answer that is not success, and that answer must be kNoMoreItems at index
  // 4. The bound of 10 ends the loop if the enumeration never ends.
  for (std::uint32_t i = 0; i < 10 && (error = env().registry().EnumKey(key.key(), i, 64, name)) == err::kSuccess; ++i) {
    names.push_back(name);
  }
  EXPECT_EQ(error, err::kNoMoreItems);
  // Sorted without regard to case; a byte-wise order would have put "Gamma" and "Zeta" before
  // "alpha".
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "Gamma", "Zeta"}));

  struct Case {
    std::uint32_t index, capacity;
    Error error;
    const char* name;
  };
  // The capacity counts characters including the zero. "alpha" needs 6, so 5 gives kMoreData;
  // "Zeta" needs 5 and fits.
  const Case cases[] = {
      {0, 6, err::kSuccess, "alpha"},   // five letters and the zero
      {0, 5, reg::kMoreData, nullptr},
      {3, 5, err::kSuccess, "Zeta"},
      {4, 64, err::kNoMoreItems, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " in " + std::to_string(c.capacity));
    // Preset so a call that wrongly leaves the name alone is visible; it is checked only where a
    // name is expected.
    std::string got = "untouched";
    EXPECT_EQ(env().registry().EnumKey(key.key(), c.index, c.capacity, got), c.error);
    if (c.name != nullptr) {
      EXPECT_EQ(got, c.name);
    }
  }

  // "\\GAMMA" finds the key created as "Gamma"; its single child is Deep.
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
  // A second close of the same handle must fail rather than succeed again, and the same holds for
  // every query below.
  EXPECT_EQ(env().registry().CloseKey(key), err::kInvalidHandle);
  std::uint32_t type = 0, size = 4;
  char buffer[4];
  EXPECT_EQ(env().registry().QueryValue(key, "Trace", type, buffer, size), err::kInvalidHandle);
  std::string name;
  EXPECT_EQ(env().registry().EnumKey(key, 0, 64, name), err::kInvalidHandle);
  std::uint32_t count = 0;
  EXPECT_EQ(env().registry().QuerySubKeyCount(key, count), err::kInvalidHandle);
}

// --- The UTF-16 calls -------------------------------------------------------

std::u16string U(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// UTF-16 little-endian bytes of a text, as RegQueryValueExW hands them out.
std::string Utf16Bytes(const std::u16string& text) {
  // Writes each char16_t as its low byte then its high byte, so u"A" becomes 'A','\0'. No
  // terminator is added; callers append the two zero bytes themselves.
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

TEST_P(RegistryContract, OpenWFindsKeysWithoutCaseAndTellsMissingOnes) {
  env().AddKey("Vendor\\App");
  const std::u16string base = U(env().Base());
  struct Case {
    std::u16string path;
    Error expected;
  };
  const Case cases[] = {
      {base + u"\\Vendor\\App", err::kSuccess},
      {base + u"\\vENDOR\\APP\\", err::kSuccess},
      {base + u"\\Vendor\\Missing", err::kFileNotFound},
      {base + u"\\Vendor\\App\\Deeper", err::kFileNotFound},
      {u"\\" + base, err::kBadPathname},
  };
  for (const Case& c : cases) {
    // Narrows each char16_t to char only for the trace text; these paths are ASCII.
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    const Opened key(env().registry(), c.path);
    EXPECT_EQ(key.error(), c.expected);
    EXPECT_EQ(key.key() == RegKey::None, c.expected != err::kSuccess);
  }
  // A key opened with the UTF-16 call answers the ANSI calls too, and closes alike.
  const Opened key(env().registry(), base);
  ASSERT_EQ(key.error(), err::kSuccess);
  std::string name;
  // The key comes from the UTF-16 open but is enumerated with the ANSI call; its first child is
  // "Vendor", created by AddKey("Vendor\\App").
  EXPECT_EQ(env().registry().EnumKey(key.key(), 0, 64, name), err::kSuccess);
  EXPECT_EQ(name, "Vendor");
}

// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ data come back as UTF-16, which doubles the size, while
// binary and DWORD data come back byte for byte as stored.
TEST_P(RegistryContract, QueryValueWAnswersStringsAsUtf16AndTheRestAsStored) {
  env().SetValue("", "Module", reg::kTypeSz, std::string("C:\\Windows\\x.dll\0", 17));
  env().SetValue("", "Ansi", reg::kTypeSz, std::string("Gr\xF6\xDF" "e\0", 6));
  env().SetValue("", "Expand", reg::kTypeExpandSz, std::string("%SystemRoot%\\x\0", 15));
  env().SetValue("", "ATR", reg::kTypeBinary, std::string("\x3B\x8F\x80\x00", 4));
  env().SetValue("", "Count", reg::kTypeDword, Dword(0x00000102));
  env().SetValue("", "Multi", reg::kTypeMultiSz, std::string("a\0b\0\0", 5));
  const Opened key(env().registry(), U(env().Base()));
  ASSERT_EQ(key.error(), err::kSuccess);

  // 16 characters become 32 bytes, and the two-byte zero makes 34, the size every "Module" case
  // expects.
  const std::string module = Utf16Bytes(u"C:\\Windows\\x.dll") + std::string(2, '\0');
  struct Case {
    const char16_t* name;
    std::uint32_t capacity;
    Error error;
    std::uint32_t type, size;
    std::string data;  // on success
  };
  // 33 is one byte short of 34. 17, the stored ANSI size, is also too small, so a size learned
  // from the ANSI call cannot be reused for the UTF-16 one. "Ansi" has 5 characters, 10 bytes plus
  // the zero make 12. The 15 stored bytes of "Expand" become 30, and the 5 bytes of "Multi" become
  // 10.
  const Case cases[] = {
      {u"Module", 64, err::kSuccess, reg::kTypeSz, 34, module},
      {u"MODULE", 34, err::kSuccess, reg::kTypeSz, 34, module},
      {u"Module", 33, reg::kMoreData, reg::kTypeSz, 34, ""},
      {u"Module", 17, reg::kMoreData, reg::kTypeSz, 34, ""},  // the ANSI size is not enough
      {u"Ansi", 64, err::kSuccess, reg::kTypeSz, 12, Utf16Bytes(u"Gr\u00F6\u00DFe") + std::string(2, '\0')},
      {u"expand", 64, err::kSuccess, reg::kTypeExpandSz, 30,
       Utf16Bytes(u"%SystemRoot%\\x") + std::string(2, '\0')},  // not expanded
      {u"ATR", 64, err::kSuccess, reg::kTypeBinary, 4, std::string("\x3B\x8F\x80\x00", 4)},
      {u"ATR", 3, reg::kMoreData, reg::kTypeBinary, 4, ""},
      {u"Count", 4, err::kSuccess, reg::kTypeDword, 4, Dword(0x00000102)},
      {u"Multi", 64, err::kSuccess, reg::kTypeMultiSz, 10, Utf16Bytes(u"a") + std::string(2, '\0') +
                                                               Utf16Bytes(u"b") + std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    const std::u16string name = c.name;
    SCOPED_TRACE(std::string(name.begin(), name.end()) + " in " + std::to_string(c.capacity));
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    std::uint32_t type = 0, size = c.capacity;
    EXPECT_EQ(env().registry().QueryValueW(key.key(), name, type, buffer, size), c.error);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    if (c.error == err::kSuccess) {
      EXPECT_EQ(std::string(buffer, size), c.data);
    }
  }
  std::uint32_t type = 0, size = 0;
  // A null buffer with size 0 reports the UTF-16 size, 34, not the stored 17.
  EXPECT_EQ(env().registry().QueryValueW(key.key(), u"Module", type, nullptr, size), err::kSuccess);
  EXPECT_EQ(size, 34u);
  size = 64;
  char buffer[64];
  EXPECT_EQ(env().registry().QueryValueW(key.key(), u"Missing", type, buffer, size), err::kFileNotFound);
}

TEST_P(RegistryContract, EnumKeyWEnumeratesSortedWithoutCaseAndEndsWithNoMoreItems) {
  for (const char* name : {"TOVAK Chipkarte Vuvid", "Zeta", "alpha", "tovak chipkarte"}) env().AddKey(name);
  // Opened with only the enumerate right plus the 32-bit view, which must be enough for EnumKeyW.
  const Opened key(env().registry(), U(env().Base()), reg::kEnumerateSubKeys | reg::kWow64_32Key);
  ASSERT_EQ(key.error(), err::kSuccess);

  std::vector<std::u16string> names;
  std::u16string name;
  Error error = err::kSuccess;
  for (std::uint32_t i = 0; i < 10 && (error = env().registry().EnumKeyW(key.key(), i, 255, name)) == err::kSuccess;
       ++i) {
    names.push_back(name);
  }
  EXPECT_EQ(error, err::kNoMoreItems);
  // The shorter name, which matches the longer one's start without regard to case, sorts before
  // it; "Zeta" is still last.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"alpha", u"tovak chipkarte", u"TOVAK Chipkarte Vuvid", u"Zeta"}));

  struct Case {
    std::uint32_t index, capacity;
    Error error;
    const char16_t* name;
  };
  // A capacity of 21 is one short of the 22 needed and gives kMoreData. Any index at or past the
  // count, 4 or 100, gives kNoMoreItems.
  const Case cases[] = {
      {2, 22, err::kSuccess, u"TOVAK Chipkarte Vuvid"},  // 21 characters and the zero
      {2, 21, reg::kMoreData, nullptr},
      {0, 6, err::kSuccess, u"alpha"},
      {4, 255, err::kNoMoreItems, nullptr},
      {100, 255, err::kNoMoreItems, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " in " + std::to_string(c.capacity));
    std::u16string got = u"untouched";
    EXPECT_EQ(env().registry().EnumKeyW(key.key(), c.index, c.capacity, got), c.error);
    if (c.name != nullptr) {
      EXPECT_EQ(got, c.name);
    }
  }
}

TEST_P(RegistryContract, TheUtf16CallsOnAClosedKeyAnswerInvalidHandle) {
  env().AddKey("Sub");
  RegKey key = RegKey::None;
  // The handle comes from the UTF-16 open; once closed, the UTF-16 calls must refuse it just as
  // the ANSI ones do.
  ASSERT_EQ(env().registry().OpenLocalMachineKeyW(U(env().Base()), kRead32, key), err::kSuccess);
  EXPECT_EQ(env().registry().CloseKey(key), err::kSuccess);
  std::uint32_t type = 0, size = 4;
  char buffer[4];
  EXPECT_EQ(env().registry().QueryValueW(key, u"x", type, buffer, size), err::kInvalidHandle);
  std::u16string name;
  EXPECT_EQ(env().registry().EnumKeyW(key, 0, 64, name), err::kInvalidHandle);
}

// --- The two views -------------------------------------------------------------

constexpr std::uint32_t kRead64 = reg::kKeyRead | reg::kWow64_64Key;

// AddKey(true, …) puts a key in the 32-bit view and AddKey(false, …) in the 64-bit view. Each open
// is tried with both the ANSI and the UTF-16 call, and they must agree.
TEST_P(RegistryViewsContract, EachViewSeesItsOwnKeys) {
  env().AddKey(true, "Only32");
  env().AddKey(false, "Only64");
  const std::string base = env().Base();
  struct Case {
    std::string path;
    std::uint32_t access;
    Error expected;
  };
  const Case cases[] = {
      {base + "\\Only32", kRead32, err::kSuccess},
      {base + "\\Only32", kRead64, err::kFileNotFound},
      {base + "\\Only32", reg::kKeyRead, err::kFileNotFound},  // a 64-bit process reads the 64-bit view
      {base + "\\Only64", kRead64, err::kSuccess},
      {base + "\\Only64", reg::kQueryValue, err::kSuccess},
      {base + "\\Only64", reg::kQueryValue | reg::kWow64_32Key, err::kFileNotFound},
      {"SOFTWARE\\Wow6432Node\\" + base.substr(9) + "\\Only32", kRead64, err::kSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " with access " + std::to_string(c.access));
    RegKey key = RegKey::None;
    EXPECT_EQ(env().registry().OpenLocalMachineKey(c.path, c.access, key), c.expected);
    if (key != RegKey::None) {
      EXPECT_EQ(env().registry().CloseKey(key), err::kSuccess);
    }
    // Reset so a handle left from the ANSI open is not mistaken for one from the UTF-16 open.
    key = RegKey::None;
    EXPECT_EQ(env().registry().OpenLocalMachineKeyW(U(c.path), c.access, key), c.expected) << "UTF-16";
    if (key != RegKey::None) {
      EXPECT_EQ(env().registry().CloseKey(key), err::kSuccess);
    }
  }
}

// The same value name and different subkeys exist in each view. An access without a view flag must
// see the 64-bit side, like kRead64.
TEST_P(RegistryViewsContract, ValuesAndSubkeysDifferBetweenTheViews) {
  env().SetValue(true, "", "WtsTPSCAPIName", reg::kTypeSz, std::string("view32.dll\0", 11));
  env().SetValue(false, "", "WtsTPSCAPIName", reg::kTypeSz, std::string("view64.dll\0", 11));
  env().AddKey(true, "B32");
  env().AddKey(true, "A32");
  env().AddKey(false, "C64");
  struct Case {
    std::uint32_t access;
    std::string value;
    std::vector<std::u16string> subkeys;
  };
  // B32 is added before A32, yet the 32-bit listing must come back sorted.
  const Case cases[] = {
      {kRead32, "view32.dll", {u"A32", u"B32"}},
      {kRead64, "view64.dll", {u"C64"}},
      {reg::kQueryValue | reg::kEnumerateSubKeys, "view64.dll", {u"C64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    RegKey key = RegKey::None;
    ASSERT_EQ(env().registry().OpenLocalMachineKey(env().Base(), c.access, key), err::kSuccess);
    // Zeroed so std::string(buffer) stops at the data's terminator; the 11 stored bytes fit well
    // within 64.
    char buffer[64] = {};
    std::uint32_t type = 0, size = sizeof buffer;
    EXPECT_EQ(env().registry().QueryValue(key, "WtsTPSCAPIName", type, buffer, size), err::kSuccess);
    EXPECT_EQ(type, reg::kTypeSz);
    EXPECT_EQ(std::string(buffer), c.value);
    std::vector<std::u16string> names;
    std::u16string name;
    // Ends at the first answer that is not success, whatever it is; these checks do not require
    // kNoMoreItems.
    for (std::uint32_t i = 0; env().registry().EnumKeyW(key, i, 255, name) == err::kSuccess; ++i) names.push_back(name);
    EXPECT_EQ(names, c.subkeys);
    EXPECT_EQ(env().registry().CloseKey(key), err::kSuccess);
  }
}

}  // namespace

// Lets each suite exist in a build that instantiates no implementation for it without gtest
// reporting a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RegistryContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RegistryViewsContract);

}  // namespace contract
