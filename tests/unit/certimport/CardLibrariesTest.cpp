// The card library bindings against fake libraries: what is loaded from where,
// every line of a failed load, and the chain of the ASN.1 reader's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CardLibraries.h"
#include "CertificateStore.h"
#include "ConfigDb.h"
#include "FakeMachine.h"

namespace {

using testsupport::FakeMachine;
using testsupport::TraceLine;
using ModOp = testsupport::FakeModules::Op;
namespace err = platform::err;

// Category used by Has(). Failures() ignores the category and filters only by level 2.
constexpr char kCategory[] = "WeXo.Cert.Export";
// Registry key whose ProgKey value names the card component's directory. Machine sets it only when
// a directory is passed.
constexpr char kProductKey[] = "SOFTWARE\\TOVAK WeXo Compact";
constexpr char kDir[] = "C:\\Programme\\Karte\\";
constexpr char kAsn1Path[] = "C:\\Programme\\Karte\\TRUVKAAsn1N003.dll";
// The two libraries are expected exactly at these full paths inside kDir.
constexpr char kBasePath[] = "C:\\Programme\\Karte\\TRUVKAbase002.dll";

// What the fake ASN.1 reader answers, and what it was asked.
struct Reader {
  std::uint32_t setCode = 0;
  std::uint32_t issuerCode = 0, serialCode = 0, userIdCode = 0;
  std::string issuer = "Test Issuing CA", serial = "0A1B2C", userId = "USER4711";
  // When set, GetInfoSerialNr fills all *size bytes with 'A' and writes no zero.
  bool unterminatedSerial = false;  // fills the whole buffer without a zero
  int setCalls = 0, textCalls = 0;
  std::vector<std::uint32_t> freed;
  // flags starts at 99, so a 0 passed by the binding is visible.
  std::uint32_t length = 0, flags = 99;
};
Reader reader;

// SetCertificate hands out this handle. Fill answers 1005 for any other handle.
constexpr std::uint32_t kHandle = 0x51;

// Writes kHandle even when returning a failure code. That is why "SetCertificate fails" still
// expects kHandle to be freed.
std::uint32_t SetCertificate(std::uint32_t* handle, const std::uint8_t*, std::uint32_t length, std::uint32_t flags) {
  ++reader.setCalls;
  reader.length = length;
  reader.flags = flags;
  *handle = kHandle;
  return reader.setCode;
}
// Accepts only kHandle and a size of exactly 512, otherwise it answers 1005. On success it copies
// the value with its terminator and answers the configured code.
std::uint32_t Fill(const std::string& value, std::uint32_t code, std::uint32_t handle, char* text, std::uint32_t* size) {
  ++reader.textCalls;
  if (handle != kHandle || *size != 512) return 1005;
  std::memcpy(text, value.c_str(), value.size() + 1);
  return code;
}
std::uint32_t GetIssuerCommonName(std::uint32_t h, char* t, std::uint32_t* s) {
  return Fill(reader.issuer, reader.issuerCode, h, t, s);
}
std::uint32_t GetInfoSerialNr(std::uint32_t h, char* t, std::uint32_t* s) {
  if (reader.unterminatedSerial) {
    ++reader.textCalls;
    std::memset(t, 'A', *s);
    return 0;
  }
  return Fill(reader.serial, reader.serialCode, h, t, s);
}
std::uint32_t GetSubjectSerialNr(std::uint32_t h, char* t, std::uint32_t* s) {
  return Fill(reader.userId, reader.userIdCode, h, t, s);
}
// Records each freed handle, so the tests can check whether freeCertMemory ran and with which
// handle.
std::uint32_t FreeCertMemory(std::uint32_t handle) {
  reader.freed.push_back(handle);
  return 0;
}
// Every export the tests do not expect to be called points here, so a stray call fails the test.
std::uint32_t NotCalled() {
  ADD_FAILURE() << "an export this program never calls was called";
  return 50;
}

// 20 ASN.1 exports and 6 base exports, which is why a full load expects 26 GetProcAddress calls.
const std::vector<std::string> kAsn1Names = {
    "SetCertificate",      "freeCertMemory",      "GetKeyModulusLen",     "GetSubjectEmailAddress",
    "GetSubjectGivenName", "GetSubjectSurName",   "GetSubjectCommonName", "GetSubjectGender",
    "GetKeyModulus",       "GetKeyExponentLen",   "GetKeyExponent",       "GetIssuerCommonName",
    "GetInfoSerialNr",     "GetSubjectSerialNr",  "GetInfoNotAfterYear",  "GetInfoNotAfterMonth",
    "GetInfoNotAfterDay",  "GetInfoNotAfterHour", "GetInfoNotAfterMinute", "GetInfoNotAfterSecond",
};
const std::vector<std::string> kBaseNames = {
    "TRUVKAbase_IsChipcardInserted", "TRUVKAbase_ReadCertificates", "TRUVKAbase_Universal",
    "TRUVKAbase_GetErrorText",       "TRUVKAbase_GetApplication",   "TRUVKAbase_CryptOnCard",
};

// Only the five exports the tests use get real fakes. Erasing `without` removes one export, so the
// binding's GetProcAddress fails for it.
std::map<std::string, void*> Asn1Exports(const std::string& without = "") {
  std::map<std::string, void*> exports;
  for (const auto& name : kAsn1Names) exports[name] = reinterpret_cast<void*>(&NotCalled);
  exports["SetCertificate"] = reinterpret_cast<void*>(&SetCertificate);
  exports["freeCertMemory"] = reinterpret_cast<void*>(&FreeCertMemory);
  exports["GetIssuerCommonName"] = reinterpret_cast<void*>(&GetIssuerCommonName);
  exports["GetInfoSerialNr"] = reinterpret_cast<void*>(&GetInfoSerialNr);
  exports["GetSubjectSerialNr"] = reinterpret_cast<void*>(&GetSubjectSerialNr);
  exports.erase(without);
  return exports;
}
// All base exports point at NotCalled; no test here calls into the base library.
std::map<std::string, void*> BaseExports(const std::string& without = "") {
  std::map<std::string, void*> exports;
  for (const auto& name : kBaseNames) exports[name] = reinterpret_cast<void*>(&NotCalled);
  exports.erase(without);
  return exports;
}

// A fake machine, with the card base component registered at `dir` when asked;
// each test row gets its own, and the process-wide states start afresh.
struct Machine : FakeMachine {
  // The executable lives in C:\Download, which the configuration service falls back to when no
  // usable directory is registered (see NothingIsLoadedBesideTheProgram).
  explicit Machine(const char* dir = nullptr) {
    configdb::ResetForTests();
    cardlibraries::ResetForTests();
    reader = Reader{};
    modules.executablePath = "C:\\Download\\CertificateInstaller.exe";
    files.AddDirectory("C:\\Download");
    if (dir != nullptr) {
      registry.SetString(kProductKey, "ProgKey", dir);
      files.AddDirectory(dir);
    }
  }
  // Resets again on destruction, so libraries bound by one row or test cannot carry over to the
  // next.
  ~Machine() {
    configdb::ResetForTests();
    cardlibraries::ResetForTests();
  }
  void Install(const std::string& asn1Without = "", const std::string& baseWithout = "") {
    modules.AddLibrary(kAsn1Path, Asn1Exports(asn1Without));
    modules.AddLibrary(kBasePath, BaseExports(baseWithout));
  }

