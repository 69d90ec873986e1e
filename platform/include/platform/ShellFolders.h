// Shell folders: the known-folder interface and the older CSIDL one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"
#include "platform/Ports.h"

namespace platform {


enum class KnownFolder { LocalAppDataLow, LocalAppData, RoamingAppData, ProgramData, ProgramFilesX86 };

namespace shell {
constexpr int kCsidlAppData = 0x001A;          // CSIDL_APPDATA
constexpr int kCsidlLocalAppData = 0x001C;     // CSIDL_LOCAL_APPDATA
constexpr int kCsidlCommonAppData = 0x0023;    // CSIDL_COMMON_APPDATA
constexpr int kCsidlProgramFilesX86 = 0x002A;  // CSIDL_PROGRAM_FILESX86
constexpr int kCsidlFlagCreate = 0x8000;       // CSIDL_FLAG_CREATE
constexpr int kCsidlFlagDontVerify = 0x4000;   // CSIDL_FLAG_DONT_VERIFY
constexpr int kCsidlFolderMask = 0x00FF;       // CSIDL_FOLDER_MASK: the id; the bits above are flags
constexpr std::uint32_t kTypeDefault = 1;      // SHGFP_TYPE_DEFAULT
constexpr std::uint32_t kKfFlagCreate = 0x8000;       // KF_FLAG_CREATE
constexpr std::uint32_t kKfFlagDefaultPath = 0x0400;  // KF_FLAG_DEFAULT_PATH
}  // namespace shell

class ShellFolders {
 public:
  virtual ~ShellFolders() = default;
  // SHGetFolderPathA(NULL, csidl, NULL, flags, buffer): S_OK (0) or a failing
  // HRESULT (negative); the path is ANSI without a trailing backslash.
  virtual HResult GetFolderPathA(int csidl, std::uint32_t flags, std::string& path) = 0;
  // SHGetKnownFolderPath(folder, flags, NULL, &path) with CoTaskMemFree of the path.
  virtual HResult GetKnownFolderPath(KnownFolder folder, std::uint32_t flags, std::u16string& path) = 0;
};

template <>
ShellFolders& DefaultPort<ShellFolders>();

}  // namespace platform
