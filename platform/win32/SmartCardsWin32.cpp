// SmartCards over winscard, loaded at run time from System32.
//
// winscard.dll is not imported at link time for the same reason as crypt32 (see
// CertStoresWin32.cpp): a winscard.dll beside the elevated program would be
// loaded in its place.
#include <windows.h>
#include <winscard.h>

#include "SystemLibrary.h"
#include "platform/SmartCards.h"

namespace platform {
namespace {

// ScardContext and ScardHandle hold winscard's handles as integers, and the build fails wherever a
// handle would not fit, so the casts below never truncate.
static_assert(sizeof(SCARDCONTEXT) <= sizeof(std::uintptr_t) && sizeof(SCARDHANDLE) <= sizeof(std::uintptr_t), "");
// The port's own error codes must equal winscard's, so results pass through Result without
// translation and callers can compare them with the port's constants.
static_assert(err::kScardNoService == static_cast<Error>(SCARD_E_NO_SERVICE), "");
static_assert(err::kScardNoReadersAvailable == static_cast<Error>(SCARD_E_NO_READERS_AVAILABLE), "");
static_assert(err::kScardRemovedCard == static_cast<Error>(SCARD_W_REMOVED_CARD), "");
static_assert(err::kScardInvalidHandle == static_cast<Error>(SCARD_E_INVALID_HANDLE), "");
static_assert(err::kScardNoSmartcard == static_cast<Error>(SCARD_E_NO_SMARTCARD), "");
static_assert(err::kScardUnknownReader == static_cast<Error>(SCARD_E_UNKNOWN_READER), "");
static_assert(err::kScardInsufficientBuffer == static_cast<Error>(SCARD_E_INSUFFICIENT_BUFFER), "");
// The same holds for the scope, share mode, protocol, disposition, attribute ids and control-code
// builder, which callers pass straight into winscard.
static_assert(scard::kScopeUser == SCARD_SCOPE_USER && scard::kShareShared == SCARD_SHARE_SHARED, "");
static_assert(scard::kShareDirect == SCARD_SHARE_DIRECT && scard::kProtocolT1 == SCARD_PROTOCOL_T1, "");
static_assert(scard::kLeaveCard == SCARD_LEAVE_CARD, "");
static_assert(scard::kAttrAtrString == SCARD_ATTR_ATR_STRING && scard::kAttrChannelId == SCARD_ATTR_CHANNEL_ID, "");
static_assert(scard::CtlCode(2051) == SCARD_CTL_CODE(2051), "");

// The winscard entry points this adapter uses, resolved once.
struct WinScard {
  // Stays ERROR_MOD_NOT_FOUND when winscard.dll cannot be loaded, and becomes ERROR_PROC_NOT_FOUND
  // when any entry point is missing.
  Error loadError = ERROR_MOD_NOT_FOUND;  // 0 once every entry point is there
  decltype(&::SCardEstablishContext) establishContext = nullptr;
  decltype(&::SCardReleaseContext) releaseContext = nullptr;
  decltype(&::SCardListReadersW) listReaders = nullptr;
  decltype(&::SCardFreeMemory) freeMemory = nullptr;
  decltype(&::SCardConnectA) connect = nullptr;
  decltype(&::SCardGetAttrib) getAttrib = nullptr;
  decltype(&::SCardControl) control = nullptr;
  decltype(&::SCardDisconnect) disconnect = nullptr;
};

WinScard LoadWinScard() {
  WinScard api;
  HMODULE module = nullptr;
  if (win32::LoadSystemLibrary(L"winscard.dll", module) != err::kSuccess) return api;
  // The && chain stops at the first name that does not resolve and leaves the later pointers null;
  // loadError is then nonzero, and every method checks it before calling any of them.
  const bool complete = win32::ResolveProc(module, "SCardEstablishContext", api.establishContext) &&
                        win32::ResolveProc(module, "SCardReleaseContext", api.releaseContext) &&
                        win32::ResolveProc(module, "SCardListReadersW", api.listReaders) &&
                        win32::ResolveProc(module, "SCardFreeMemory", api.freeMemory) &&
                        win32::ResolveProc(module, "SCardConnectA", api.connect) &&
                        win32::ResolveProc(module, "SCardGetAttrib", api.getAttrib) &&
                        win32::ResolveProc(module, "SCardControl", api.control) &&
                        win32::ResolveProc(module, "SCardDisconnect", api.disconnect);
  api.loadError = complete ? err::kSuccess : static_cast<Error>(ERROR_PROC_NOT_FOUND);
  return api;
}

// Loaded on first use and never unloaded (contexts handed out may outlive any owner).
const WinScard& Api() {
  // Built once, under the language's thread-safe static initialisation. A failed load is kept as
  // well, so every later call answers the same loadError without trying again.
  static const WinScard api = LoadWinScard();
  return api;
}

// winscard answers LONG codes whose bit patterns are the port's Error values, as the asserts above
// require.
Error Result(LONG rc) { return static_cast<Error>(rc); }
SCARDCONTEXT ToContext(ScardContext context) { return static_cast<SCARDCONTEXT>(context); }
SCARDHANDLE ToCard(ScardHandle card) { return static_cast<SCARDHANDLE>(card); }

class Win32SmartCards final : public SmartCards {
 public:
  Error EstablishContext(std::uint32_t scope, ScardContext& context) override {
    context = ScardContext::None;
    const WinScard& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    SCARDCONTEXT established = 0;
    const LONG rc = api.establishContext(scope, nullptr, nullptr, &established);
    // On failure, context stays None.
    if (rc != SCARD_S_SUCCESS) return Result(rc);
    context = static_cast<ScardContext>(established);
    return err::kSuccess;
  }