  // Every load, in order: the full paths given to LoadLibrary and LoadLibraryW.
  std::vector<std::string> Loads() const {
    std::vector<std::string> out;
    for (const auto& call : modules.faults.calls) {
      // Both load calls are counted: LoadLibrary for the ASN.1 library and LoadLibraryW for the
      // base library, as the fault cases show.
      if (call.op == ModOp::LoadLibrary || call.op == ModOp::LoadLibraryW) out.push_back(call.detail);
    }
    return out;
  }
  // The level-2 lines, in order.
  std::vector<std::string> Failures() const {
    std::vector<std::string> out;
    for (const TraceLine& line : trace.lines()) {
      if (line.level == 2) out.push_back(line.text);
    }
    return out;
  }
  bool Has(int level, const std::string& text) const {
    const auto all = trace.lines();
    return std::find(all.begin(), all.end(), TraceLine{level, kCategory, text}) != all.end();
  }
};

// The closing lines of a failed InitializeDlls, one per library.
const std::vector<std::string> kNotLoaded = {"ASN1-Dll konnte nicht geladen werden!",
                                             "Base-Dll konnte nicht geladen werden!"};

TEST(CardLibraries, LoadBothLibrariesFromTheRegisteredDirectoryOnce) {
  Machine m(kDir);
  m.Install();
  EXPECT_EQ(InitializeDlls(), 0);
  EXPECT_EQ(m.Loads(), (std::vector<std::string>{kAsn1Path, kBasePath}));
  EXPECT_EQ(m.Failures(), std::vector<std::string>{});
  EXPECT_TRUE(m.Has(8, std::string("LoadASN1DLL, dll=<") + kAsn1Path + ">"));
  // The trace shows the fake module handle 0x1 returned for the ASN.1 library.
  EXPECT_TRUE(m.Has(8, std::string("LoadASN1DLL, LoadLibrary <") + kAsn1Path + "> returned Handle 0x1"));
  EXPECT_EQ(m.modules.faults.Count(ModOp::GetProcAddress), 26u);

  m.trace.Clear();
  // Once both libraries and their exports are bound, a second call neither loads nor resolves
  // anything again.
  EXPECT_EQ(InitializeDlls(), 0);
  EXPECT_EQ(m.Loads().size(), 2u) << "ready: nothing is loaded again";
  EXPECT_EQ(m.modules.faults.Count(ModOp::GetProcAddress), 26u);
}

TEST(CardLibraries, FailedLoadsTraceTheirLinesAndAreTriedAgain) {
  // The two libraries format LastError differently: "0x7E" for the ASN.1 library and
  // "<0x0000007e>!" for the base library.
  const std::string asn1Refused = std::string("LoadASN1DLL, LoadLibrary <") + kAsn1Path + "> returned NULL, LastError:";
  const std::string baseRefused = std::string("Fehler beim Laden von <") + kBasePath + ">, LastError: ";
  struct Case {
    const char* name;
    const char* dir;
    bool asn1, base;
    ModOp faultOp;
    platform::Error fault;
    int result;
    std::vector<std::string> lines;
    std::vector<std::string> loads;
  } cases[] = {
      {"component not installed", nullptr, false, false, ModOp::LoadLibrary, 0, 1, kNotLoaded, {}},
      {"directory registered, no libraries", kDir, false, false, ModOp::LoadLibrary, 0, 1,
       {asn1Refused + "0x7E", kNotLoaded[0], kNotLoaded[1]}, {kAsn1Path}},
      {"ASN.1 library refused", kDir, true, true, ModOp::LoadLibrary, err::kAccessDenied, 1,
       {asn1Refused + "0x5", kNotLoaded[0], kNotLoaded[1]}, {kAsn1Path}},
      {"base library missing", kDir, true, false, ModOp::LoadLibraryW, 0, -1,
       {baseRefused + "<0x0000007e>!", kNotLoaded[1]}, {kAsn1Path, kBasePath}},
      {"base library refused", kDir, true, true, ModOp::LoadLibraryW, err::kAccessDenied, -1,
       {baseRefused + "<0x00000005>!", kNotLoaded[1]}, {kAsn1Path, kBasePath}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(c.dir);
    if (c.asn1) m.modules.AddLibrary(kAsn1Path, Asn1Exports());
    if (c.base) m.modules.AddLibrary(kBasePath, BaseExports());
    // Fail's arguments here are the load operation, the error and the count 2.
    if (c.fault != 0) m.modules.faults.Fail(c.faultOp, c.fault, 2);

    // An ASN.1 failure returns 1 and the base library is not loaded at all. A base failure returns
    // -1 and traces only the base closing line.
    EXPECT_EQ(InitializeDlls(), c.result);
    EXPECT_EQ(m.Failures(), c.lines);
    EXPECT_EQ(m.Loads(), c.loads);
    // Not ready: the next call goes the same way again.
    m.trace.Clear();
    EXPECT_EQ(InitializeDlls(), c.result);
    EXPECT_EQ(m.Failures(), c.lines);
    // A failed call leaves nothing ready, so the second call loads again every library the first
    // one loaded, including an ASN.1 library that had loaded fine.
    EXPECT_EQ(m.Loads().size(), 2 * c.loads.size());
  }
}

TEST(CardLibraries, EveryMissingAsn1ExportHasItsLineAndTheOthersAreStillResolved) {
  for (const std::string& missing : kAsn1Names) {
    SCOPED_TRACE(missing);
    Machine m(kDir);
    m.Install(missing);
    EXPECT_EQ(InitializeDlls(), 0) << "a missing ASN.1 export does not stop the load";
    // The trace names GetSubjectGender as "SubjectGender". Every other export appears under its
    // own name.
    const std::string shown = missing == "GetSubjectGender" ? "SubjectGender" : missing;
    EXPECT_EQ(m.Failures(),
              std::vector<std::string>{"LoadASN1DLL: GetProcAddress(" + shown + ") returned NULL, LastError:0x7F"});
    // All 26 lookups still run when one ASN.1 export is missing.
    EXPECT_EQ(m.modules.faults.Count(ModOp::GetProcAddress), 26u);
  }
}

TEST(CardLibraries, MissingBaseExportsAreEachTracedAndFailTheLoad) {
  Machine m(kDir);
  m.Install("", "TRUVKAbase_Universal");
  // One export is absent (error 0x7F) and another fails with error 6, so both lines appear before
  // the load is given up with -2.
  m.modules.faults.Fail(ModOp::GetProcAddress, "TRUVKAbase_CryptOnCard", err::kInvalidHandle, 1);
  EXPECT_EQ(InitializeDlls(), -2);
  EXPECT_EQ(m.Failures(), (std::vector<std::string>{
                              "Fehler beim Laden von dll-ptr <TRUVKAbase_Universal>, LastError: <0x0000007f>!",
                              "Fehler beim Laden von dll-ptr <TRUVKAbase_CryptOnCard>, LastError: <0x00000006>!",
                              "Base-Dll konnte nicht geladen werden!"}));
  // A loaded base library counts as loaded: the next call reloads only the ASN.1
  // library and is then ready.
  m.trace.Clear();
  EXPECT_EQ(InitializeDlls(), 0);
  EXPECT_EQ(m.Failures(), std::vector<std::string>{});
  // After -2 the base library stays loaded. The retry loads only the ASN.1 library and returns 0.
  EXPECT_EQ(m.Loads(), (std::vector<std::string>{kAsn1Path, kBasePath, kAsn1Path}));
}

// Without a registered, existing program directory the configuration service
// answers the program's own directory: a download folder, where anyone may have
// put a DLL of that name. Nothing is loaded from there.
TEST(CardLibraries, NothingIsLoadedBesideTheProgram) {
  struct Case {
    const char* name;
    bool registered;
  } cases[] = {{"component not registered", false}, {"registered directory missing", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    if (c.registered) m.registry.SetString(kProductKey, "ProgKey", "C:\\Gone\\");
    // DLLs planted beside the executable must be ignored: InitializeDlls returns 1 and nothing is
    // loaded.
    m.modules.AddLibrary("C:\\Download\\TRUVKAAsn1N003.dll", Asn1Exports());
    m.modules.AddLibrary("C:\\Download\\TRUVKAbase002.dll", BaseExports());
    EXPECT_EQ(InitializeDlls(), 1);
    EXPECT_EQ(m.Failures(), kNotLoaded);
    EXPECT_EQ(m.Loads(), std::vector<std::string>{});
  }
}

TEST(CardLibraries, PathsThatAreNotFullOrTooLongAreNotLoaded) {
  // The directory is 244 characters; adding "TRUVKAAsn1N003.dll" (18) gives 262, over the 259
  // limit. The path is refused before any load is tried.
  const std::string longDir = "C:\\" + std::string(240, 'd') + "\\";
  Machine m(longDir.c_str());
  m.modules.AddLibrary(longDir + "TRUVKAAsn1N003.dll", Asn1Exports());
  EXPECT_EQ(InitializeDlls(), 1);
  EXPECT_EQ(m.Failures(), (std::vector<std::string>{
                              "LoadASN1DLL, Pfad <" + longDir +
                                  "TRUVKAAsn1N003.dll> ist l\xE4nger als 259 Zeichen, die Dll wird nicht geladen!",
                              kNotLoaded[0], kNotLoaded[1]}));
  EXPECT_EQ(m.Loads(), std::vector<std::string>{}) << "never a cut path";
}

// The chain of GetIssuerAndSerial: each read runs only while the code says the
// handle is usable (0 or 260); freeCertMemory runs whatever the code.
TEST(CardLibraries, IssuerAndSerialChain) {
  struct Case {
    const char* name;
    bool installed;
    std::string asn1Without;
    std::uint32_t setCode, issuerCode, serialCode, userIdCode;
    int result;
    const char* issuer;
    const char* serial;
    const char* userId;
    // Each trace line shows the running code after that step. Once a step fails, its code is
    // repeated for all later lines, and the last code is the result. For example, a serial failure
    // gives 0, 0, 0x3EB, 0x3EB, 0x3EB, no user-ID read, and 1003.
    std::vector<unsigned> codesTraced;  // SetCertificate, the three reads, free
    int textCalls;
    std::vector<std::uint32_t> freed;
  } cases[] = {
      {"all read", true, "", 0, 0, 0, 0, 0, "Test Issuing CA", "0A1B2C", "USER4711", {0, 0, 0, 0, 0}, 3, {kHandle}},
      {"260 counts as usable", true, "", 260, 260, 0, 260, 260, "Test Issuing CA", "0A1B2C", "USER4711",
       {0x104, 0x104, 0, 0x104, 0x104}, 3, {kHandle}},
      {"SetCertificate fails", true, "", 1004, 0, 0, 0, 1004, "", "", "", {0x3EC, 0x3EC, 0x3EC, 0x3EC, 0x3EC}, 0,
       {kHandle}},
      {"serial read fails", true, "", 0, 0, 1003, 0, 1003, "Test Issuing CA", "0A1B2C", "",
       {0, 0, 0x3EB, 0x3EB, 0x3EB}, 2, {kHandle}},
      {"no GetSubjectSerialNr", true, "GetSubjectSerialNr", 0, 0, 0, 0, 0, "Test Issuing CA", "0A1B2C", "",
       {0, 0, 0, 0, 0}, 2, {kHandle}},
      {"no SetCertificate", true, "SetCertificate", 0, 0, 0, 0, 13, "", "", "", {0xD, 0xD, 0xD, 0xD, 0xD}, 0, {0}},
      {"no freeCertMemory", true, "freeCertMemory", 0, 0, 0, 0, 0, "Test Issuing CA", "0A1B2C", "USER4711",
       {0, 0, 0, 0, 0}, 3, {}},
      {"no library", false, "", 0, 0, 0, 0, 13, "", "", "", {0xD, 0xD, 0xD, 0xD, 0xD}, 0, {}},
  };
  const char* const lines[] = {"GetIssuerAndSerial, pSetCertificate liefert 0x%X",
                               "GetIssuerAndSerial, pGetIssuerCommonName liefert 0x%X",
                               "GetIssuerAndSerial, pGetInfoSerialNr liefert 0x%X",
                               "GetIssuerAndSerial, pGetSubjectSerialNr liefert 0x%X",
                               "GetIssuerAndSerial, pfreeCertMemory liefert 0x%X"};
  const std::uint8_t der[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine local(c.installed ? kDir : nullptr);
    if (c.installed) local.Install(c.asn1Without);
    reader.setCode = c.setCode;
    reader.issuerCode = c.issuerCode;
    reader.serialCode = c.serialCode;
    reader.userIdCode = c.userIdCode;

    // Issuer and serial start as "x", so an expected "" proves the function clears them when it
    // does not read them.
    char issuer[512] = "x", serial[512] = "x", userId[512] = {};
    // The sizes must be 512, because Fill rejects any other size.
    std::uint32_t issuerSize = 512, serialSize = 512, userIdSize = 512;
    EXPECT_EQ(GetIssuerAndSerial(der, sizeof der, issuer, &issuerSize, serial, &serialSize, userId, &userIdSize),
              c.result);
    EXPECT_STREQ(issuer, c.issuer);
    EXPECT_STREQ(serial, c.serial);
    EXPECT_STREQ(userId, c.userId);
    EXPECT_EQ(reader.textCalls, c.textCalls);
    EXPECT_EQ(reader.freed, c.freed);
    // Length and flags are checked only in cases where SetCertificate could have been called.
    if (c.installed && c.asn1Without != "SetCertificate") {
      EXPECT_EQ(reader.length, sizeof der);
      EXPECT_EQ(reader.flags, 0u);
    }
    std::vector<std::string> traced;
    for (const TraceLine& line : local.trace.lines()) {
      if (line.level == 8 && line.text.rfind("GetIssuerAndSerial, p", 0) == 0) traced.push_back(line.text);
    }
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 5; ++i) {
      char text[128];
      // %X prints the code in uppercase hex without a prefix, e.g. 1003 becomes "3EB" and 260
      // becomes "104".
      std::snprintf(text, sizeof text, lines[i], c.codesTraced[i]);
      expected.push_back(text);
    }
    EXPECT_EQ(traced, expected);
  }
}

TEST(CardLibraries, NullBuffersAnswer1150WithoutCallingTheLibrary) {
  Machine m(kDir);
  m.Install();
  const std::uint8_t der[] = {0x30, 0x00};
  char a[512] = {}, b[512] = {}, c[512] = {};
  std::uint32_t sa = 512, sb = 512, sc = 512;
  // Any null text buffer or size pointer gives 1150 before the library is touched: no set, no
  // reads, no free.
  EXPECT_EQ(GetIssuerAndSerial(der, sizeof der, nullptr, &sa, b, &sb, c, &sc), 1150);
  EXPECT_EQ(GetIssuerAndSerial(der, sizeof der, a, &sa, nullptr, &sb, c, &sc), 1150);
  EXPECT_EQ(GetIssuerAndSerial(der, sizeof der, a, &sa, b, &sb, nullptr, &sc), 1150);
  EXPECT_EQ(GetIssuerAndSerial(der, sizeof der, a, nullptr, b, &sb, c, &sc), 1150);
  EXPECT_EQ(reader.setCalls, 0);
  EXPECT_EQ(reader.textCalls, 0);
  EXPECT_TRUE(reader.freed.empty());
}

// The store writer builds the key container name from what the reader gave.
TEST(CardLibraries, PersonalCertificateGetsItsContainerNameFromTheReader) {
  struct Case {
    const char* name;
    std::string asn1Without;
    bool unterminatedSerial;
    // The store writer builds the name as ";serial;issuer;userId" and leaves out the user-ID part
    // when none was read.
    std::u16string container;
    bool noUserIdLine;
  } cases[] = {
      {"all three texts", "", false, u";0A1B2C;Test Issuing CA;USER4711", false},
      {"no user ID", "GetSubjectSerialNr", false, u";0A1B2C;Test Issuing CA", true},
      // The writer terminates what the reader left unterminated: 511 of the 512
      // bytes, and the name is cut to its 512-byte buffer.
      {"serial without terminating zero", "", true, u";" + std::u16string(510, u'A'), false},
  };
  const auto cert = testsupport::FakeCertStores::Certificate(0x21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine local(kDir);
    local.Install(c.asn1Without);
    reader.unterminatedSerial = c.unterminatedSerial;

    // The reader's results reach the store writer, which stores exactly one certificate in the
    // current user's MY store.
    EXPECT_EQ(PutCertificateIntoStore(cert.data(), static_cast<std::uint32_t>(cert.size()), 4, false, false), 0u);
    const auto& stored = local.certs.Store(platform::cert::kSystemStoreCurrentUser, u"MY");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].keyProvInfo.containerName, c.container);
    const auto lines = local.trace.lines();
    // The "no UserID" line appears exactly once when GetSubjectSerialNr is missing, and never
    // otherwise.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         TraceLine{8, kCategory, "Es konnte keine UserID ermittelt werden."}),
              c.noUserIdLine ? 1 : 0);
  }
}

}  // namespace
