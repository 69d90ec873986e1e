// The certificate reader, loaded by its full path as the installer loads it, checked
// against what OpenSSL shows for the same certificates (make_fixtures.py).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "fixtures.h"
#include "platform.h"

namespace asn1test {
namespace {

// Each test opens handles on the reader library, which is loaded once for the whole suite and
// closed after the last test.
class ReaderTest : public testing::Test {
 protected:
  // An ASSERT here only leaves this function, so SetUp checks `library_` again to stop each test
  // before it calls through `api_`.
  static void SetUpTestSuite() {
    std::string error;
    library_ = OpenLibrary(ASN1LIB_LIBRARY, error);
    ASSERT_NE(library_, nullptr) << error;
    BindReader(library_, api_);
  }
  static void TearDownTestSuite() {
    // A suite whose library never opened has nothing to close. Resetting to null keeps a later
    // suite from closing it twice.
    if (library_ != nullptr) CloseLibrary(library_);
    library_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(library_, nullptr);
    // The "person" certificate is the one most tests open, and it is loaded fresh for each test.
    person_ = LoadCase("person");
  }

  // A handle for the bytes, which must be accepted with `expected`.
  std::uint32_t Open(const std::vector<std::uint8_t>& der, std::uint32_t expected = 0) {
    // The handle starts at 0 so the check below notices a call that handed nothing out. Open is
    // also used with 260, because a certificate accepted with that remark must still get a handle.
    std::uint32_t handle = 0;
    EXPECT_EQ(api_.SetCertificate(&handle, der.data(), static_cast<std::uint32_t>(der.size()), 0), expected);
    EXPECT_NE(handle, 0u);
    return handle;
  }

