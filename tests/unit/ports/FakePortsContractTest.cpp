// The port contracts (tests/contract) against the fakes, so that a unit test of
// the core sees what Windows would show: the fakes answer as the simulated
// machine and the Win32 adapters do.
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "Contracts.h"
#include "FakeCertStores.h"
#include "FakeFileSystem.h"
#include "FakeNamedMutexes.h"
#include "FakeProcessStarter.h"
#include "FakeProfileFiles.h"
#include "FakeRegistry.h"
#include "FakeShellFolders.h"
#include "FakeSignatures.h"
#include "TestCertificate.h"
#include "platform/WinRules.h"

namespace {

// Adapts the fake file system to the file-system contract. Every relative path is placed under
// C:\contract, and both that root and the fake's temporary folder exist from construction on.
class FakeFileSystemEnv final : public contract::FileSystemEnv {
 public:
  FakeFileSystemEnv() {
    files_.AddDirectory(Root());
    files_.AddDirectory(files_.tempPath);  // a Windows user has a temporary folder
  }
  platform::FileSystem& files() override { return files_; }
  std::string Root() override { return "C:\\contract"; }
  void MakeDir(const std::string& relative) override { files_.AddDirectory(Path(relative)); }
  void WriteFile(const std::string& relative, const std::string& bytes) override { files_.AddFile(Path(relative), bytes); }
  void MakeFileW(const std::u16string& relative) override {
    // The wide path is built by widening each char of the root, which carries over unchanged
    // because the root is plain ASCII.
    const std::string root = Root() + "\\";
    files_.AddFile(std::u16string(root.begin(), root.end()) + relative, std::string());
  }
  std::optional<std::string> ReadFile(const std::string& relative) override {
    // Anything that is not a file, whether a directory or missing, reads as nullopt, so the
    // contract sees the same answer for both.
    if (!files_.IsFile(Path(relative))) return std::nullopt;
    return files_.FileText(Path(relative));
  }
  bool IsDirectory(const std::string& relative) override { return files_.IsDirectory(Path(relative)); }

 private:
  std::string Path(const std::string& relative) { return Root() + "\\" + relative; }
  testsupport::FakeFileSystem files_;
};

// Each profile file is placed under C:\profiles. WriteFile returns the full path the contract then
// hands to the ProfileFiles port, and missing.ini is never added.
class FakeProfileFilesEnv final : public contract::ProfileFilesEnv {
 public:
  platform::ProfileFiles& profiles() override { return profiles_; }
  std::string WriteFile(const std::string& name, const std::string& bytes) override {
    profiles_.AddFile("C:\\profiles\\" + name, bytes);
    return "C:\\profiles\\" + name;
  }
  std::string MissingFile() override { return "C:\\profiles\\missing.ini"; }

