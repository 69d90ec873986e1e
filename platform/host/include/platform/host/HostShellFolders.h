// Shell folders of the simulated machine, where Wine keeps them:
//
//   C:\users\<user>\AppData\Local        LocalAppData, CSIDL_LOCAL_APPDATA
//   C:\users\<user>\AppData\LocalLow     LocalAppDataLow (no CSIDL)
//   C:\users\<user>\AppData\Roaming      RoamingAppData, CSIDL_APPDATA
//   C:\ProgramData                       ProgramData, CSIDL_COMMON_APPDATA
//   C:\Program Files (x86)               ProgramFilesX86, CSIDL_PROGRAM_FILESX86
//
// With the create flag (KF_FLAG_CREATE, CSIDL_FLAG_CREATE) a missing folder is
// made, its parents too; without it a missing folder answers
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (0x80070002) from both calls, as
// Windows does. (Wine's SHGetKnownFolderPath answers ERROR_PATH_NOT_FOUND,
// 0x80070003, instead; callers must take any failure as "no folder".) Other
// CSIDLs answer E_INVALIDARG, as an unknown CSIDL does on Windows. The CSIDL is
// its low byte; CSIDL_FLAG_DONT_VERIFY answers the path without looking.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/ShellFolders.h"
#include "platform/host/Machine.h"

namespace platform::host {

class HostShellFolders final : public ShellFolders {
 public:
  // `userName`: the simulated user (see UserNameFromEnvironment), UTF-8.
  explicit HostShellFolders(const Machine& machine, std::string userName = "user")
      : machine_(machine), userName_(std::move(userName)) {}

  HResult GetFolderPathA(int csidl, std::uint32_t flags, std::string& path) override;
  HResult GetKnownFolderPath(KnownFolder folder, std::uint32_t flags, std::u16string& path) override;

 private:
  // Looks for the folder at its Windows path and makes it when `create`: S_OK or
  // the failure.
  HResult Locate(const std::u16string& windowsPath, bool create) const;

  const Machine& machine_;
  const std::string userName_;
};

}  // namespace platform::host