  // Static so that one library and one set of bound functions serve every test in the suite.
  static void* library_;
  static ReaderApi api_;
  FixtureCase person_;
};

void* ReaderTest::library_ = nullptr;
ReaderApi ReaderTest::api_;

using TextGetter = std::uint32_t (*)(std::uint32_t, char*, std::uint32_t*);
using BytesGetter = std::uint32_t (*)(std::uint32_t, std::uint8_t*, std::uint32_t*);
using NumberGetter = std::uint32_t (*)(std::uint32_t, std::uint32_t*);

// The getters by export name, each called the same way a program calls it.
struct Getters {
  // The maps are keyed by export name so that the fixture expectations, which name exports, can
  // find the function to call. Each map holds one of the three call shapes.
  std::map<std::string, TextGetter> texts;
  std::map<std::string, BytesGetter> bytes;
  std::map<std::string, NumberGetter> numbers;
};

// Eight text getters, two byte getters and eight number getters make 18, the count checked once
// per case in EveryFieldMatchesOpenSsl.
Getters AllGetters(const ReaderApi& api) {
  Getters g;
  g.texts = {{"GetSubjectEmailAddress", api.GetSubjectEmailAddress}, {"GetSubjectGivenName", api.GetSubjectGivenName},
             {"GetSubjectSurName", api.GetSubjectSurName},           {"GetSubjectCommonName", api.GetSubjectCommonName},
             {"GetSubjectGender", api.GetSubjectGender},             {"GetIssuerCommonName", api.GetIssuerCommonName},
             {"GetInfoSerialNr", api.GetInfoSerialNr},               {"GetSubjectSerialNr", api.GetSubjectSerialNr}};
  g.bytes = {{"GetKeyModulus", api.GetKeyModulus}, {"GetKeyExponent", api.GetKeyExponent}};
  g.numbers = {{"GetKeyModulusLen", api.GetKeyModulusLen},       {"GetKeyExponentLen", api.GetKeyExponentLen},
               {"GetInfoNotAfterYear", api.GetInfoNotAfterYear}, {"GetInfoNotAfterMonth", api.GetInfoNotAfterMonth},
               {"GetInfoNotAfterDay", api.GetInfoNotAfterDay},   {"GetInfoNotAfterHour", api.GetInfoNotAfterHour},
               {"GetInfoNotAfterMinute", api.GetInfoNotAfterMinute},
               {"GetInfoNotAfterSecond", api.GetInfoNotAfterSecond}};
  return g;
}

TEST_F(ReaderTest, EveryExportIsFoundByItsPlainName) {
  for (const char* name : kReaderExports) {
    SCOPED_TRACE(name);
    EXPECT_NE(FindSymbol(library_, name), nullptr);
  }
  // These names must not resolve: other spellings of the exports, including underscore-prefixed
  // and stdcall-decorated forms.
  for (const char* name : {"DecodeCertificate", "_SetCertificate", "SetCertificate@16", "GetSubjectSerialNumber"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FindSymbol(library_, name), nullptr);
  }
}

// Each certificate of the package and each made by the fixture script: every getter
// gives what OpenSSL shows, with the documented code.
TEST_F(ReaderTest, EveryFieldMatchesOpenSsl) {
  const Getters getters = AllGetters(api_);
  const auto cases = LoadCases();
  // The message gives the reason for the minimum: three certificates from the package and five
  // made by the script.
  ASSERT_GE(cases.size(), 8u) << "the package's three certificates and five made ones";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case here must be accepted without a remark, which means result 0.
    const std::uint32_t handle = Open(c.der);
    // Collects the export names each case's expectations cover, for the completeness check after
    // the loop.
    std::set<std::string> seen;
    for (const auto& e : c.expected) {
      SCOPED_TRACE(e.exportName + " " + std::to_string(e.result) + " " + e.value);
      seen.insert(e.exportName);
      if (getters.texts.count(e.exportName)) {
        char text[512];
        // Filling the buffer with 'x' shows an untouched buffer or a missing terminator.
        std::memset(text, 'x', sizeof text);
        std::uint32_t size = sizeof text;
        EXPECT_EQ(getters.texts.at(e.exportName)(handle, text, &size), e.result);
        // Expected texts are stored as hex, so they are compared byte by byte, whatever their
        // encoding.
        const auto bytes = FromHex(e.value);
        const std::string expected(bytes.begin(), bytes.end());
        // With 0 or 260 the text is delivered, and the size comes back as its length without the
        // zero. "CSM012345678", for example, gives 12. Any other result must leave an empty text
        // and size 0.
        if (e.result == 0 || e.result == 260) {
          EXPECT_EQ(size, expected.size());
          EXPECT_EQ(std::string(text), expected);
        } else {
          EXPECT_EQ(size, 0u);
          EXPECT_EQ(text[0], '\0');
        }
      } else if (getters.bytes.count(e.exportName)) {
        std::uint8_t bytes[1024];
        std::uint32_t size = sizeof bytes;
        EXPECT_EQ(getters.bytes.at(e.exportName)(handle, bytes, &size), e.result);
        // Key bytes are compared only on success. A failing call must report size 0.
        if (e.result == 0) EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + size), FromHex(e.value));
        else EXPECT_EQ(size, 0u);
      } else if (getters.numbers.count(e.exportName)) {
        // A value of 12345 that no getter would normally give, so a failing getter is seen to
        // reset the output to 0.
        std::uint32_t value = 12345;
        EXPECT_EQ(getters.numbers.at(e.exportName)(handle, &value), e.result);
        EXPECT_EQ(value, e.result == 0 ? std::stoul(e.value) : 0u);
      } else {
        ADD_FAILURE() << "unknown export in the expectations";
      }
    }
    // All 18 getters must have been named by this case's expectations.
    EXPECT_EQ(seen.size(), 18u) << "every getter is checked";
    EXPECT_EQ(api_.freeCertMemory(handle), 0u);
  }
}

