// Shell folders at settable paths. A folder without a path answers
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (as a missing folder does, even with
// the create flag); a folder in `missingFolders` does so until a create flag
// makes it; CSIDL_FLAG_DONT_VERIFY answers its path all the same. A CSIDL the
// fake does not know answers E_INVALIDARG. Failures are planned as HRESULTs:
//
//   shell.faults.Fail(FakeShellFolders::Op::GetKnownFolderPath, "LocalAppDataLow", 0x80070005);
//   shell.faults.Fail(FakeShellFolders::Op::GetFolderPathA, std::to_string(platform::shell::kCsidlAppData),
//                     0x80004005);
//
// (the CSIDL in the detail without its flags). The flags of the last call
// are kept: the CSIDL as given, the known-folder flags.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "Faults.h"
#include "platform/ShellFolders.h"

namespace testsupport {

class FakeShellFolders : public platform::ShellFolders {
 public:
  enum class Op {
    GetFolderPathA,      // the CSIDL in decimal, without its flags
    GetKnownFolderPath,  // the folder's Name()
  };
  friend const char* OpName(Op op);

  FakeShellFolders();
  std::map<platform::KnownFolder, std::u16string> knownFolders;
  std::map<int, std::string> csidlFolders;  // by CSIDL without its flags
  std::set<std::u16string> missingFolders;  // paths (a CSIDL's in ASCII) not made yet
  int lastCsidl = 0;
  std::uint32_t lastKnownFolderFlags = 0;

  platform::HResult GetFolderPathA(int csidl, std::uint32_t flags, std::string& path) override;
  platform::HResult GetKnownFolderPath(platform::KnownFolder folder, std::uint32_t flags, std::u16string& path) override;

  static const char* Name(platform::KnownFolder folder);
  Faults<Op> faults;

 private:
  // Whether the folder is there, made when `create`.
  bool Locate(const std::u16string& path, bool create);
};

}  // namespace testsupport
