// The winscard adapter against a smart-card service with readers: the scripted
// winscard.dll of tests/winscard, put into the prefix's system directory and
// loaded in place of Wine's own (which has no reader). The SmartCards contract
// runs against it, and the script's own features are checked here.
//
// Wine settles a process's DLL load order when it starts, so main() copies the
// DLL over the system directory's winscard.dll, gives this program (by its file
// name, in the prefix's registry) the load order "native" for winscard and runs
// itself a second time; afterwards it takes the entry out and puts the prefix's
// own file back. Without the entry (any other program of the prefix,
// win32_tests among them) Wine keeps loading its builtin winscard.
// On Windows nothing is replaced and every case skips.
#include <windows.h>
#include <winscard.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "SmartCardsContract.h"
#include "text/Text.h"

namespace {

namespace err = platform::err;
namespace scard = platform::scard;
using platform::Error;
using platform::ScardContext;
using platform::ScardHandle;

constexpr wchar_t kChildMarker[] = L"CERTINST_SCRIPTED_WINSCARD";
constexpr Error kPlanned = 0x8010001F;    // SCARD_E_UNEXPECTED, as a scripted error
constexpr Error kBadScript = 0x80100014;  // SCARD_F_UNKNOWN_ERROR: the DLL's answer to a bad script line

bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

platform::SmartCards& Port() { return platform::DefaultPort<platform::SmartCards>(); }

std::wstring SystemFile(const wchar_t* name) {
  wchar_t dir[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(dir, length) + L"\\" + name;
}

bool WriteWhole(const std::wstring& path, const std::string& bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
                  written == bytes.size();
  ::CloseHandle(file);
  return ok;
}

bool ReadWhole(const std::wstring& path, std::string& bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes.clear();
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  ::CloseHandle(file);
  return true;
}

// --- the script beside the DLL ------------------------------------------------------

std::wstring ScriptPath() { return SystemFile(L"winscard-script.txt"); }
std::wstring CallLogPath() { return SystemFile(L"winscard-calls.txt"); }

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char two[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, " %02X", b);
    text += two;
  }
  return text;
}

std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

std::string ScriptText(const std::vector<contract::ScriptedReader>& readers) {
  std::string text = "# written by win32_scripted_tests\n";
  for (const contract::ScriptedReader& reader : readers) {
    text += "reader " + reader.name + "\n";
    if (!reader.atr.empty()) text += "card" + HexBytes(reader.atr) + "\n";
    if (reader.removed) text += "removed\n";
    for (const auto& attribute : reader.attributes) {
      text += "attrib " + Hex32(attribute.first) + HexBytes(attribute.second) + "\n";
    }
    for (const auto& control : reader.controls)
      text += "control " + Hex32(control.first) + HexBytes(control.second) + "\n";
  }
  return text;
}

void WriteScript(const std::string& text) { ASSERT_TRUE(WriteWhole(ScriptPath(), text)) << "cannot write the script"; }

void RemoveScript() {
  ::DeleteFileW(ScriptPath().c_str());
  ::DeleteFileW(CallLogPath().c_str());
}

// --- the contract's environment ----------------------------------------------------

class ScriptedSmartCardsEnv final : public contract::SmartCardsEnv {
 public:
  ScriptedSmartCardsEnv() { Write(); }
  ~ScriptedSmartCardsEnv() override { RemoveScript(); }
  platform::SmartCards& cards() override { return Port(); }
  bool ServiceRuns() override { return true; }
  bool HasNoReaders() override { return readers_.empty(); }
  bool AddReader(const std::string& name, const std::vector<std::uint8_t>& atr) override {
    contract::ScriptedReader reader;
    reader.name = name;
    reader.atr = atr;
    return AddScriptedReader(reader);
  }
  bool AddScriptedReader(const contract::ScriptedReader& reader) override {
    readers_.push_back(reader);
    return Write();
  }

 private:
  // A script that cannot be written fails the case rather than skipping it.
  bool Write() {
    const bool written = WriteWhole(ScriptPath(), ScriptText(readers_));
    if (!written) ADD_FAILURE() << "cannot write the script";
    return written;
  }
  std::vector<contract::ScriptedReader> readers_;
};

