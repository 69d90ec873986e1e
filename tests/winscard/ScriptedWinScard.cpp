// winscard.dll for test machines under Wine: a smart-card service whose readers
// and cards come from a script file beside this DLL (README.md has the format).
// It answers the WinSCard calls the smart-card adapter makes, with the results
// WinSCard documents for them: handles are checked, a too small buffer gets the
// needed length, an empty reader list is an error, releasing a context ends its
// connections and frees the lists handed out under it.
//
// The script is read afresh at each SCardEstablishContext, so a test can change
// the machine between two contexts; handles already handed out stay valid and
// look their reader up by name in the newest script.
//
// Only kernel32 and the C runtime: the DLL stands in for a system library and
// must load in a bare prefix. <winscard.h> is not included: it declares these
// very functions as imports.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// The WinSCard numbers this DLL answers with or looks at.
constexpr LONG kSuccess = 0;
// Each code is cast from its unsigned WinSCard value, so it can be returned and compared as the
// signed LONG that every export answers with.
constexpr LONG kInvalidHandle = static_cast<LONG>(0x80100003);
constexpr LONG kInvalidParameter = static_cast<LONG>(0x80100004);
constexpr LONG kNoMemory = static_cast<LONG>(0x80100006);
constexpr LONG kInsufficientBuffer = static_cast<LONG>(0x80100008);
constexpr LONG kUnknownReader = static_cast<LONG>(0x80100009);
constexpr LONG kNoSmartcard = static_cast<LONG>(0x8010000C);
constexpr LONG kProtoMismatch = static_cast<LONG>(0x8010000F);
constexpr LONG kInvalidValue = static_cast<LONG>(0x80100011);
constexpr LONG kUnknownError = static_cast<LONG>(0x80100014);  // SCARD_F_UNKNOWN_ERROR: the script is bad
constexpr LONG kReaderUnavailable = static_cast<LONG>(0x80100017);
constexpr LONG kNoService = static_cast<LONG>(0x8010001D);
constexpr LONG kUnsupportedFeature = static_cast<LONG>(0x80100022);
constexpr LONG kNoReadersAvailable = static_cast<LONG>(0x8010002E);
constexpr LONG kRemovedCard = static_cast<LONG>(0x80100069);

// Passed in a length instead of a capacity, it asks the callee to allocate. The buffer argument
// then really points at a pointer, which receives the new block.
constexpr DWORD kAutoAllocate = 0xFFFFFFFF;  // SCARD_AUTOALLOCATE
// SCardConnectA accepts share modes from exclusive through direct. Direct alone skips the card and
// protocol checks.
constexpr DWORD kShareExclusive = 1, kShareDirect = 3;
// Bit flags: a reader's protocols are ANDed with the caller's preferred ones, and T1 wins when
// both are common.
constexpr DWORD kProtocolT0 = 1, kProtocolT1 = 2;
constexpr DWORD kEjectCard = 3;
// The one attribute answered from the reader's card line instead of its attrib lines.
constexpr DWORD kAttrAtrString = 0x00090303;

// Both names are resolved by Beside, next to the loaded DLL rather than the process's working
// directory.
constexpr const wchar_t kScriptName[] = L"winscard-script.txt";
constexpr const wchar_t kCallLogName[] = L"winscard-calls.txt";
// The only names an "error" line may plan a failure for. PlannedError looks them up by these same
// strings.
const char* const kCallNames[] = {"SCardEstablishContext", "SCardReleaseContext", "SCardListReadersW",
                                  "SCardFreeMemory",       "SCardConnectA",       "SCardGetAttrib",
                                  "SCardControl",          "SCardDisconnect"};

// One reader from the script, kept in the order of its "reader" lines. Each later line, up to the
// next "reader", fills in this reader's card and answers.
struct Reader {
  std::wstring name;
  bool card = false;
  bool removed = false;  // taken out since the service last looked
  // T1 unless a "protocols" line gives another mask.
  DWORD protocols = kProtocolT1;
  Bytes atr;
  // attributes answer SCardGetAttrib by attribute id. controls answer SCardControl by control
  // code, with the same bytes whatever input the caller sends.
  std::map<DWORD, Bytes> attributes;
  std::map<DWORD, Bytes> controls;
};

