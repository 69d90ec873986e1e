// list_readers.exe: what the smart-card service of the prefix shows, read the
// way the card helper reads it. winscard.dll comes from the system directory at
// run time, as the product loads it. Prints (UTF-8):
//   context: 0x00000000                  (anything else: exit 1, nothing more)
//   reader: NAME                         per reader, in the service's order
//   connect: shared|direct|0xERROR       shared T=1 first, direct after SCARD_W_REMOVED_CARD
//   atr: HEX|0xERROR
//   attrib 0x0007AA04: HEX|0xERROR       (and 0x0007AA05, 0x00020110)
//   control 0x0031200C: HEX|0xERROR      (and 0x00312010; 600 zero bytes in, 600 out)
// Without any reader: "readers: 0xERROR". Exit 0 once a context was had.
#include <windows.h>
#include <winscard.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Stores the export in fn, cast to fn's own type, and answers whether it exists, so the caller's
// chain of || stops at the first missing export.
template <class Fn>
bool Resolve(HMODULE module, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  return fn != nullptr;
}

// Two upper-case hex digits per byte, e.g. {0x3B, 0x8F} gives "3B8F"; a size of 0 gives an empty
// string, and two has room for two digits and the terminator.
std::string Hex(const BYTE* data, DWORD size) {
  std::string text;
  char two[4];
  for (DWORD i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02X", data[i]);
    text += two;
  }
  return text;
}

// The LONG is taken as a DWORD so that codes with the high bit set print as their 32-bit pattern,
// e.g. SCARD_W_REMOVED_CARD as "0x80100069"; success prints "0x00000000".
std::string Error(LONG rc) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(rc)));
  return text;
}

// The first call, with length -1, counts the terminator too, so the string gets one byte less and
// the second call's terminator lands on the string's own null slot; an empty name gives size 1 and
// skips the second call.
std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  return out;
}

// The same conversion as Utf8 but in the ANSI code page, because the reader name is handed to
// SCardConnectA.
std::string Ansi(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  HMODULE module = LoadLibraryExW(L"winscard.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  decltype(&SCardEstablishContext) establish = nullptr;
  decltype(&SCardReleaseContext) release = nullptr;
  decltype(&SCardListReadersW) list = nullptr;
  decltype(&SCardFreeMemory) freeMemory = nullptr;
  decltype(&SCardConnectA) connect = nullptr;
  decltype(&SCardGetAttrib) getAttrib = nullptr;
  decltype(&SCardControl) control = nullptr;
  decltype(&SCardDisconnect) disconnect = nullptr;
  // A missing DLL or any missing export ends with exit 2 before a context is asked for.
  if (module == nullptr || !Resolve(module, "SCardEstablishContext", establish) ||
      !Resolve(module, "SCardReleaseContext", release) || !Resolve(module, "SCardListReadersW", list) ||
      !Resolve(module, "SCardFreeMemory", freeMemory) || !Resolve(module, "SCardConnectA", connect) ||
      !Resolve(module, "SCardGetAttrib", getAttrib) || !Resolve(module, "SCardControl", control) ||
      !Resolve(module, "SCardDisconnect", disconnect)) {
    std::printf("winscard.dll: not loaded or incomplete\n");
    return 2;
  }
  SCARDCONTEXT context = 0;
  const LONG established = establish(SCARD_SCOPE_USER, nullptr, nullptr, &context);
  std::printf("context: %s\n", Error(established).c_str());
  if (established != SCARD_S_SUCCESS) return 1;

  LPWSTR names = nullptr;
  // With SCARD_AUTOALLOCATE the service allocates the list and writes its pointer into names,
  // hence the cast of &names; it is given back through freeMemory at the end.
  DWORD size = SCARD_AUTOALLOCATE;
  const LONG listed = list(context, SCARD_ALL_READERS, reinterpret_cast<LPWSTR>(&names), &size);
  if (listed != SCARD_S_SUCCESS) std::printf("readers: %s\n", Error(listed).c_str());
  // Walks the multi-string: each name is followed by its terminator, and an empty name ends the
  // list.
  for (const wchar_t* name = names; listed == SCARD_S_SUCCESS && name != nullptr && *name != L'\0';
       name += lstrlenW(name) + 1) {
    std::printf("reader: %s\n", Utf8(name).c_str());
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const std::string ansi = Ansi(name);
    LONG rc = connect(context, ansi.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol);
    const char* how = "shared";
    // When the shared T=1 connect reports no card, a direct connect with no protocol is tried, so
    // that the reader's attributes and controls are still read.
    if (rc == static_cast<LONG>(SCARD_W_REMOVED_CARD)) {
      rc = connect(context, ansi.c_str(), SCARD_SHARE_DIRECT, 0, &card, &protocol);
      how = "direct";
    }
    std::printf("connect: %s\n", rc == SCARD_S_SUCCESS ? how : Error(rc).c_str());
    if (rc != SCARD_S_SUCCESS) continue;

    BYTE buffer[64] = {};
    // SCARD_ATR_LENGTH (33) fits well inside the 64-byte buffer.
    DWORD length = SCARD_ATR_LENGTH;
    rc = getAttrib(card, SCARD_ATTR_ATR_STRING, buffer, &length);
    std::printf("atr: %s\n", rc == SCARD_S_SUCCESS ? Hex(buffer, length).c_str() : Error(rc).c_str());
    for (DWORD attr : {DWORD{0x0007AA04}, DWORD{0x0007AA05}, DWORD{SCARD_ATTR_CHANNEL_ID}}) {
      // Reset on every pass, because getAttrib overwrites length with the size it returned.
      length = sizeof buffer;
      rc = getAttrib(card, attr, buffer, &length);
      std::printf("attrib 0x%08lX: %s\n", static_cast<unsigned long>(attr),
                  rc == SCARD_S_SUCCESS ? Hex(buffer, length).c_str() : Error(rc).c_str());
    }
    // SCARD_CTL_CODE(n) is 0x00310000 | (n << 2): 2051 gives 0x0031200C and 2052 gives 0x00312010;
    // only the returned bytes are printed.
    for (DWORD function : {DWORD{2051}, DWORD{2052}}) {
      std::vector<BYTE> in(600, 0), out(600, 0);
      DWORD returned = 0;
      rc = control(card, SCARD_CTL_CODE(function), in.data(), 600, out.data(), 600, &returned);
      std::printf("control 0x%08lX: %s\n", static_cast<unsigned long>(SCARD_CTL_CODE(function)),
                  rc == SCARD_S_SUCCESS ? Hex(out.data(), returned).c_str() : Error(rc).c_str());
    }
    disconnect(card, SCARD_LEAVE_CARD);
  }
  // names stays null when listing failed, so nothing is freed then.
  if (names != nullptr) freeMemory(context, names);
  release(context);
  return 0;
}
