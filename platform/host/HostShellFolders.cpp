#include "platform/host/HostShellFolders.h"

#include <sys/stat.h>

#include <system_error>

#include "text/Text.h"

namespace fs = std::filesystem;

namespace platform::host {

namespace {

constexpr HResult kOk = 0;
using hr::kAccessDenied;
using hr::kFileNotFound;
using hr::kInvalidArg;
using hr::kPathNotFound;

}  // namespace

HResult HostShellFolders::Locate(const std::u16string& windowsPath, bool create) const {
  if (!machine_.usable()) return kPathNotFound;
  const fs::path host = machine_.ToHostPath(windowsPath);
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? kOk : kAccessDenied;
  if (!create) return kFileNotFound;
  std::error_code ec;
  fs::create_directories(host, ec);
  return ec ? kAccessDenied : kOk;
}

HResult HostShellFolders::GetFolderPathA(int csidl, std::uint32_t, std::string& path) {
  path.clear();
  // Built wide, so that a user name outside the ANSI code page still finds its
  // folder; the caller gets the ANSI spelling, as SHGetFolderPathA converts.
  const std::u16string profile = u"C:\\users\\" + text::Utf8ToWide(userName_);
  std::u16string folder;
  // The low byte names the folder; the bits above it are flags.
  switch (csidl & shell::kCsidlFolderMask) {
    case shell::kCsidlAppData: folder = profile + u"\\AppData\\Roaming"; break;
    case shell::kCsidlLocalAppData: folder = profile + u"\\AppData\\Local"; break;
    case shell::kCsidlCommonAppData: folder = u"C:\\ProgramData"; break;
    case shell::kCsidlProgramFilesX86: folder = u"C:\\Program Files (x86)"; break;
    default: return kInvalidArg;
  }
  // The flags (SHGFP_TYPE_CURRENT or _DEFAULT) change nothing: no folder is
  // redirected on the simulated machine.
  // CSIDL_FLAG_DONT_VERIFY: the path whether the folder is there or not.
  const HResult hr =
      (csidl & shell::kCsidlFlagDontVerify) ? kOk : Locate(folder, (csidl & shell::kCsidlFlagCreate) != 0);
  if (hr == kOk) path = text::WideToAnsi(folder);
  return hr;
}

HResult HostShellFolders::GetKnownFolderPath(KnownFolder folder, std::uint32_t flags, std::u16string& path) {
  path.clear();
  const std::u16string profile = u"C:\\users\\" + text::Utf8ToWide(userName_);
  std::u16string where;
  switch (folder) {
    case KnownFolder::LocalAppDataLow: where = profile + u"\\AppData\\LocalLow"; break;
    case KnownFolder::LocalAppData: where = profile + u"\\AppData\\Local"; break;
    case KnownFolder::RoamingAppData: where = profile + u"\\AppData\\Roaming"; break;
    case KnownFolder::ProgramData: where = u"C:\\ProgramData"; break;
    case KnownFolder::ProgramFilesX86: where = u"C:\\Program Files (x86)"; break;
    default: return kInvalidArg;
  }
  // KF_FLAG_DEFAULT_PATH changes nothing either, for the same reason.
  const HResult hr = Locate(where, (flags & shell::kKfFlagCreate) != 0);
  if (hr == kOk) path = where;
  return hr;
}

}  // namespace platform::host