TEST_F(ReaderTest, ArgumentsAndHandlesAreCheckedBeforeAnythingIsRead) {
  // This handle stays open through every row, so the read at the end shows that bad calls
  // elsewhere did not disturb it.
  const std::uint32_t handle = Open(person_.der);
  // This handle is freed before any row runs, so rows can pass a stale handle.
  const std::uint32_t freed = Open(person_.der);
  ASSERT_EQ(api_.freeCertMemory(freed), 0u);
  char text[64];
  std::uint8_t bytes[600];
  std::uint32_t size = sizeof text;
  std::uint32_t value = 0;
  const std::vector<std::uint8_t> garbage = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02};
  const std::vector<std::uint8_t> notACertificate = {0x30, 0x03, 0x02, 0x01, 0x05};  // SEQUENCE { INTEGER 5 }
  const std::vector<std::uint8_t> indefinite = {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00};
  // `cut` lacks only the last byte, and `half` keeps the first half.
  auto cut = person_.der;
  cut.resize(cut.size() - 1);
  auto half = person_.der;
  half.resize(half.size() / 2);
  std::uint32_t h = 77;
  // Each call resets `h` to 77, so a refused call is seen to write 0. The check after the loop
  // looks at what the last SetCertificate row left.
  auto set = [&](const std::uint8_t* der, std::size_t length, std::uint32_t flags) {
    h = 77;
    return api_.SetCertificate(&h, der, static_cast<std::uint32_t>(length), flags);
  };
  const auto& d = person_.der;

  struct Row {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint32_t expected;
    bool emptiesText = false;  // a text getter that got a usable buffer leaves the empty text, size 0
  };
  // The expected codes are 1001 for a missing pointer, a zero length or a nonzero flag; 1004 for
  // bytes that are not one complete certificate; and 1005 for handle 0, a handle never handed out,
  // or a freed one.
  const Row rows[] = {
      {"no handle address", [&] { return api_.SetCertificate(nullptr, d.data(), static_cast<std::uint32_t>(d.size()), 0); }, 1001},
      {"no bytes", [&] { return set(nullptr, d.size(), 0); }, 1001},
      {"length 0", [&] { return set(d.data(), 0, 0); }, 1001},
      {"flags 1", [&] { return set(d.data(), d.size(), 1); }, 1001},
      {"flags high bit", [&] { return set(d.data(), d.size(), 0x80000000u); }, 1001},
      {"garbage", [&] { return set(garbage.data(), garbage.size(), 0); }, 1004},
      {"a SEQUENCE that is no certificate", [&] { return set(notACertificate.data(), notACertificate.size(), 0); }, 1004},
      {"indefinite length", [&] { return set(indefinite.data(), indefinite.size(), 0); }, 1004},
      {"one byte short", [&] { return set(cut.data(), cut.size(), 0); }, 1004},
      {"half of it", [&] { return set(half.data(), half.size(), 0); }, 1004},
      {"one byte", [&] { return set(d.data(), 1, 0); }, 1004},
      {"text: no buffer", [&] { return api_.GetSubjectCommonName(handle, nullptr, &size); }, 1001},
      {"text: no size", [&] { return api_.GetSubjectCommonName(handle, text, nullptr); }, 1001},
      {"bytes: no buffer", [&] { return api_.GetKeyModulus(handle, nullptr, &size); }, 1001},
      {"bytes: no size", [&] { return api_.GetKeyExponent(handle, bytes, nullptr); }, 1001},
      {"length: no address", [&] { return api_.GetKeyModulusLen(handle, nullptr); }, 1001},
      {"date: no address", [&] { return api_.GetInfoNotAfterYear(handle, nullptr); }, 1001},
      {"free: handle 0", [&] { return api_.freeCertMemory(0); }, 1005},
      {"free: never handed out", [&] { return api_.freeCertMemory(0xFFFFFF00u); }, 1005},
      {"free: freed", [&] { return api_.freeCertMemory(freed); }, 1005},
      {"text: freed", [&] { size = sizeof text; return api_.GetIssuerCommonName(freed, text, &size); }, 1005, true},
      {"text: handle 0", [&] { size = sizeof text; return api_.GetInfoSerialNr(0, text, &size); }, 1005, true},
      {"bytes: freed", [&] { size = sizeof bytes; return api_.GetKeyModulus(freed, bytes, &size); }, 1005},
      {"length: freed", [&] { return api_.GetKeyExponentLen(freed, &value); }, 1005},
      {"date: freed", [&] { return api_.GetInfoNotAfterSecond(freed, &value); }, 1005},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The marker is reset before each row so that the empty-text check sees this row's own write.
    text[0] = 'x';
    EXPECT_EQ(row.call(), row.expected);
    if (row.emptiesText) {
      EXPECT_EQ(text[0], '\0') << "the buffer holds the empty text";
      EXPECT_EQ(size, 0u);
    }
  }
  EXPECT_EQ(h, 0u) << "a refused certificate hands out no handle";
  // The handle still reads after all that.
  size = sizeof text;
  // The serial number stays readable on the untouched handle after all the refused calls.
  EXPECT_EQ(api_.GetSubjectSerialNr(handle, text, &size), 0u);
  EXPECT_STREQ(text, "CSM012345678");
  EXPECT_EQ(api_.freeCertMemory(handle), 0u);
}

