// ShellFolders over shell32 (SHGetFolderPathA, SHGetKnownFolderPath) and ole32
// (CoTaskMemFree). Both DLLs are known DLLs that Windows always takes from the
// system directory, so they may be imported at link time.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include "platform/ShellFolders.h"

namespace platform {
namespace {

// The known-folder ids, spelled out here so that no GUID library has to be
// linked (the values are fixed by Windows).
constexpr GUID kFolderIdLocalAppDataLow = {0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}};
constexpr GUID kFolderIdLocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
constexpr GUID kFolderIdRoamingAppData = {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
constexpr GUID kFolderIdProgramData = {0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
constexpr GUID kFolderIdProgramFilesX86 = {0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};

const GUID* FolderId(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::LocalAppDataLow: return &kFolderIdLocalAppDataLow;
    case KnownFolder::LocalAppData: return &kFolderIdLocalAppData;
    case KnownFolder::RoamingAppData: return &kFolderIdRoamingAppData;
    case KnownFolder::ProgramData: return &kFolderIdProgramData;
    case KnownFolder::ProgramFilesX86: return &kFolderIdProgramFilesX86;
  }
  return nullptr;
}

class Win32ShellFolders final : public ShellFolders {
 public:
  HResult GetFolderPathA(int csidl, std::uint32_t flags, std::string& path) override {
    path.clear();
    char buffer[MAX_PATH + 1] = {};  // SHGetFolderPathA writes at most MAX_PATH characters
    const HRESULT hr = ::SHGetFolderPathA(nullptr, csidl, nullptr, flags, buffer);
    // S_FALSE (the folder is known but missing) leaves the buffer unwritten: the
    // path stays empty then.
    if (SUCCEEDED(hr)) path = buffer;
    return hr;
  }

  HResult GetKnownFolderPath(KnownFolder folder, std::uint32_t flags, std::u16string& path) override {
    path.clear();
    const GUID* id = FolderId(folder);
    if (id == nullptr) return E_INVALIDARG;
    PWSTR found = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(*id, flags, nullptr, &found);
    // The caller frees the buffer whether or not the call succeeded (on failure
    // it is usually null, which CoTaskMemFree accepts).
    if (SUCCEEDED(hr) && found != nullptr) path = reinterpret_cast<const char16_t*>(found);
    ::CoTaskMemFree(found);
    return hr;
  }
};

}  // namespace

template <>
ShellFolders& DefaultPort<ShellFolders>() {
  static Win32ShellFolders instance;
  return instance;
}

}  // namespace platform