// --- the script's own features -------------------------------------------------------

class ScriptedWinScard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UnderWine()) GTEST_SKIP() << "the scripted service replaces Wine's winscard only";
  }
  void TearDown() override { RemoveScript(); }

  static std::vector<std::u16string> List(ScardContext context) {
    std::vector<std::u16string> names;
    const Error rc = Port().ListReaders(context, scard::kAllReaders, names);
    if (rc != err::kSuccess) names.push_back(u"error " + text::AnsiToWide(Hex32(rc)));
    return names;
  }
};

// Without a script the service is not running; the answer is the one WinSCard
// gives then, not the SCARD_F_INTERNAL_ERROR of Wine's own stub.
TEST_F(ScriptedWinScard, WithoutAScriptTheServiceIsNotRunning) {
  RemoveScript();
  ScardContext context = static_cast<ScardContext>(7);
  EXPECT_EQ(Port().EstablishContext(scard::kScopeUser, context), err::kScardNoService);
  EXPECT_EQ(context, ScardContext::None);
  WriteScript("");
  ASSERT_EQ(Port().EstablishContext(scard::kScopeUser, context), err::kSuccess) << "an empty script: no readers";
  EXPECT_EQ(List(context), std::vector<std::u16string>{u"error 0x8010002E"});
  EXPECT_EQ(Port().ReleaseContext(context), err::kSuccess);
}

// The script is read at each SCardEstablishContext, not in between: a test
// changes the machine and the next context sees it, readers in script order.
TEST_F(ScriptedWinScard, TheScriptIsReadAtEachContext) {
  WriteScript("reader A Reader 0\n");
  ScardContext first = ScardContext::None, second = ScardContext::None;
  ASSERT_EQ(Port().EstablishContext(scard::kScopeUser, first), err::kSuccess);
  EXPECT_EQ(List(first), std::vector<std::u16string>{u"A Reader 0"});
  WriteScript("reader TOVAK Virtueller Kartenleser 0\r\n# a comment\r\n\r\nreader A Reader 0\r\n");
  EXPECT_EQ(List(first), std::vector<std::u16string>{u"A Reader 0"}) << "read again without a new context";
  ASSERT_EQ(Port().EstablishContext(scard::kScopeUser, second), err::kSuccess);
  EXPECT_EQ(List(second), (std::vector<std::u16string>{u"TOVAK Virtueller Kartenleser 0", u"A Reader 0"}));
  EXPECT_EQ(Port().ReleaseContext(first), err::kSuccess);
  EXPECT_EQ(Port().ReleaseContext(second), err::kSuccess);
}

// A line the DLL does not understand is no silent half-script.
TEST_F(ScriptedWinScard, ABadScriptIsRefused) {
  for (const char* script :
       {"reader R 0\nbogus\n", "card 3B\n", "reader R 0\ncard 3B 8\n", "reader R 0\nattrib 7AA04 01\n",
        "reader R 0\ncontrol -4 00\n", "reader R 0\nprotocols 0x\n", "error SCardFrobnicate 0x80100001\n"}) {
    WriteScript(script);
    ScardContext context = ScardContext::None;
    EXPECT_EQ(Port().EstablishContext(scard::kScopeUser, context), kBadScript) << script;
    EXPECT_EQ(context, ScardContext::None);
  }
}