TEST_F(ReaderTest, BytesAfterTheCertificateAreIgnoredWithARemark) {
  for (std::size_t extra : {1u, 2u, 100u}) {
    SCOPED_TRACE(extra);
    auto der = person_.der;
    // Bytes are appended after the complete certificate. The open must then answer 260 and still
    // hand out a working handle.
    der.insert(der.end(), extra, 0x30);
    const std::uint32_t handle = Open(der, 260);
    char text[64];
    std::uint32_t size = sizeof text;
    // Reading from a handle opened with the remark answers plain 0.
    EXPECT_EQ(api_.GetInfoSerialNr(handle, text, &size), 0u);
    EXPECT_STREQ(text, "F1020304A5");
    EXPECT_EQ(api_.freeCertMemory(handle), 0u);
  }
}

// Sizes around the needed one, for a text ("CSM012345678": 12 bytes and a zero) and
// for the key bytes (256). Byte 0x55 marks what must stay untouched.
TEST_F(ReaderTest, BufferSizesAroundTheNeededOne) {
  // A single handle serves all the size rows.
  const std::uint32_t handle = Open(person_.der);
  struct Row {
    std::uint32_t size;
    std::uint32_t result;
    std::uint32_t sizeAfter;
    std::string text;
  };
  // Too small a buffer (0, 1 or 12 bytes) gives 1002 and the size needed with the zero, which is
  // 13. A buffer that fits (13 or 14 bytes) gives 0 and the length without the zero, which is 12.
  for (const Row& row : {Row{0, 1002, 13, ""}, Row{1, 1002, 13, ""}, Row{12, 1002, 13, ""},
                         Row{13, 0, 12, "CSM012345678"}, Row{14, 0, 12, "CSM012345678"}}) {
    SCOPED_TRACE(row.size);
    char text[20];
    std::memset(text, 0x55, sizeof text);
    std::uint32_t size = row.size;
    EXPECT_EQ(api_.GetSubjectSerialNr(handle, text, &size), row.result);
    EXPECT_EQ(size, row.sizeAfter);
    // A refused buffer with room gets the empty text. A buffer of size 0 must not be touched at
    // all.
    if (row.size > 0) EXPECT_EQ(std::string(text), row.text);
    else EXPECT_EQ(text[0], 0x55) << "a buffer of size 0 is not written";
    // The byte just past the given size, `text[13]` for the row with size 13, must keep its 0x55
    // marker.
    EXPECT_EQ(text[row.size], 0x55) << "nothing is written past the buffer";
  }
  // Key bytes have no terminator, so the size needed and the size delivered are both 256.
  for (const Row& row : {Row{0, 1002, 256, ""}, Row{255, 1002, 256, ""}, Row{256, 0, 256, ""}}) {
    SCOPED_TRACE(row.size);
    std::uint8_t bytes[300];
    std::memset(bytes, 0x55, sizeof bytes);
    std::uint32_t size = row.size;
    EXPECT_EQ(api_.GetKeyModulus(handle, bytes, &size), row.result);
    EXPECT_EQ(size, row.sizeAfter);
    // The byte just past the given size must keep its 0x55 marker.
    EXPECT_EQ(bytes[row.size], 0x55);
    if (row.result == 1002) EXPECT_EQ(bytes[0], 0x55) << "a refused buffer stays as it was";
    else EXPECT_EQ(bytes[0] & 0x80, 0x80) << "a 2048-bit modulus starts with its top bit";
  }
  EXPECT_EQ(api_.freeCertMemory(handle), 0u);
}