 private:
  testsupport::FakeProfileFiles profiles_;
};

class FakeCertStoresEnv final : public contract::CertStoresEnv {
 public:
  platform::CertStores& stores() override { return stores_; }
  std::u16string StoreName() override { return u"ContractStore"; }
  // Reads the fake's current-user store directly and returns uppercase SHA-1 hex thumbprints. They
  // are sorted so the contract compares contents regardless of insertion order.
  std::vector<std::string> Thumbprints(const std::u16string& store) override {
    std::vector<std::string> out;
    for (const auto& stored : stores_.Store(platform::cert::kSystemStoreCurrentUser, store)) {
      out.push_back(contract::Sha1UpperHex(stored.encoded));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Makes the fake decline the confirmation asked when adding to the user's Root store. Returning
  // true tells the contract this environment can simulate the refusal.
  bool RefuseUserRootConfirmation() override {
    stores_.confirmUserRoot = false;
    return true;
  }

 private:
  testsupport::FakeCertStores stores_;
};

// The fake does not know views: the key lives where the contract opens it.
class FakeRegistryEnv final : public contract::RegistryEnv {
 public:
  // The base key exists from construction on, so the contract can open it before adding anything.
  FakeRegistryEnv() { registry_.AddKey(Base()); }
  platform::Registry& registry() override { return registry_; }
  std::string Base() override { return "SOFTWARE\\ContractKey"; }
  void AddKey(const std::string& relative) override { registry_.AddKey(Key(relative)); }
  void SetValue(const std::string& relative, const std::string& name, std::uint32_t type,
                const std::string& data) override {
    // The key is created before the value is set, so a value can be written under a subkey the
    // contract never added.
    registry_.AddKey(Key(relative));
    registry_.SetValue(Key(relative), name, type, std::vector<std::uint8_t>(data.begin(), data.end()));
  }

 private:
  // An empty relative path names the base key itself, otherwise a subkey below it, e.g. "a" gives
  // SOFTWARE\ContractKey\a.
  std::string Key(const std::string& relative) { return relative.empty() ? Base() : Base() + "\\" + relative; }
  testsupport::FakeRegistry registry_;
};

class FakeRegistryViewsEnv final : public contract::RegistryViewsEnv {
 public:
  FakeRegistryViewsEnv() {
    // With separate views on, the 32-bit view's keys live under Wow6432Node. The constructor
    // creates the base key in both views.
    registry_.separateViews = true;
    AddKey(true, "");
    AddKey(false, "");
  }
  platform::Registry& registry() override { return registry_; }
  std::string Base() override { return "SOFTWARE\\ViewsKey"; }
  void AddKey(bool view32, const std::string& relative) override { registry_.AddKey(Key(view32, relative)); }
  void SetValue(bool view32, const std::string& relative, const std::string& name, std::uint32_t type,
                const std::string& data) override {
    registry_.SetValue(Key(view32, relative), name, type, std::vector<std::uint8_t>(data.begin(), data.end()));
  }

 private:
  static std::string Key(bool view32, const std::string& relative) {
    return std::string(view32 ? "SOFTWARE\\Wow6432Node\\ViewsKey" : "SOFTWARE\\ViewsKey") +
           (relative.empty() ? "" : "\\" + relative);
  }
  testsupport::FakeRegistry registry_;
};


class FakeNamedMutexesEnv final : public contract::NamedMutexesEnv {
 public:
  platform::NamedMutexes& mutexes() override { return mutexes_; }
  // The counter makes every name asked for differ within one environment. Asking for "m" twice
  // gives "m-1" then "m-2".
  std::string UniqueName(const std::string& what) override { return what + "-" + std::to_string(++counter_); }

 private:
  testsupport::FakeNamedMutexes mutexes_;
  int counter_ = 0;
};

class FakeShellFoldersEnv final : public contract::ShellFoldersEnv {
 public:
  platform::ShellFolders& folders() override { return folders_; }
  std::u16string Where(platform::KnownFolder folder) override { return folders_.knownFolders.at(folder); }
  // Removing only marks the known folder's path as missing. IsDirectory then reports false for
  // that path and true for any path never marked.
  bool RemoveFolder(platform::KnownFolder folder) override {
    folders_.missingFolders.insert(folders_.knownFolders.at(folder));
    return true;
  }
  bool IsDirectory(const std::u16string& path) override { return folders_.missingFolders.count(path) == 0; }

 private:
  testsupport::FakeShellFolders folders_;
};

}  // namespace

namespace contract {

constexpr char kFakeImpl[] = "Fake";

// The scripted program "writes" its arguments when the fake starts it. The
// contract's arguments are plain words, some quoted; no escapes.
class FakeProcessStarterEnv final : public contract::ProcessStarterEnv {
 public:
  // The fake knows one program. Its wait reports failure with the not-a-GUI-process error, as a
  // console program would, and its run hook records the arguments instead of starting anything.
  FakeProcessStarterEnv() {
    starter_.programs = {kProgram};
    // A console program, as the contract's program is.
    starter_.waitResult = platform::wait::kFailed;
    starter_.waitError = platform::err::kNotGuiProcess;
    // Splits the command line on spaces outside quotes and drops the quote characters. A quote
    // alone still opens a word, so "" yields an empty word. Word 1 keys the output and later words
    // are stored. For example, "prog" out1 a "b c" records out1 as {a, b c}, while a line of fewer
    // than two words records nothing.
    starter_.run = [this](const std::u16string& commandLine) {
      std::vector<std::string> words;
      std::string word;
      bool quoted = false, inWord = false;
      for (char16_t c : commandLine) {
        if (c == u'"') {
          quoted = !quoted;
          inWord = true;
        } else if (c == u' ' && !quoted) {
          if (inWord) words.push_back(word);
          word.clear();
          inWord = false;
        } else {
          word += static_cast<char>(c);
          inWord = true;
        }
      }
      if (inWord) words.push_back(word);
      if (words.size() >= 2) output_[words[1]] = std::vector<std::string>(words.begin() + 2, words.end());
    };
  }
  platform::ProcessStarter& starter() override { return starter_; }
  // Quoted so the program path reaches the starter as a single word.
  std::u16string ChildProgram() override { return u"\"" + std::u16string(kProgram) + u"\""; }
  std::u16string OutputArgument() override {
    // Each call makes a fresh key, out1, out2 and so on, and remembers it. ChildOutput therefore
    // returns only the most recent run's words, or nullopt if that run recorded nothing.
    last_ = "out" + std::to_string(++count_);
    return std::u16string(last_.begin(), last_.end());
  }
  std::optional<std::vector<std::string>> ChildOutput() override {
    auto it = output_.find(last_);
    if (it == output_.end()) return std::nullopt;
    return it->second;
  }
  std::u16string MissingProgram() override { return u"C:\\Tools\\missing.exe"; }
  std::u16string ProgramInMissingDirectory() override { return u"C:\\NoTools\\start_child.exe"; }