// "error CALL CODE" makes one call answer CODE, after the handle checks; the
// others go on answering as scripted.
TEST_F(ScriptedWinScard, AScriptedErrorAnswersItsCall) {
  const struct {
    const char* call;
    const char* results;  // of the card helper's calls in order, "-" where not made
  } cases[] = {
      {"", "0 0 0 0 0 0 0"},
      {"SCardEstablishContext", "8010001F - - - - - -"},
      {"SCardListReadersW", "0 8010001F 0 0 0 0 0"},
      {"SCardConnectA", "0 0 8010001F - - - 0"},
      {"SCardGetAttrib", "0 0 0 8010001F 0 0 0"},
      {"SCardControl", "0 0 0 0 8010001F 0 0"},
      {"SCardDisconnect", "0 0 0 0 0 8010001F 0"},
      {"SCardReleaseContext", "0 0 0 0 0 0 8010001F"},
  };
  for (const auto& c : cases) {
    WriteScript((*c.call ? "error " + std::string(c.call) + " " + Hex32(kPlanned) + "\n" : std::string()) +
                "reader R 0\ncard 3B 11\nattrib 0x0007AA04 01 02\ncontrol 0x0031200C 41 00\n");
    std::string results;
    auto note = [&results](Error rc) {
      char text[16];
      std::snprintf(text, sizeof text, rc == 0 ? "%s0" : "%s%08X", results.empty() ? "" : " ",
                    static_cast<unsigned>(rc));
      results += text;
    };
    ScardContext context = ScardContext::None;
    const Error established = Port().EstablishContext(scard::kScopeUser, context);
    note(established);
    if (established != err::kSuccess) {
      results += " - - - - - -";
    } else {
      std::vector<std::u16string> names;
      note(Port().ListReaders(context, scard::kAllReaders, names));
      ScardHandle card = ScardHandle::None;
      std::uint32_t protocol = 0;
      const Error connected = Port().Connect(context, "R 0", scard::kShareShared, scard::kProtocolT1, card, protocol);
      note(connected);
      if (connected != err::kSuccess) {
        results += " - - -";
      } else {
        std::uint8_t buffer[16] = {};
        std::uint32_t length = sizeof buffer;
        note(Port().GetAttrib(card, 0x0007AA04, buffer, length));
        std::uint32_t returned = 0;
        note(Port().Control(card, scard::CtlCode(2051), buffer, sizeof buffer, buffer, sizeof buffer, returned));
        note(Port().Disconnect(card, scard::kLeaveCard));
      }
      note(Port().ReleaseContext(context));
      EXPECT_EQ(Port().ReleaseContext(context), err::kScardInvalidHandle)
          << c.call << ": released in spite of the error";
    }
    EXPECT_EQ(results, c.results) << (*c.call ? c.call : "no error");
  }
}

// The list and attribute shapes the adapter does not use: the caller's own
// buffer (size query, too small, exact), the service's buffer for an
// attribute, and SCardFreeMemory of memory the service never handed out.
TEST_F(ScriptedWinScard, ListAndAttributeBuffersAsWinScardFillsThem) {
  WriteScript("reader Ab 0\ncard 3B 11 80\nprotocols 1\nreader Cd 1\n");
  ScardContext loading = ScardContext::None;
  ASSERT_EQ(Port().EstablishContext(scard::kScopeUser, loading), err::kSuccess) << "loads the DLL";
  EXPECT_EQ(Port().ReleaseContext(loading), err::kSuccess);
  HMODULE module = ::GetModuleHandleW(L"winscard.dll");
  ASSERT_NE(module, nullptr);
  auto establish = reinterpret_cast<decltype(&::SCardEstablishContext)>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, "SCardEstablishContext")));
  auto list = reinterpret_cast<decltype(&::SCardListReadersW)>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, "SCardListReadersW")));
  auto freeMemory = reinterpret_cast<decltype(&::SCardFreeMemory)>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, "SCardFreeMemory")));
  auto connect = reinterpret_cast<decltype(&::SCardConnectA)>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, "SCardConnectA")));
  auto getAttrib = reinterpret_cast<decltype(&::SCardGetAttrib)>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, "SCardGetAttrib")));
  auto release = reinterpret_cast<decltype(&::SCardReleaseContext)>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, "SCardReleaseContext")));
  ASSERT_TRUE(establish && list && freeMemory && connect && getAttrib && release);

  SCARDCONTEXT context = 0;
  ASSERT_EQ(establish(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
  const std::wstring expected(L"Ab 0\0Cd 1\0\0", 11);
  DWORD size = 0;
  EXPECT_EQ(list(context, nullptr, nullptr, &size), SCARD_S_SUCCESS);
  EXPECT_EQ(size, expected.size());
  std::vector<wchar_t> names(expected.size() + 4, L'#');
  size = static_cast<DWORD>(expected.size() - 1);
  EXPECT_EQ(list(context, nullptr, names.data(), &size), static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, expected.size()) << "the size needed";
  size = static_cast<DWORD>(names.size());
  ASSERT_EQ(list(context, L"SCard$DefaultReaders\0", names.data(), &size), SCARD_S_SUCCESS);
  EXPECT_EQ(std::wstring(names.data(), size), expected);
  size = static_cast<DWORD>(names.size());
  EXPECT_EQ(list(context, L"Another Group\0", names.data(), &size), static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE));
  EXPECT_NE(freeMemory(context, names.data()), SCARD_S_SUCCESS) << "not the service's memory";

  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  ASSERT_EQ(connect(context, "Ab 0", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
            SCARD_S_SUCCESS);
  EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T0)) << "the one protocol the card speaks";
  BYTE* atr = nullptr;
  DWORD length = SCARD_AUTOALLOCATE;
  ASSERT_EQ(getAttrib(card, SCARD_ATTR_ATR_STRING, reinterpret_cast<BYTE*>(&atr), &length), SCARD_S_SUCCESS);
  ASSERT_NE(atr, nullptr);
  EXPECT_EQ(std::vector<BYTE>(atr, atr + length), (std::vector<BYTE>{0x3B, 0x11, 0x80}));
  EXPECT_EQ(freeMemory(context, atr), SCARD_S_SUCCESS);
  SCARDHANDLE refused = 0;
  EXPECT_EQ(connect(context, "Ab 0", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &refused, &protocol),
            static_cast<LONG>(SCARD_E_PROTO_MISMATCH));
  // An empty reader, as Windows answers it.
  EXPECT_EQ(connect(context, "Cd 1", SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, &card, &protocol),
            static_cast<LONG>(SCARD_W_REMOVED_CARD));
  EXPECT_EQ(connect(context, "Ab 0", 7, SCARD_PROTOCOL_T1, &card, &protocol), static_cast<LONG>(SCARD_E_INVALID_VALUE));
  EXPECT_EQ(release(context), SCARD_S_SUCCESS);
}

