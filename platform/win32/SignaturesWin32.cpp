// Signatures over wintrust, loaded at run time from System32 (like crypt32: a
// wintrust.dll beside the program must never be the one that judges signatures).
//
// WinVerifyTrust with the Authenticode policy checks, in this order, that the file
// carries a signature, that the signer's signature over the signed data holds and
// that the digest in it is the file's (these two make the signature intact), and
// then the signer's chain up to a root this machine trusts. Only the first part
// is asked for here: the caller compares signers and does not need the machine to
// trust them. So a failure of the chain alone still answers the signer; a failure
// of any earlier step answers the step's error, which the provider data also keeps
// as the error of its object step (TRUSTERROR_STEP_FINAL_OBJPROV). Measured under
// Wine 8 (files signed by osslsigncode with a test root the prefix does not know):
//   intact                                    0 (where Windows answers CERT_E_UNTRUSTEDROOT), one
//                                             certificate in the signer's chain
//   one byte of the DOS stub or code changed  TRUST_E_BAD_DIGEST, object step the same
//   no signature                              TRUST_E_NOSIGNATURE, object step the same
//   no file                                   ERROR_FILE_NOT_FOUND (2), object step the same
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

#include "SystemLibrary.h"
#include "platform/Signatures.h"

namespace platform {
namespace {

static_assert(err::kTrustNoSignature == static_cast<Error>(TRUST_E_NOSIGNATURE), "");
static_assert(err::kTrustBadDigest == static_cast<Error>(TRUST_E_BAD_DIGEST), "");
static_assert(err::kCertUntrustedRoot == static_cast<Error>(CERT_E_UNTRUSTEDROOT), "");
static_assert(err::kCertChaining == static_cast<Error>(CERT_E_CHAINING), "");

struct WinTrust {
  Error loadError = ERROR_MOD_NOT_FOUND;
  decltype(&::WinVerifyTrust) verifyTrust = nullptr;
  decltype(&::WTHelperProvDataFromStateData) provDataFromStateData = nullptr;
  decltype(&::WTHelperGetProvSignerFromChain) provSignerFromChain = nullptr;
};

WinTrust LoadWinTrust() {
  WinTrust api;
  HMODULE module = nullptr;
  // wintrust loads imagehlp late, on the first file it hashes, and imagehlp imports
  // dbghelp. Wine 8 resolves those two from the program's folder first (a planted
  // dbghelp.dll beside the program was loaded so, despite HardenDllSearch), where
  // Windows keeps to System32. Loaded from System32 beforehand, the modules already
  // there are the ones used.
  for (const wchar_t* dependency : {L"dbghelp.dll", L"imagehlp.dll"})
    if (Error e = win32::LoadSystemLibrary(dependency, module)) {
      api.loadError = e;
      return api;
    }
  if (win32::LoadSystemLibrary(L"wintrust.dll", module) != err::kSuccess) return api;
  const bool complete = win32::ResolveProc(module, "WinVerifyTrust", api.verifyTrust) &&
                        win32::ResolveProc(module, "WTHelperProvDataFromStateData", api.provDataFromStateData) &&
                        win32::ResolveProc(module, "WTHelperGetProvSignerFromChain", api.provSignerFromChain);
  api.loadError = complete ? err::kSuccess : static_cast<Error>(ERROR_PROC_NOT_FOUND);
  return api;
}

const WinTrust& Api() {
  static const WinTrust api = LoadWinTrust();
  return api;
}

// Answers of the chain step only: the signature itself was checked before it.
bool ChainOnly(LONG result) {
  switch (static_cast<HRESULT>(result)) {
    case CERT_E_UNTRUSTEDROOT:      // a root this machine does not trust
    case CERT_E_CHAINING:           // no chain to any root
    case CERT_E_UNTRUSTEDTESTROOT:  // a test root
      return true;
    default:
      return false;
  }
}

std::wstring Widen(const std::string& ansi) {
  if (ansi.empty()) return std::wstring();
  const int length = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], length);
  return wide;
}

class Win32Signatures final : public Signatures {
 public:
  Error GetFileSigner(const std::string& fullPath, std::string& signerCertificate) override {
    signerCertificate.clear();
    const WinTrust& api = Api();
    if (api.loadError != err::kSuccess) return api.loadError;
    const std::wstring path = Widen(fullPath);
    // WinVerifyTrust answers a missing file with a policy error; say what it is.
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      return error != 0 ? error : static_cast<Error>(ERROR_FILE_NOT_FOUND);
    }

    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // Nothing is fetched from the network: no revocation, cached URLs only.
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = api.verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    Error answer = static_cast<Error>(result);
    if (result == ERROR_SUCCESS || ChainOnly(result)) answer = Signer(data.hWVTStateData, signerCertificate);

    data.dwStateAction = WTD_STATEACTION_CLOSE;
    api.verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return answer;
  }

  Error HoldFile(const std::string& fullPath, FileHold& hold) override {
    hold = FileHold::None;
    // No FILE_SHARE_WRITE, no FILE_SHARE_DELETE: the file cannot be opened for
    // writing, renamed or deleted while held. The loader's own read and execute
    // access shares with it.
    HANDLE file = ::CreateFileW(Widen(fullPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
    hold = static_cast<FileHold>(reinterpret_cast<std::uintptr_t>(file));
    return err::kSuccess;
  }

  Error ReleaseFile(FileHold hold) override {
    if (hold == FileHold::None) return ERROR_INVALID_HANDLE;
    return ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(hold))) ? err::kSuccess
                                                                                       : ::GetLastError();
  }

 private:
  // The leaf certificate of the first signer, after checking that the steps which
  // make a signature intact (the file's digest, the signer's signature) reported
  // no error of their own.
  static Error Signer(HANDLE state, std::string& signerCertificate) {
    const WinTrust& api = Api();
    CRYPT_PROVIDER_DATA* provider = api.provDataFromStateData(state);
    if (provider == nullptr) return static_cast<Error>(TRUST_E_NOSIGNATURE);
    if (provider->padwTrustStepErrors != nullptr) {
      for (DWORD step : {static_cast<DWORD>(TRUSTERROR_STEP_FINAL_OBJPROV), static_cast<DWORD>(TRUSTERROR_STEP_FINAL_SIGPROV)})
        if (step < provider->cdwTrustStepErrors && provider->padwTrustStepErrors[step] != 0)
          return provider->padwTrustStepErrors[step];
    }
    CRYPT_PROVIDER_SGNR* signer = api.provSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
        signer->pasCertChain[0].pCert == nullptr)
      return static_cast<Error>(TRUST_E_NOSIGNATURE);
    const CERT_CONTEXT* leaf = signer->pasCertChain[0].pCert;
    signerCertificate.assign(reinterpret_cast<const char*>(leaf->pbCertEncoded), leaf->cbCertEncoded);
    return err::kSuccess;
  }
};

}  // namespace

template <>
Signatures& DefaultPort<Signatures>() {
  static Win32Signatures instance;
  return instance;
}

}  // namespace platform