 private:
  static constexpr char16_t kProgram[] = u"C:\\Tools\\start_child.exe";
  testsupport::FakeProcessStarter starter_;
  std::map<std::string, std::vector<std::string>> output_;
  std::string last_;
  int count_ = 0;
};

class FakeSignaturesEnv final : public contract::SignaturesEnv {
 public:
  // Signatures read through files_, so later rewrites are seen. a.exe and a.dll are signed by A,
  // b.exe by B, and unsigned.exe stays unsigned. changed.exe is signed by A and then overwritten
  // with different bytes, and missing.exe is never created.
  FakeSignaturesEnv() {
    signatures_.ReadFrom(&files_);
    files_.AddDirectory("C:\\signed");
    const std::string program = "MZ program";
    for (const char* name : {"a.exe", "b.exe", "unsigned.exe", "changed.exe"}) files_.AddFile(Dir(name), program);
    files_.AddFile(Dir("a.dll"), "MZ library");
    signatures_.Sign(Dir("a.exe"), Signer('A'));
    signatures_.Sign(Dir("a.dll"), Signer('A'));
    signatures_.Sign(Dir("b.exe"), Signer('B'));
    signatures_.Sign(Dir("changed.exe"), Signer('A'));
    files_.AddFile(Dir("changed.exe"), "MZ programme");
  }
  platform::Signatures& signatures() override { return signatures_; }
  std::string Path(File file) override {
    switch (file) {
      case File::SignedByA: return Dir("a.exe");
      case File::OtherSignedByA: return Dir("a.dll");
      case File::SignedByB: return Dir("b.exe");
      case File::Unsigned: return Dir("unsigned.exe");
      case File::ChangedAfterSigning: return Dir("changed.exe");
      case File::Missing: return Dir("missing.exe");
    }
    // Reached only for a value outside the listed enumerators, which then maps to an empty path.
    return {};
  }
  std::string Signer(char which) override { return std::string("certificate of signer ") + which; }

 private:
  static std::string Dir(const char* name) { return std::string("C:\\signed\\") + name; }
  testsupport::FakeFileSystem files_;
  testsupport::FakeSignatures signatures_;
};

// Each contract suite runs once against its fake environment, named "Fake" through kFakeImpl and
// ImplName.
INSTANTIATE_TEST_SUITE_P(Fake, ProcessStarterContract,
                         ::testing::Values(MakeImpl<FakeProcessStarterEnv, ProcessStarterEnv>(kFakeImpl)),
                         ImplName<ProcessStarterEnv>);
INSTANTIATE_TEST_SUITE_P(Fake, FileSystemContract,
                         ::testing::Values(MakeImpl<FakeFileSystemEnv, FileSystemEnv>(kFakeImpl)),
                         ImplName<FileSystemEnv>);
INSTANTIATE_TEST_SUITE_P(Fake, ProfileFilesContract,
                         ::testing::Values(MakeImpl<FakeProfileFilesEnv, ProfileFilesEnv>(kFakeImpl)),
                         ImplName<ProfileFilesEnv>);
INSTANTIATE_TEST_SUITE_P(Fake, CertStoresContract,
                         ::testing::Values(MakeImpl<FakeCertStoresEnv, CertStoresEnv>(kFakeImpl)),
                         ImplName<CertStoresEnv>);
INSTANTIATE_TEST_SUITE_P(Fake, RegistryContract,
                         ::testing::Values(MakeImpl<FakeRegistryEnv, RegistryEnv>(kFakeImpl)),
                         ImplName<RegistryEnv>);
INSTANTIATE_TEST_SUITE_P(Fake, RegistryViewsContract,
                         ::testing::Values(MakeImpl<FakeRegistryViewsEnv, RegistryViewsEnv>(kFakeImpl)),
                         ImplName<RegistryViewsEnv>);
INSTANTIATE_TEST_SUITE_P(Fake, NamedMutexesContract,
                         ::testing::Values(MakeImpl<FakeNamedMutexesEnv, NamedMutexesEnv>(kFakeImpl)),
                         ImplName<NamedMutexesEnv>);
INSTANTIATE_TEST_SUITE_P(Fake, ShellFoldersContract,
                         ::testing::Values(MakeImpl<FakeShellFoldersEnv, ShellFoldersEnv>(kFakeImpl)),
                         ImplName<ShellFoldersEnv>);

INSTANTIATE_TEST_SUITE_P(Fake, SignaturesContract,
                         ::testing::Values(MakeImpl<FakeSignaturesEnv, SignaturesEnv>(kFakeImpl)),
                         ImplName<SignaturesEnv>);

}  // namespace contract