// With "log" in the script every call leaves a line: the shapes of the card
// helper's calls can be read back by a test of the whole program.
TEST_F(ScriptedWinScard, CallsAreLoggedWhenAsked) {
  WriteScript("log\nreader R 0\nremoved\nattrib 0x0007AA04 01\n");
  ScardContext context = ScardContext::None;
  ASSERT_EQ(Port().EstablishContext(scard::kScopeUser, context), err::kSuccess);
  std::vector<std::u16string> names;
  EXPECT_EQ(Port().ListReaders(context, scard::kAllReaders, names), err::kSuccess);
  ScardHandle card = ScardHandle::None;
  std::uint32_t protocol = 0;
  EXPECT_EQ(Port().Connect(context, "R 0", scard::kShareShared, scard::kProtocolT1, card, protocol),
            err::kScardRemovedCard);
  EXPECT_EQ(Port().Connect(context, "R 0", scard::kShareDirect, 0, card, protocol), err::kSuccess);
  std::uint8_t buffer[16] = {};
  std::uint32_t length = sizeof buffer;
  EXPECT_EQ(Port().GetAttrib(card, 0x0007AA04, buffer, length), err::kSuccess);
  std::vector<std::uint8_t> in(600, 0), out(600, 0);
  std::uint32_t returned = 0;
  EXPECT_EQ(Port().Control(card, scard::CtlCode(2052), in.data(), 600, out.data(), 600, returned),
            err::kScardUnsupportedFeature);
  EXPECT_EQ(Port().Disconnect(card, scard::kLeaveCard), err::kSuccess);
  EXPECT_EQ(Port().ReleaseContext(context), err::kSuccess);
  std::string log;
  ASSERT_TRUE(ReadWhole(CallLogPath(), log));
  EXPECT_EQ(log,
            "SCardEstablishContext scope=0 -> 0x00000000\r\n"
            "SCardListReadersW groups=SCard$AllReaders size=auto -> 0x00000000\r\n"
            "SCardFreeMemory -> 0x00000000\r\n"
            "SCardConnectA reader=R 0 share=2 protocols=2 -> 0x80100069\r\n"
            "SCardConnectA reader=R 0 share=3 protocols=0 -> 0x00000000\r\n"
            "SCardGetAttrib attr=0x0007AA04 length=16 -> 0x00000000\r\n"
            "SCardControl code=0x00312010 in=600 out=600 -> 0x80100022\r\n"
            "SCardDisconnect disposition=0 -> 0x00000000\r\n"
            "SCardReleaseContext -> 0x00000000\r\n");
}