struct Script {
  std::vector<Reader> readers;
  // A planned code replaces the call's own result from the point where that call consults
  // PlannedError.
  std::map<std::string, LONG> errors;  // by call name
  bool logCalls = false;
};

// Holds the reader by name, not by pointer, because the script and its readers are replaced at
// each new context.
struct Connection {
  ULONG_PTR context;
  std::wstring reader;
  DWORD share;
};

// Set in DllMain so Beside can find this DLL's own path.
HMODULE self = nullptr;
// Every export holds this lock through a Locked for its whole body, so the script and the handle
// maps are only touched under it.
SRWLOCK lock = SRWLOCK_INIT;
Script script;
// Only a key's presence matters: a context is valid while it is in the map.
std::map<ULONG_PTR, bool> contexts;
// Card handle to its connection, removed by SCardDisconnect or by releasing the owning context.
std::map<ULONG_PTR, Connection> cards;
std::map<void*, ULONG_PTR> blocks;  // lists handed out, by the context they were asked under
// Apart from each other and from anything a test makes up, never reused.
ULONG_PTR nextContext = 0x5C0C0001;
ULONG_PTR nextCard = 0x5CCA0001;

// Takes the exclusive lock for the lifetime of one scope. Copying is deleted so the lock is
// released exactly once.
class Locked {
 public:
  Locked() { AcquireSRWLockExclusive(&lock); }
  ~Locked() { ReleaseSRWLockExclusive(&lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// ---------------------------------------------------------------------------------
// Files beside this DLL

std::wstring Beside(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  // Zero means failure and MAX_PATH means a truncated path. Both give an empty path, which the
  // callers then fail to open.
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  std::wstring dir(path, length);
  // Keeps everything up to and including the last separator. For example, C:\t\winscard.dll gives
  // C:\t\winscard-script.txt.
  const size_t slash = dir.find_last_of(L"\\/");
  dir.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return dir + name;
}

bool ReadWhole(const std::wstring& path, std::string& content) {
  // The share flags let a test rewrite or delete the script while this DLL reads it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  content.clear();
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return true;
}

void AppendLine(const std::wstring& path, const std::string& line) {
  // OPEN_ALWAYS creates the log on the first call, and FILE_APPEND_DATA puts each line at the end.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\r\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // Two passes: the first call only measures the UTF-8 length, the second converts into a string
  // of exactly that size.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
  return out;
}

std::wstring Widen(const std::string& text, UINT codePage) {
  if (text.empty()) return std::wstring();
  // Same two passes. The code page is UTF-8 for script reader names and the ANSI page for
  // SCardConnectA's reader argument.
  const int size = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
  return out;
}

std::string Hex32(DWORD value) {
  char text[16];
  // Always eight digits, for example 255 becomes 0x000000FF.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// One line per call in winscard-calls.txt when the script asks for it ("log"):
// what the caller passed and what it got.
void LogCall(const std::string& call, const std::string& details, LONG result) {
  // Follows the most recently loaded script. A failed load resets the script, which also switches
  // logging off.
  if (!script.logCalls) return;
  AppendLine(Beside(kCallLogName),
             call + (details.empty() ? "" : " " + details) + " -> " + Hex32(static_cast<DWORD>(result)));
}

// Lets each exit log and return its result in one expression.
LONG Logged(const char* call, const std::string& details, LONG result) {
  LogCall(call, details, result);
  return result;
}

// ---------------------------------------------------------------------------------
// The script

bool ParseNumber(const std::string& text, DWORD& value) {
  if (text.empty()) return false;
  // Hexadecimal with 0x, else decimal (a leading zero is no octal here).
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.c_str() + (hex ? 2 : 0);
  // Requiring a digit first rejects a sign or leading blank, such as "-1" or " 5", that strtoull
  // would otherwise accept.
  if (!(hex ? std::isxdigit(static_cast<unsigned char>(*digits)) : std::isdigit(static_cast<unsigned char>(*digits)))) {
    return false;
  }
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(digits, &end, hex ? 16 : 10);
  // Rejects trailing text and anything above 32 bits, such as "0x100000000".
  if (*end != '\0' || parsed > 0xFFFFFFFFull) return false;
  value = static_cast<DWORD>(parsed);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes in hex, blanks between them optional: "3B 8F 80" or "3B8F80".
bool ParseBytes(const std::string& text, Bytes& bytes) {
  bytes.clear();
  // The pending first nibble of a byte, or -1 when none is pending.
  int high = -1;
  for (char c : text) {
    // Blanks may only fall between whole bytes: "3B 8F" parses, "3 B8F" fails.
    if (c == ' ' || c == '\t') {
      if (high >= 0) return false;  // a lone digit
      continue;
    }
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    if (high < 0) {
      high = digit;
    } else {
      // For example '3' then 'B' gives 0x3B.
      bytes.push_back(static_cast<BYTE>(high << 4 | digit));
      high = -1;
    }
  }
  // An odd digit count fails. Empty text succeeds with zero bytes.
  return high < 0;
}

// "KEY NUMBER HEX..." into the number and the bytes.
bool ParseKeyed(const std::string& rest, DWORD& key, Bytes& bytes) {
  // Only a single space ends the key. For example "0x10 01 02" gives key 16 and bytes 01 02. A key
  // with no bytes answers with empty data.
  const size_t blank = rest.find(' ');
  return ParseNumber(rest.substr(0, blank), key) &&
         ParseBytes(blank == std::string::npos ? std::string() : rest.substr(blank + 1), bytes);
}

bool IsCallName(const std::string& name) {
  for (const char* known : kCallNames) {
    if (name == known) return true;
  }
  return false;
}

// Parses the script; on a bad line answers false and what is wrong with it.
bool ParseScript(const std::string& content, Script& parsed, std::string& problem) {
  // Starts from defaults, so the result reflects only this text.
  parsed = Script();
  size_t at = 0;
  int number = 0;
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;  // a byte order mark
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(at, end - at);
    at = end + 1;
    // Counts every line, blank and comment lines included, so the number in a problem message
    // matches the file.
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    // Skips blank lines and lines whose first non-blank character is #.
    if (start == std::string::npos || line[start] == '#') continue;
    line.erase(0, start);
    const size_t blank = line.find(' ');
    const std::string keyword = line.substr(0, blank);
    // The keyword ends at the first space, and rest starts at the next non-space. A tab therefore
    // does not separate the keyword, and such a line ends up as an unknown keyword.
    const std::string rest =
        blank == std::string::npos ? std::string() : line.substr(line.find_first_not_of(' ', blank));
    // The per-reader keywords below apply to the latest "reader" line. Before any reader line they
    // fail.
    Reader* reader = parsed.readers.empty() ? nullptr : &parsed.readers.back();
    bool ok = true;
    if (keyword == "reader") {
      // The whole remainder is the name, so reader names may contain spaces.
      ok = !rest.empty();
      if (ok) {
        parsed.readers.push_back(Reader());
        parsed.readers.back().name = Widen(rest, CP_UTF8);
      }
    } else if (keyword == "log") {
      ok = rest.empty();
      parsed.logCalls = true;
    } else if (keyword == "error") {
      const size_t split = rest.find(' ');
      DWORD code = 0;
      // For example "error SCardControl 5" makes SCardControl answer 5. An unknown call name
      // fails, and a later line for the same call replaces the earlier code.
      ok = split != std::string::npos && IsCallName(rest.substr(0, split)) && ParseNumber(rest.substr(split + 1), code);
      if (ok) parsed.errors[rest.substr(0, split)] = static_cast<LONG>(code);
    } else if (reader == nullptr) {
      ok = false;
    } else if (keyword == "card") {
      // A card line marks the card present and sets its ATR. Bad hex fails the line.
      reader->card = ParseBytes(rest, reader->atr);
      ok = reader->card;
    } else if (keyword == "removed") {
      ok = rest.empty();
      // Independent of the card line, so the two may come in either order.
      reader->removed = true;
    } else if (keyword == "protocols") {
      ok = ParseNumber(rest, reader->protocols);
    } else if (keyword == "attrib" || keyword == "control") {
      DWORD key = 0;
      Bytes bytes;
      ok = ParseKeyed(rest, key, bytes);
      // A later line with the same key replaces the earlier bytes.
      if (ok) (keyword == "attrib" ? reader->attributes : reader->controls)[key] = bytes;
    } else {
      ok = false;
    }
    if (!ok) {
      // The message carries the line number and the trimmed text of that line.
      problem = "line " + std::to_string(number) + ": " + line;
      return false;
    }
  }
  return true;
}

// Reads the script beside the DLL: kSuccess, kNoService without one, kUnknownError
// for a bad one (said on standard error, where the test's log shows it).
LONG LoadScript() {
  std::string content;
  // A missing or unreadable script also clears the old one, so its readers vanish for existing
  // handles too.
  if (!ReadWhole(Beside(kScriptName), content)) {
    script = Script();
    return kNoService;
  }
  Script parsed;
  std::string problem;
  if (!ParseScript(content, parsed, problem)) {
    const std::string message = "winscard: bad line in winscard-script.txt, " + problem + "\n";
    DWORD written = 0;
    // Written both to standard error and to the debugger output.
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
    OutputDebugStringA(message.c_str());
    script = Script();
    return kUnknownError;
  }
  // The live script is replaced only after the whole text has parsed.
  script = parsed;
  return kSuccess;
}

LONG PlannedError(const char* call) {
  auto it = script.errors.find(call);
  return it == script.errors.end() ? kSuccess : it->second;
}

// Linear search by exact, case-sensitive name. With duplicate names, the first reader wins.
const Reader* FindReader(const std::wstring& name) {
  for (const Reader& reader : script.readers) {
    if (reader.name == name) return &reader;
  }
  return nullptr;
}

// Copies out as WinSCard does: the size always, the bytes when they fit; with
// SCARD_AUTOALLOCATE into memory of the service that SCardFreeMemory takes back.
LONG CopyOut(const Bytes& data, BYTE* buffer, DWORD* length, ULONG_PTR context) {
  const DWORD size = static_cast<DWORD>(data.size());
  // A null buffer is a size query that always succeeds. For example, a 5-byte ATR sets *length to
  // 5.
  if (buffer == nullptr) {
    *length = size;
    return kSuccess;
  }
  if (*length == kAutoAllocate) {
    // An empty value still gets one byte, so the block is distinct and SCardFreeMemory can find it
    // in blocks.
    void* block = HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1);
    if (block == nullptr) return kNoMemory;
    if (size != 0) std::memcpy(block, data.data(), size);
    // Recorded under the connection's context, so releasing that context frees the block.
    blocks[block] = context;
    *reinterpret_cast<BYTE**>(buffer) = static_cast<BYTE*>(block);
    *length = size;
    return kSuccess;
  }
  // With a caller's buffer, the length is set to the needed size even on failure, so the caller
  // can retry with that size.
  const DWORD capacity = *length;
  *length = size;
  if (capacity < size) return kInsufficientBuffer;
  if (size != 0) std::memcpy(buffer, data.data(), size);
  return kSuccess;
}

// The pointer stays valid until that entry is erased; callers use it while still holding the lock.
Connection* FindCard(ULONG_PTR card) {
  auto it = cards.find(card);
  return it == cards.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    self = instance;
    // No thread attach or detach notifications are needed.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

LONG WINAPI SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, ULONG_PTR* phContext) {
  Locked locked;
  const std::string details = "scope=" + std::to_string(dwScope);
  // The checks run in a fixed order: pointer, scope, script load, then planned error. Each failure
  // leaves *phContext at zero.
  if (phContext == nullptr) return Logged("SCardEstablishContext", details, kInvalidParameter);
  *phContext = 0;
  // Scopes 0 through 2 are accepted.
  if (dwScope > 2) return Logged("SCardEstablishContext", details, kInvalidValue);
  // A failed load empties the script. Cards already connected then get kReaderUnavailable from
  // GetAttrib and Control.
  const LONG loaded = LoadScript();
  if (loaded != kSuccess) return Logged("SCardEstablishContext", details, loaded);
  // Checked after the load, so the new script is already in force, including its log setting.
  if (LONG planned = PlannedError("SCardEstablishContext")) return Logged("SCardEstablishContext", details, planned);
  *phContext = nextContext++;
  contexts[*phContext] = true;
  return Logged("SCardEstablishContext", details, kSuccess);
}

LONG WINAPI SCardReleaseContext(ULONG_PTR hContext) {
  Locked locked;
  // An unknown handle, or one already released, fails.
  if (contexts.erase(hContext) == 0) return Logged("SCardReleaseContext", "", kInvalidHandle);
  // The service ends the connections and frees the lists of the context with it.
  for (auto it = cards.begin(); it != cards.end();) {
    // erase returns the next entry, so the loop stays valid while it removes entries.
    it = it->second.context == hContext ? cards.erase(it) : std::next(it);
  }
  for (auto it = blocks.begin(); it != blocks.end();) {
    if (it->second == hContext) {
      HeapFree(GetProcessHeap(), 0, it->first);
      it = blocks.erase(it);
    } else {
      ++it;
    }
  }
  // Returned after the release is done, so the handle is gone even when a planned error reports
  // failure.
  return Logged("SCardReleaseContext", "", PlannedError("SCardReleaseContext"));
}

// A NULL context lists without one, as WinSCard allows.
LONG WINAPI SCardListReadersW(ULONG_PTR hContext, LPCWSTR mszGroups, LPWSTR mszReaders, DWORD* pcchReaders) {
  Locked locked;
  std::string details = "groups=";
  // Walks the multi-string: each group ends in a zero, and an empty string ends the list. The log
  // shows, for example, "groups=SCard$AllReaders size=auto".
  for (const wchar_t* group = mszGroups; group != nullptr && *group != L'\0'; group += lstrlenW(group) + 1) {
    if (group != mszGroups) details += ",";
    details += Utf8(group);
  }
  if (mszGroups == nullptr) details += "(null)";
  details += pcchReaders != nullptr && *pcchReaders == kAutoAllocate ? " size=auto" : "";
  // A zero context skips validation.
  if (hContext != 0 && contexts.count(hContext) == 0) return Logged("SCardListReadersW", details, kInvalidHandle);
  if (pcchReaders == nullptr) return Logged("SCardListReadersW", details, kInvalidParameter);
  if (LONG planned = PlannedError("SCardListReadersW")) return Logged("SCardListReadersW", details, planned);
  // Every reader is in the groups the service makes itself, and in no other.
  bool wanted = mszGroups == nullptr;
  for (const wchar_t* group = mszGroups; group != nullptr && *group != L'\0'; group += lstrlenW(group) + 1) {
    wanted = wanted || lstrcmpiW(group, L"SCard$AllReaders") == 0 || lstrcmpiW(group, L"SCard$DefaultReaders") == 0 ||
             lstrcmpiW(group, L"SCard$LocalReaders") == 0;
  }
  // Both a list with no matching group and an empty script answer kNoReadersAvailable.
  if (!wanted || script.readers.empty()) return Logged("SCardListReadersW", details, kNoReadersAvailable);
  std::wstring list;
  // A multi-string: readers "A" and "BC" give A\0BC\0\0, which is 6 characters.
  for (const Reader& reader : script.readers) list += reader.name + L'\0';
  list += L'\0';
  const DWORD needed = static_cast<DWORD>(list.size());
  if (mszReaders == nullptr) {
    *pcchReaders = needed;
    return Logged("SCardListReadersW", details, kSuccess);
  }
  if (*pcchReaders == kAutoAllocate) {
    // The size is in bytes, twice the character count.
    void* block = HeapAlloc(GetProcessHeap(), 0, list.size() * sizeof(wchar_t));
    if (block == nullptr) return Logged("SCardListReadersW", details, kNoMemory);
    std::memcpy(block, list.data(), list.size() * sizeof(wchar_t));
    // A block asked for under context zero is never freed by a release, only by SCardFreeMemory.
    blocks[block] = hContext;
    *reinterpret_cast<LPWSTR*>(mszReaders) = static_cast<LPWSTR>(block);
    *pcchReaders = needed;
    return Logged("SCardListReadersW", details, kSuccess);
  }
  const DWORD capacity = *pcchReaders;
  *pcchReaders = needed;
  if (capacity < needed) return Logged("SCardListReadersW", details, kInsufficientBuffer);
  std::memcpy(mszReaders, list.data(), list.size() * sizeof(wchar_t));
  return Logged("SCardListReadersW", details, kSuccess);
}

LONG WINAPI SCardFreeMemory(ULONG_PTR hContext, LPCVOID pvMem) {
  Locked locked;
  // The context is only validated. Any block in the map is freed, whichever context asked for it.
  if (hContext != 0 && contexts.count(hContext) == 0) return Logged("SCardFreeMemory", "", kInvalidHandle);
  auto it = blocks.find(const_cast<void*>(pvMem));
  // An unknown or already freed pointer fails.
  if (it == blocks.end()) return Logged("SCardFreeMemory", "", kInvalidParameter);
  HeapFree(GetProcessHeap(), 0, it->first);
  blocks.erase(it);
  return Logged("SCardFreeMemory", "", PlannedError("SCardFreeMemory"));
}

LONG WINAPI SCardConnectA(ULONG_PTR hContext, LPCSTR szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
                          ULONG_PTR* phCard, DWORD* pdwActiveProtocol) {
  Locked locked;
  // Converted from the ANSI code page, then compared with the script's UTF-8-decoded names.
  const std::wstring name = szReader != nullptr ? Widen(szReader, CP_ACP) : std::wstring();
  const std::string details = "reader=" + Utf8(name) + " share=" + std::to_string(dwShareMode) +
                              " protocols=" + std::to_string(dwPreferredProtocols);
  // Zeroed before any check, so every failure leaves a zero handle.
  if (phCard != nullptr) *phCard = 0;
  if (contexts.count(hContext) == 0) return Logged("SCardConnectA", details, kInvalidHandle);
  if (szReader == nullptr || phCard == nullptr || pdwActiveProtocol == nullptr) {
    return Logged("SCardConnectA", details, kInvalidParameter);
  }
  // A planned error comes before the share-mode and reader checks.
  if (LONG planned = PlannedError("SCardConnectA")) return Logged("SCardConnectA", details, planned);
  // Share modes 1 through 3 only.
  if (dwShareMode < kShareExclusive || dwShareMode > kShareDirect) {
    return Logged("SCardConnectA", details, kInvalidValue);
  }
  const Reader* reader = FindReader(name);
  if (reader == nullptr) return Logged("SCardConnectA", details, kUnknownReader);
  DWORD active = 0;  // SCARD_PROTOCOL_UNDEFINED: a direct connection speaks to the reader only
  if (dwShareMode != kShareDirect) {
    // Windows answers an empty reader as one whose card "has been removed".
    if (reader->removed || !reader->card) return Logged("SCardConnectA", details, kRemovedCard);
    // For example, reader mask 3 with preferred 2 gives common 2 and so T1. Reader mask 2 with
    // preferred 1 is a mismatch.
    const DWORD common = reader->protocols & dwPreferredProtocols;
    if (common == 0) return Logged("SCardConnectA", details, kProtoMismatch);
    active = (common & kProtocolT1) != 0 ? kProtocolT1 : kProtocolT0;
  }
  *phCard = nextCard++;
  // Tied to its context, so releasing that context ends this connection.
  cards[*phCard] = Connection{hContext, name, dwShareMode};
  *pdwActiveProtocol = active;
  return Logged("SCardConnectA", details, kSuccess);
}

LONG WINAPI SCardGetAttrib(ULONG_PTR hCard, DWORD dwAttrId, LPBYTE pbAttr, DWORD* pcbAttrLen) {
  Locked locked;
  std::string details = "attr=" + Hex32(dwAttrId) + " length=";
  // Logs whether the call only queries, asks for allocation or passes a capacity.
  details += pcbAttrLen == nullptr          ? "(null)"
             : pbAttr == nullptr            ? "(query)"
             : *pcbAttrLen == kAutoAllocate ? "auto"
                                            : std::to_string(*pcbAttrLen);
  const Connection* connection = FindCard(hCard);
  // The handle is checked before the length pointer.
  if (connection == nullptr) return Logged("SCardGetAttrib", details, kInvalidHandle);
  if (pcbAttrLen == nullptr) return Logged("SCardGetAttrib", details, kInvalidParameter);
  if (LONG planned = PlannedError("SCardGetAttrib")) return Logged("SCardGetAttrib", details, planned);
  // Looked up by name in the newest script. A reader that has since gone answers
  // kReaderUnavailable.
  const Reader* reader = FindReader(connection->reader);
  if (reader == nullptr) return Logged("SCardGetAttrib", details, kReaderUnavailable);
  if (dwAttrId == kAttrAtrString) {
    // The card's, while it is in; a removed card has none until the reader is opened again.
    if (!reader->card || reader->removed) return Logged("SCardGetAttrib", details, kNoSmartcard);
    return Logged("SCardGetAttrib", details, CopyOut(reader->atr, pbAttr, pcbAttrLen, connection->context));
  }
  auto it = reader->attributes.find(dwAttrId);
  // Any attribute the reader has no attrib line for is unsupported.
  if (it == reader->attributes.end()) return Logged("SCardGetAttrib", details, kUnsupportedFeature);
  return Logged("SCardGetAttrib", details, CopyOut(it->second, pbAttr, pcbAttrLen, connection->context));
}

LONG WINAPI SCardControl(ULONG_PTR hCard, DWORD dwControlCode, LPCVOID, DWORD cbInBufferSize, LPVOID lpOutBuffer,
                         DWORD cbOutBufferSize, DWORD* lpBytesReturned) {
  Locked locked;
  const std::string details = "code=" + Hex32(dwControlCode) + " in=" + std::to_string(cbInBufferSize) +
                              " out=" + std::to_string(cbOutBufferSize);
  // Zeroed first, so every failure reports zero bytes returned.
  if (lpBytesReturned != nullptr) *lpBytesReturned = 0;
  const Connection* connection = FindCard(hCard);
  if (connection == nullptr) return Logged("SCardControl", details, kInvalidHandle);
  if (lpBytesReturned == nullptr) return Logged("SCardControl", details, kInvalidParameter);
  if (LONG planned = PlannedError("SCardControl")) return Logged("SCardControl", details, planned);
  const Reader* reader = FindReader(connection->reader);
  if (reader == nullptr) return Logged("SCardControl", details, kReaderUnavailable);
  auto it = reader->controls.find(dwControlCode);
  if (it == reader->controls.end()) return Logged("SCardControl", details, kUnsupportedFeature);
  const Bytes& output = it->second;
  // For example, 4 configured bytes with out=2 is kInsufficientBuffer, with nothing copied. A null
  // buffer passes only when the answer is empty.
  if (output.size() > cbOutBufferSize || (lpOutBuffer == nullptr && !output.empty())) {
    return Logged("SCardControl", details, kInsufficientBuffer);
  }
  if (!output.empty()) std::memcpy(lpOutBuffer, output.data(), output.size());
  *lpBytesReturned = static_cast<DWORD>(output.size());
  return Logged("SCardControl", details, kSuccess);
}

LONG WINAPI SCardDisconnect(ULONG_PTR hCard, DWORD dwDisposition) {
  Locked locked;
  const std::string details = "disposition=" + std::to_string(dwDisposition);
  if (FindCard(hCard) == nullptr) return Logged("SCardDisconnect", details, kInvalidHandle);
  // Dispositions 0 through 3 are accepted.
  if (dwDisposition > kEjectCard) return Logged("SCardDisconnect", details, kInvalidValue);
  cards.erase(hCard);
  // The connection is already removed, even when a planned error reports failure.
  return Logged("SCardDisconnect", details, PlannedError("SCardDisconnect"));
}

}  // extern "C"
