// One contract per port, written once and run against every implementation: the
// fakes (unit tests, both builds), the simulated machine (host tests) and the
// Win32 adapters (under Wine). Each test program instantiates the suites with the
// implementations it has:
//
//   INSTANTIATE_TEST_SUITE_P(Host, FileSystemContract,
//                            ::testing::Values(contract::FileSystemImpl{"host", MakeHostFileSystemEnv}),
//                            contract::ImplName);
//
// An implementation comes with a small environment that arranges state the port
// itself cannot make (files, registry values, stores to look into) in whatever it
// keeps: memory, a fresh simulated machine directory, a temporary folder or key.
// The expected answers are those of Windows as Wine's kernel32, advapi32,
// crypt32 and shell32 give them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CertStores.h"
#include "platform/Files.h"
#include "platform/Mutexes.h"
#include "platform/ProcessStart.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/ShellFolders.h"
#include "platform/Signatures.h"

namespace contract {

// --- FileSystem --------------------------------------------------------------
// Paths below Root() are relative, with backslashes, in ASCII unless said.
class FileSystemEnv {
 public:
  virtual ~FileSystemEnv() = default;
  virtual platform::FileSystem& files() = 0;
  // The test's own empty directory as a Windows path, without trailing backslash.
  virtual std::string Root() = 0;
  virtual void MakeDir(const std::string& relative) = 0;
  virtual void WriteFile(const std::string& relative, const std::string& bytes) = 0;
  // An empty file whose name (below Root) is wide text outside the ANSI code page.
  virtual void MakeFileW(const std::u16string& relative) = 0;
  // A file's content; nullopt when there is no file of that name.
  virtual std::optional<std::string> ReadFile(const std::string& relative) = 0;
  // Whether a directory of that name exists.
  virtual bool IsDirectory(const std::string& relative) = 0;
};

// --- ProfileFiles -------------------------------------------------------------
class ProfileFilesEnv {
 public:
  virtual ~ProfileFilesEnv() = default;
  virtual platform::ProfileFiles& profiles() = 0;
  // Writes a file of these bytes and answers its full Windows path.
  virtual std::string WriteFile(const std::string& name, const std::string& bytes) = 0;
  // A full Windows path where no file is.
  virtual std::string MissingFile() = 0;
};

// --- CertStores ---------------------------------------------------------------
class CertStoresEnv {
 public:
  virtual ~CertStoresEnv() = default;
  virtual platform::CertStores& stores() = 0;
  // A current user's system store of the test's own, empty at the start.
  virtual std::u16string StoreName() = 0;
  // What a current user's store holds: the upper-case hex SHA-1 thumbprints, sorted.
  virtual std::vector<std::string> Thumbprints(const std::u16string& store) = 0;
  // Makes the user refuse the confirmation that adding to the current user's Root
  // store asks for. False when the implementation cannot play a refusal (a real
  // desktop asks a person).
  virtual bool RefuseUserRootConfirmation() = 0;
};

// --- Registry -----------------------------------------------------------------
// Keys below Base() in the 32-bit view of HKEY_LOCAL_MACHINE; `relative` "" is
// Base() itself.
class RegistryEnv {
 public:
  virtual ~RegistryEnv() = default;
  virtual platform::Registry& registry() = 0;
  // "SOFTWARE\<a key of the test's own>", existing and empty at the start.
  virtual std::string Base() = 0;
  virtual void AddKey(const std::string& relative) = 0;
  // Names and string data are ANSI bytes, stored as RegSetValueExA stores them.
  virtual void SetValue(const std::string& relative, const std::string& name, std::uint32_t type,
                        const std::string& data) = 0;
};

// --- Registry views -------------------------------------------------------------
// One key name below HKEY_LOCAL_MACHINE\SOFTWARE in both views, as two different
// keys (on 64-bit Windows the 32-bit one lies under Wow6432Node).
class RegistryViewsEnv {
 public:
  virtual ~RegistryViewsEnv() = default;
  virtual platform::Registry& registry() = 0;
  // "SOFTWARE\<a key of the test's own>", existing and empty in both views.
  virtual std::string Base() = 0;
  // Base()\relative (made when missing) in the 32-bit view, or else the 64-bit one.
  virtual void AddKey(bool view32, const std::string& relative) = 0;
  // Names and string data are ANSI bytes, as RegSetValueExA takes them.
  virtual void SetValue(bool view32, const std::string& relative, const std::string& name, std::uint32_t type,
                        const std::string& data) = 0;
};

// --- NamedMutexes -------------------------------------------------------------
// Mutexes of one process. The port has no close: handles stay open until the
// environment ends, so every case names mutexes of its own.
class NamedMutexesEnv {
 public:
  virtual ~NamedMutexesEnv() = default;
  virtual platform::NamedMutexes& mutexes() = 0;
  // A name no other case, test or run uses, beginning with `what`.
  virtual std::string UniqueName(const std::string& what) = 0;
};

// --- ShellFolders --------------------------------------------------------------
class ShellFoldersEnv {
 public:
  virtual ~ShellFoldersEnv() = default;
  virtual platform::ShellFolders& folders() = 0;
  // Where the implementation keeps the folder (it exists at the start), as a
  // full Windows path without trailing backslash.
  virtual std::u16string Where(platform::KnownFolder folder) = 0;
  // Takes the folder away for the rest of the case (put back at the end); false
  // when the implementation cannot (a real user's profile).
  virtual bool RemoveFolder(platform::KnownFolder folder) = 0;
  virtual bool IsDirectory(const std::u16string& path) = 0;
};

// --- ProcessStarter --------------------------------------------------------------
// A small console program of the build (tests/contract/child) that writes its
// arguments after the first, one per line, into the file the first names.
class ProcessStarterEnv {
 public:
  virtual ~ProcessStarterEnv() = default;
  virtual platform::ProcessStarter& starter() = 0;
  // The program's full path in double quotes, as a command line begins.
  virtual std::u16string ChildProgram() = 0;
  // The first argument for the program: where it writes (a fresh name each call).
  virtual std::u16string OutputArgument() = 0;
  // What the program wrote there, waiting for it a few seconds; nullopt when
  // nothing came.
  virtual std::optional<std::vector<std::string>> ChildOutput() = 0;
  // A full path in an existing directory where no program is, and one in a
  // directory that does not exist.
  virtual std::u16string MissingProgram() = 0;
  virtual std::u16string ProgramInMissingDirectory() = 0;
  // What the wait for input idle answers for the console program: the result
  // and its last error. Windows documents WAIT_FAILED with ERROR_NOT_GUI_PROCESS;
  // an implementation that answers otherwise says so here with its reason.
  virtual std::pair<std::uint32_t, platform::Error> ConsoleWait() {
    return {platform::wait::kFailed, platform::err::kNotGuiProcess};
  }
};

// --- Signatures --------------------------------------------------------------------
// Files of the test's own, signed as the platform signs them (Windows: Authenticode
// signatures made by osslsigncode at build time).
class SignaturesEnv {
 public:
  virtual ~SignaturesEnv() = default;
  virtual platform::Signatures& signatures() = 0;
  enum class File {
    SignedByA,       // a program signed by signer A
    OtherSignedByA,  // another file (a library) signed by A
    SignedByB,       // the program signed by signer B
    Unsigned,        // the program without a signature
    ChangedAfterSigning,  // SignedByA with one byte of it changed since
    Missing,         // a path in an existing folder where no file is
  };
  // The full Windows path (ANSI) of such a file.
  virtual std::string Path(File file) = 0;
  // The DER bytes of signer A's or B's certificate ('A' or 'B').
  virtual std::string Signer(char which) = 0;
};

template <class Env>
struct Impl {
  const char* name;
  std::function<std::unique_ptr<Env>()> make;
};
using FileSystemImpl = Impl<FileSystemEnv>;
using ProfileFilesImpl = Impl<ProfileFilesEnv>;
using CertStoresImpl = Impl<CertStoresEnv>;
using RegistryImpl = Impl<RegistryEnv>;
using RegistryViewsImpl = Impl<RegistryViewsEnv>;
using NamedMutexesImpl = Impl<NamedMutexesEnv>;
using ShellFoldersImpl = Impl<ShellFoldersEnv>;
using ProcessStarterImpl = Impl<ProcessStarterEnv>;
using SignaturesImpl = Impl<SignaturesEnv>;

// The implementation `name` whose environment is a new `Env` (derived from `Base`).
template <class Env, class Base>
Impl<Base> MakeImpl(const char* name) {
  return {name, [] { return std::unique_ptr<Base>(new Env()); }};
}

template <class Env>
inline std::string ImplName(const ::testing::TestParamInfo<Impl<Env>>& info) {
  return info.param.name;
}

template <class Env>
class Contract : public ::testing::TestWithParam<Impl<Env>> {
 protected:
  void SetUp() override {
    env_ = this->GetParam().make();
    ASSERT_NE(env_, nullptr);
  }
  Env& env() { return *env_; }

 private:
  std::unique_ptr<Env> env_;
};

class FileSystemContract : public Contract<FileSystemEnv> {
 protected:
  void SetUp() override;  // lays out the files every case looks at
  platform::FileSystem& fs() { return env().files(); }
  std::string Path(const std::string& relative) { return env().Root() + "\\" + relative; }
  std::u16string WidePath(const std::string& relative) {
    const std::string path = Path(relative);
    return std::u16string(path.begin(), path.end());
  }
};
class ProfileFilesContract : public Contract<ProfileFilesEnv> {};
class CertStoresContract : public Contract<CertStoresEnv> {};
class RegistryContract : public Contract<RegistryEnv> {};
class RegistryViewsContract : public Contract<RegistryViewsEnv> {};
class NamedMutexesContract : public Contract<NamedMutexesEnv> {};
class ShellFoldersContract : public Contract<ShellFoldersEnv> {};
class ProcessStarterContract : public Contract<ProcessStarterEnv> {};
class SignaturesContract : public Contract<SignaturesEnv> {};

}  // namespace contract