TEST_F(ReaderTest, HandlesAreIndependent) {
  // The "rsa4096" case has a modulus of a different length from person's, so the two handles can
  // be told apart.
  const auto other = LoadCase("rsa4096");
  const std::uint32_t a = Open(person_.der);
  const std::uint32_t b = Open(other.der);
  // `c` opens the same bytes as `a`, yet it must get a handle of its own.
  const std::uint32_t c = Open(person_.der);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(api_.freeCertMemory(a), 0u);
  std::uint32_t length = 0;
  EXPECT_EQ(api_.GetKeyModulusLen(b, &length), 0u);
  // A 512-byte modulus (4096 bits) belongs to `b`. The 256 bytes of `c` are person's 2048-bit key,
  // which is still readable after `a` was freed.
  EXPECT_EQ(length, 512u);
  EXPECT_EQ(api_.GetKeyModulusLen(c, &length), 0u);
  EXPECT_EQ(length, 256u);
  // The freed handle answers 1005, while its twin `c` keeps working.
  EXPECT_EQ(api_.GetKeyModulusLen(a, &length), 1005u);
  EXPECT_EQ(api_.freeCertMemory(b), 0u);
  EXPECT_EQ(api_.freeCertMemory(c), 0u);
}

// Threads opening, reading and freeing their own handles at once: each reads its
// own certificate's values and no handle is handed out twice.
TEST_F(ReaderTest, ConcurrentCallersKeepTheirOwnHandles) {
  // Odd threads use person and even threads use outside1252, each 200 times. Their serial numbers
  // differ, so a handle that reads another thread's certificate is caught.
  const auto other = LoadCase("outside1252");
  // Failures are counted in an atomic and checked once, after all threads have joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const auto& der = t % 2 ? person_.der : other.der;
      const char* expected = t % 2 ? "CSM012345678" : "PN-4711";
      for (int i = 0; i < 200; ++i) {
        std::uint32_t handle = 0;
        if (api_.SetCertificate(&handle, der.data(), static_cast<std::uint32_t>(der.size()), 0) != 0) ++failures;
        char text[64];
        std::uint32_t size = sizeof text;
        // The string compare catches a handle that answers with the wrong certificate's values.
        if (api_.GetSubjectSerialNr(handle, text, &size) != 0 || std::strcmp(text, expected) != 0) ++failures;
        if (api_.freeCertMemory(handle) != 0) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// The platform decoder meets damaged certificates: every shortened copy is refused,
// and a copy with any one byte changed is refused or read within the rules (the
// Windows build has no fuzz target of its own; this runs under Wine too).
TEST_F(ReaderTest, DamagedCertificatesAreRefusedOrReadWithinTheRules) {
  const Getters getters = AllGetters(api_);
  const auto& der = person_.der;
  // Every proper prefix, from 1 byte to one short of the whole, must be refused with 1004, and the
  // handle must be reset from 77 to 0.
  for (std::size_t length = 1; length < der.size(); ++length) {
    std::uint32_t handle = 77;
    const std::vector<std::uint8_t> shortened(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_EQ(api_.SetCertificate(&handle, shortened.data(), static_cast<std::uint32_t>(length), 0), 1004u) << length;
    ASSERT_EQ(handle, 0u);
  }
  int accepted = 0;
  for (std::size_t i = 0; i < der.size(); ++i) {
    // Each byte is changed twice, once by flipping its lowest bit and once by inverting all its
    // bits, giving two copies per byte.
    for (std::uint8_t mask : {std::uint8_t(0x01), std::uint8_t(0xFF)}) {
      SCOPED_TRACE("byte " + std::to_string(i) + " ^ " + std::to_string(mask));
      auto changed = der;
      changed[i] = static_cast<std::uint8_t>(changed[i] ^ mask);
      std::uint32_t handle = 77;
      const std::uint32_t result =
          api_.SetCertificate(&handle, changed.data(), static_cast<std::uint32_t>(changed.size()), 0);
      // A refused copy must hand out no handle.
      if (result == 1004) {
        ASSERT_EQ(handle, 0u);
        continue;
      }
      // Any result other than refusal must be acceptance, either plain or with the 260 remark.
      ASSERT_TRUE(result == 0 || result == 260) << result;
      ASSERT_NE(handle, 0u);
      ++accepted;
      for (const auto& [name, get] : getters.texts) {
        char text[8];
        std::memset(text, 0x55, sizeof text);
        // Only 7 of the 8 bytes are offered, so `text[7]` shows any write past the buffer.
        std::uint32_t size = sizeof text - 1;
        const std::uint32_t r = get(handle, text, &size);
        EXPECT_EQ(text[7], 0x55) << name;
        // Delivered text must be as long as the reported size. A 1002 must ask for more than the 7
        // bytes offered, and any other result must be 1003.
        if (r == 0 || r == 260) EXPECT_EQ(std::strlen(text), size) << name;
        else if (r == 1002) EXPECT_GT(size, 7u) << name;
        else EXPECT_EQ(r, 1003u) << name;
      }
      for (const auto& [name, get] : getters.bytes) {
        std::uint8_t bytes[600];
        std::uint32_t size = sizeof bytes;
        const std::uint32_t r = get(handle, bytes, &size);
        // Byte and number getters on an accepted copy may only succeed or answer 1003.
        EXPECT_TRUE(r == 0 || r == 1003) << name << " " << r;
      }
      for (const auto& [name, get] : getters.numbers) {
        std::uint32_t value = 0;
        const std::uint32_t r = get(handle, &value);
        EXPECT_TRUE(r == 0 || r == 1003) << name << " " << r;
      }
      EXPECT_EQ(api_.freeCertMemory(handle), 0u);
    }
  }
  // Most single changes inside the signature or the key still decode.
  EXPECT_GT(accepted, 0);
}

TEST(ReaderVariantTest, LacksExactlyGetSubjectSerialNr) {
  std::string error;
  // The variant library is opened on its own, apart from the suite's library.
  void* variant = OpenLibrary(ASN1LIB_VARIANT_LIBRARY, error);
  ASSERT_NE(variant, nullptr) << error;
  for (const char* name : kReaderExports) {
    SCOPED_TRACE(name);
    // Of all the reader exports, only GetSubjectSerialNr must be absent from the variant.
    if (std::string(name) == "GetSubjectSerialNr") EXPECT_EQ(FindSymbol(variant, name), nullptr);
    else EXPECT_NE(FindSymbol(variant, name), nullptr);
  }
  // Otherwise it is the reader.
  ReaderApi api;
  BindReader(variant, api);
  const auto person = LoadCase("person");
  std::uint32_t handle = 0;
  ASSERT_EQ(api.SetCertificate(&handle, person.der.data(), static_cast<std::uint32_t>(person.der.size()), 0), 0u);
  char text[64];
  std::uint32_t size = sizeof text;
  // The serial number is read through GetInfoSerialNr instead, which gives the same value as the
  // main library's.
  EXPECT_EQ(api.GetInfoSerialNr(handle, text, &size), 0u);
  EXPECT_STREQ(text, "F1020304A5");
  EXPECT_EQ(api.freeCertMemory(handle), 0u);
  CloseLibrary(variant);
}

}  // namespace
}  // namespace asn1test
