/*
 * Answers shell-folder lookups from two maps that tests can edit: known folders with UTF-16 paths
 * and CSIDLs with ANSI paths. The constructor seeds both maps. Each call records its flags, takes
 * any planned HRESULT from `faults`, and looks the folder up. It then asks Locate whether the path
 * exists; a create flag takes the path off `missingFolders`, so later calls find it even without
 * the flag.
 */
#include "FakeShellFolders.h"

namespace testsupport {

using platform::Error;
using Op = FakeShellFolders::Op;

const char* OpName(FakeShellFolders::Op op) {
  switch (op) {
    case Op::GetFolderPathA: return "GetFolderPathA";
    case Op::GetKnownFolderPath: return "GetKnownFolderPath";
  }
  return "?";
}

namespace {
constexpr platform::HResult kHrFileNotFound = platform::hr::kFileNotFound;
constexpr platform::HResult kHrInvalidArg = platform::hr::kInvalidArg;
}  // namespace

FakeShellFolders::FakeShellFolders() {
  using platform::KnownFolder;
  namespace shell = platform::shell;
  knownFolders = {
      {KnownFolder::LocalAppDataLow, u"C:\\Users\\test\\AppData\\LocalLow"},
      {KnownFolder::LocalAppData, u"C:\\Users\\test\\AppData\\Local"},
      {KnownFolder::RoamingAppData, u"C:\\Users\\test\\AppData\\Roaming"},
      {KnownFolder::ProgramData, u"C:\\ProgramData"},
      {KnownFolder::ProgramFilesX86, u"C:\\Program Files (x86)"},
  };
  csidlFolders = {
      {shell::kCsidlAppData, "C:\\Users\\test\\AppData\\Roaming"},
      {shell::kCsidlLocalAppData, "C:\\Users\\test\\AppData\\Local"},
      {shell::kCsidlCommonAppData, "C:\\ProgramData"},
      {shell::kCsidlProgramFilesX86, "C:\\Program Files (x86)"},
  };
}

const char* FakeShellFolders::Name(platform::KnownFolder folder) {
  switch (folder) {
    case platform::KnownFolder::LocalAppDataLow: return "LocalAppDataLow";
    case platform::KnownFolder::LocalAppData: return "LocalAppData";
    case platform::KnownFolder::RoamingAppData: return "RoamingAppData";
    case platform::KnownFolder::ProgramData: return "ProgramData";
    case platform::KnownFolder::ProgramFilesX86: return "ProgramFilesX86";
  }
  return "?";
}

platform::HResult FakeShellFolders::GetFolderPathA(int csidl, std::uint32_t, std::string& path) {
  namespace shell = platform::shell;
  path.clear();
  lastCsidl = csidl;
  // The flag bits are masked off for the lookup and the fault detail, while lastCsidl keeps the
  // value as given.
  const int folder = csidl & shell::kCsidlFolderMask;
  // The planned value is cast straight through, so a test plans the exact HRESULT to answer.
  if (Error e = faults.Take(Op::GetFolderPathA, std::to_string(folder))) return static_cast<platform::HResult>(e);
  auto it = csidlFolders.find(folder);
  if (it == csidlFolders.end()) return kHrInvalidArg;
  if (it->second.empty()) return kHrFileNotFound;
  if (!(csidl & shell::kCsidlFlagDontVerify) &&
      !Locate(std::u16string(it->second.begin(), it->second.end()), (csidl & shell::kCsidlFlagCreate) != 0)) {
    return kHrFileNotFound;
  }
  path = it->second;
  return 0;
}

platform::HResult FakeShellFolders::GetKnownFolderPath(platform::KnownFolder folder, std::uint32_t flags,
                                                       std::u16string& path) {
  path.clear();
  lastKnownFolderFlags = flags;
  if (Error e = faults.Take(Op::GetKnownFolderPath, Name(folder))) return static_cast<platform::HResult>(e);
  auto it = knownFolders.find(folder);
  // Unlike CSIDLs, an unknown known folder answers not-found, not invalid-argument.
  if (it == knownFolders.end() || it->second.empty()) return kHrFileNotFound;
  if (!Locate(it->second, (flags & platform::shell::kKfFlagCreate) != 0)) return kHrFileNotFound;
  path = it->second;
  return 0;
}

// Present answers true; missing with `create` is erased and answers true; missing without it
// answers false, the only case that leaves state as it was.
bool FakeShellFolders::Locate(const std::u16string& path, bool create) {
  if (missingFolders.count(path) == 0) return true;
  if (create) missingFolders.erase(path);
  return create;
}

}  // namespace testsupport
