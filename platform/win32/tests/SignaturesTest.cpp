// What only Windows' share modes give: a held file cannot be changed, replaced or
// deleted, and can still be loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Win32TestSupport.h"
#include "platform/Signatures.h"

namespace {

// Keeps the test program's path up to and including its last backslash and appends signed\a.dll.
std::string SignedLibrary() {
  char path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, length);
  return self.substr(0, self.find_last_of('\\') + 1) + "signed\\a.dll";
}

TEST(Win32Signatures, HeldFileCannotBeChangedReplacedOrDeletedButLoads) {
  win32test::TempFolder folder;
  const std::string library = folder.Path("held.dll");
  // Two copies of the same signed library: held.dll is held, and other.dll is the file that tries
  // to replace it.
  ASSERT_TRUE(::CopyFileA(SignedLibrary().c_str(), library.c_str(), FALSE)) << SignedLibrary();
  const std::string other = folder.Path("other.dll");
  ASSERT_TRUE(::CopyFileA(SignedLibrary().c_str(), other.c_str(), FALSE));

  auto& signatures = platform::DefaultPort<platform::Signatures>();
  platform::FileHold hold = platform::FileHold::None;
  ASSERT_EQ(signatures.HoldFile(library, hold), platform::err::kSuccess);

  // The writer itself shares read, write and delete, so a sharing violation can only come from the
  // share mode of the hold.
  HANDLE writer = ::CreateFileA(library.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing while held";
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_FALSE(::DeleteFileA(library.c_str())) << "deleted while held";
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::MoveFileExA(other.c_str(), library.c_str(), MOVEFILE_REPLACE_EXISTING)) << "replaced while held";
  EXPECT_FALSE(::MoveFileA(library.c_str(), folder.Path("moved.dll").c_str())) << "renamed while held";

  std::string signer;
  EXPECT_EQ(signatures.GetFileSigner(library, signer), platform::err::kSuccess);
  EXPECT_FALSE(signer.empty());
  // A successful load shows the hold still lets the loader open and map the file.
  HMODULE loaded = ::LoadLibraryA(library.c_str());
  EXPECT_NE(loaded, nullptr) << "not loaded while held: " << ::GetLastError();

  // The hold is released and the library freed before the replace, since a mapped image also keeps
  // its file from being replaced.
  ASSERT_EQ(signatures.ReleaseFile(hold), platform::err::kSuccess);
  if (loaded) ::FreeLibrary(loaded);
  EXPECT_TRUE(::MoveFileExA(other.c_str(), library.c_str(), MOVEFILE_REPLACE_EXISTING)) << ::GetLastError();
}

}  // namespace