// --- running under the scripted DLL ---------------------------------------------------

std::wstring ProgramDir() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, length);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::string Utf8(const std::wstring& text) { return text::WideToUtf8(std::u16string(text.begin(), text.end())); }

void Say(const std::string& line) { std::fprintf(stderr, "win32_scripted_tests: %s\n", line.c_str()); }

// Puts the scripted DLL in place of the prefix's winscard.dll, runs this program
// again with the native override, and puts the prefix's file back.
int RunUnderScriptedWinScard() {
  const std::string relative = SCRIPTED_WINSCARD_DLL;
  const std::wstring built = ProgramDir() + std::wstring(relative.begin(), relative.end());
  const std::wstring installed = SystemFile(L"winscard.dll");
  std::string original, ours;
  if (!ReadWhole(built, ours)) {
    Say("the scripted winscard.dll is not built beside the program (" + Utf8(built) + ")");
    return 1;
  }
  const bool hadOriginal = ReadWhole(installed, original);
  // Delete before writing: the prefix's file may be a hard link shared with
  // other prefixes.
  ::DeleteFileW(installed.c_str());
  if (!WriteWhole(installed, ours)) {
    Say("cannot write " + Utf8(installed));
    return 1;
  }
  RemoveScript();

  // Wine takes a process's load order from WINEDLLOVERRIDES as the process was
  // started from the host, and from the registry: the program's own entry
  // there reaches the second run and no other program.
  wchar_t program[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  const std::wstring programPath = program;
  const std::wstring appKey =
      L"Software\\Wine\\AppDefaults\\" + programPath.substr(programPath.find_last_of(L"\\/") + 1);
  HKEY overrides = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, (appKey + L"\\DllOverrides").c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &overrides, nullptr) != ERROR_SUCCESS ||
      ::RegSetValueExW(overrides, L"winscard", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"native"), sizeof L"native") !=
          ERROR_SUCCESS) {
    Say("cannot set the DLL override in the registry");
    return 1;
  }
  ::RegCloseKey(overrides);
  ::SetEnvironmentVariableW(kChildMarker, L"1");

  std::wstring commandLine = ::GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  DWORD exitCode = 1;
  if (::CreateProcessW(program, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    Say("cannot run itself again: error " + std::to_string(::GetLastError()));
  }

  ::RegDeleteTreeW(HKEY_CURRENT_USER, appKey.c_str());
  RemoveScript();
  ::DeleteFileW(installed.c_str());
  if (hadOriginal && !WriteWhole(installed, original)) {
    Say("cannot put back " + Utf8(installed));
    return 1;
  }
  return static_cast<int>(exitCode);
}

// In the second run: whether the winscard.dll loaded is the scripted one, told
// by an answer Wine's own never gives.
bool ScriptedDllLoaded() {
  RemoveScript();
  ScardContext context = ScardContext::None;
  return Port().EstablishContext(scard::kScopeUser, context) == err::kScardNoService;
}

}  // namespace

namespace contract {
INSTANTIATE_TEST_SUITE_P(Win32Scripted, SmartCardsContract,
                         ::testing::Values(MakeImpl<ScriptedSmartCardsEnv, SmartCardsEnv>("Win32Scripted")),
                         ImplName<SmartCardsEnv>);
}  // namespace contract

int main(int argc, char** argv) {
  if (UnderWine()) {
    wchar_t marker[4] = {};
    if (::GetEnvironmentVariableW(kChildMarker, marker, 4) == 0) return RunUnderScriptedWinScard();
    if (!ScriptedDllLoaded()) {
      Say("Wine did not load the scripted winscard.dll from the system directory");
      return 1;
    }
  } else {
    // On Windows the system's winscard stays; the contract cases need the script.
    ::testing::GTEST_FLAG(filter) = "-*Win32Scripted*";
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