  Error ReleaseContext(ScardContext context) override {
    const WinScard& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    return Result(api.releaseContext(ToContext(context)));
  }

  Error ListReaders(ScardContext context, const std::u16string& groups,
                    std::vector<std::u16string>& readers) override {
    readers.clear();
    const WinScard& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    // A multi-string of one group: the name and two terminating zeros.
    std::u16string groupList = groups;
    groupList.push_back(u'\0');
    LPWSTR list = nullptr;
    // SCARD_AUTOALLOCATE makes winscard allocate the list itself and store its address in list,
    // and size comes back in characters; the block is freed with freeMemory below.
    DWORD size = SCARD_AUTOALLOCATE;
    const LONG rc = api.listReaders(ToContext(context),
                                    groups.empty() ? nullptr : reinterpret_cast<LPCWSTR>(groupList.c_str()),
                                    reinterpret_cast<LPWSTR>(&list), &size);
    if (rc != SCARD_S_SUCCESS) return Result(rc);
    if (list == nullptr) return err::kSuccess;
    // Names up to the empty one, never past the size the service gave.
    const char16_t* at = reinterpret_cast<const char16_t*>(list);
    // For A,0,B,0,0 with size 5, the loop takes A, moves to index 2, takes B, moves to index 4 and
    // stops on the empty name, so readers is {A, B}.
    const char16_t* end = at + size;
    while (at < end && *at != u'\0') {
      const char16_t* stop = at;
      while (stop < end && *stop != u'\0') ++stop;
      readers.emplace_back(at, stop);
      at = stop + 1;
    }
    api.freeMemory(ToContext(context), list);
    return err::kSuccess;
  }

  Error Connect(ScardContext context, const std::string& reader, std::uint32_t shareMode,
                std::uint32_t preferredProtocols, ScardHandle& card, std::uint32_t& activeProtocol) override {
    card = ScardHandle::None;
    activeProtocol = scard::kProtocolUndefined;
    const WinScard& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    SCARDHANDLE connected = 0;
    DWORD protocol = 0;
    // The reader name goes in as an ANSI string, while ListReaders hands out UTF-16 names.
    const LONG rc = api.connect(ToContext(context), reader.c_str(), shareMode, preferredProtocols, &connected, &protocol);
    // On failure, card stays None and activeProtocol stays kProtocolUndefined, as set at the top.
    if (rc != SCARD_S_SUCCESS) return Result(rc);
    card = static_cast<ScardHandle>(connected);
    activeProtocol = protocol;
    return err::kSuccess;
  }

  Error GetAttrib(ScardHandle card, std::uint32_t attrId, std::uint8_t* buffer, std::uint32_t& length) override {
    const WinScard& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    // A null buffer turns the call into a size query: size 0 goes in and the required length comes
    // out. With an 8-byte buffer and a 20-byte attribute, the answer is
    // SCARD_E_INSUFFICIENT_BUFFER with length 20; on any other error, length keeps its old value.
    DWORD size = buffer != nullptr ? length : 0;
    const LONG rc = api.getAttrib(ToCard(card), attrId, buffer, &size);
    if (rc == SCARD_S_SUCCESS || rc == static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER)) length = size;
    return Result(rc);
  }

  Error Control(ScardHandle card, std::uint32_t controlCode, const std::uint8_t* in, std::uint32_t inSize,
                std::uint8_t* out, std::uint32_t outSize, std::uint32_t& returned) override {
    returned = 0;
    const WinScard& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    DWORD got = 0;
    const LONG rc = api.control(ToCard(card), controlCode, in, inSize, out, outSize, &got);
    // returned is set only on success and stays 0 otherwise.
    if (rc == SCARD_S_SUCCESS) returned = got;
    return Result(rc);
  }

  Error Disconnect(ScardHandle card, std::uint32_t disposition) override {
    const WinScard& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    // disposition says what happens to the card, for example scard::kLeaveCard.
    return Result(api.disconnect(ToCard(card), disposition));
  }
};

}  // namespace

template <>
SmartCards& DefaultPort<SmartCards>() {
  static Win32SmartCards instance;
  return instance;
}

}  // namespace platform
