// The port contracts (tests/contract) against the simulated machine: every test
// gets a fresh machine directory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "Contracts.h"
#include "HostTestSupport.h"
#include "platform/WinRules.h"
#include "platform/host/HostCertStores.h"
#include "platform/host/HostFileSystem.h"
#include "platform/host/HostNamedMutexes.h"
#include "platform/host/HostProcessStart.h"
#include "platform/host/HostProfileFiles.h"
#include "platform/host/HostRegistry.h"
#include "platform/host/HostShellFolders.h"
#include "platform/host/HostSignatures.h"
#include "TestCertificate.h"
#include "text/Text.h"

namespace {

namespace fs = std::filesystem;

// A relative Windows path (ANSI, backslashes) below `base`, as a host path.
fs::path Below(const fs::path& base, const std::string& relative) {
  // Converts from the ANSI code page first, so ANSI bytes in a test name reach the host as UTF-8.
  // Backslashes become separators, so "sub\\a.txt" below base gives base/sub/a.txt.
  std::string utf8 = text::AnsiToUtf8(relative);
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  return base / fs::u8path(utf8);
}

// Test files go onto the host under drive_c/contract, which the machine shows as C:\contract.
// Reads go back through the machine's own path mapping, so the contract sees the tree as the
// adapter does.
class HostFileSystemEnv final : public contract::FileSystemEnv {
 public:
  // Creates the root up front, so a contract that lists or writes into Root() finds it even before
  // any MakeDir.
  HostFileSystemEnv() { fs::create_directories(Dir()); }
  platform::FileSystem& files() override { return files_; }
  std::string Root() override { return "C:\\contract"; }
  void MakeDir(const std::string& relative) override { fs::create_directories(Below(Dir(), relative)); }
  void WriteFile(const std::string& relative, const std::string& bytes) override {
    hosttest::WriteFile(Below(Dir(), relative), bytes);
  }
  // Wide names go straight to UTF-8, skipping the ANSI code page, so names that code page cannot
  // hold can still be made. No backslash is replaced, so the argument is taken as a single file
  // name.
  void MakeFileW(const std::u16string& relative) override {
    hosttest::WriteFile(Dir() / fs::u8path(text::WideToUtf8(relative)), "");
  }
  // Looked up as the machine looks names up, without case.
  std::optional<std::string> ReadFile(const std::string& relative) override {
    // The writers build exact host paths, but this maps the Windows path through the machine. A
    // file written as "A.txt" is therefore found when asked for as "a.txt".
    const fs::path path = machine_.machine().ToHostPath(Root() + "\\" + relative);
    // A directory and a missing name both read as nullopt.
    if (!fs::is_regular_file(path)) return std::nullopt;
    return hosttest::ReadFile(path);
  }
  bool IsDirectory(const std::string& relative) override {
    return fs::is_directory(machine_.machine().ToHostPath(Root() + "\\" + relative));
  }

 private:
  // The host directory behind Root(); it must stay in step with the "C:\\contract" string.
  fs::path Dir() const { return machine_.root() / "drive_c/contract"; }
  // Declared before files_ so it is built first, because the adapter is constructed from
  // machine_.machine(). Every env below keeps the same order.
  hosttest::TempMachine machine_;
  platform::host::HostFileSystem files_{machine_.machine()};
};

// Profile files are written directly on the host under drive_c/profiles and handed back as their
// Windows path. For example, "a.ini" gives "C:\\profiles\\a.ini".
class HostProfileFilesEnv final : public contract::ProfileFilesEnv {
 public:
  platform::ProfileFiles& profiles() override { return profiles_; }
  std::string WriteFile(const std::string& name, const std::string& bytes) override {
    hosttest::WriteFile(machine_.root() / "drive_c/profiles" / name, bytes);
    return "C:\\profiles\\" + name;
  }
  // Nothing writes this name, so it stays absent unless a test writes "missing.ini" itself.
  std::string MissingFile() override { return "C:\\profiles\\missing.ini"; }

 private:
  hosttest::TempMachine machine_;
  platform::host::HostProfileFiles profiles_{machine_.machine()};
};

class HostCertStoresEnv final : public contract::CertStoresEnv {
 public:
  platform::CertStores& stores() override { return *stores_; }
  std::u16string StoreName() override { return u"ContractStore"; }
  // Reads the store straight from the host, not through the port, so the contract can check what
  // the adapter put on disk. It takes the directory under certstores/CurrentUser whose name
  // matches the store without regard to case, and returns the stems of its .der files, sorted.
  std::vector<std::string> Thumbprints(const std::u16string& store) override {
    std::vector<std::string> out;
    const fs::path scope = machine_.root() / "certstores/CurrentUser";
    std::error_code ec;
    // With the error_code overload, a scope directory not created yet yields an empty list instead
    // of throwing.
    for (const auto& dir : fs::directory_iterator(scope, ec)) {
      if (!platform::winrules::SameName(text::Utf8ToWide(dir.path().filename().string()), store)) continue;
      for (const auto& file : fs::directory_iterator(dir.path())) {
        if (file.path().extension() == ".der") out.push_back(file.path().stem().string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Swaps in an adapter built with confirmUserRoot false. The earlier object is destroyed, so a
  // reference taken from stores() before this call must not be used after it. Returning true
  // reports that this implementation supports the case.
  bool RefuseUserRootConfirmation() override {
    stores_ = std::make_unique<platform::host::HostCertStores>(machine_.machine(), false, /*confirmUserRoot=*/false);
    return true;
  }

 private:
  hosttest::TempMachine machine_;
  // Held by pointer so RefuseUserRootConfirmation can rebuild it; by default it uses the
  // two-argument form.
  std::unique_ptr<platform::host::HostCertStores> stores_ =
      std::make_unique<platform::host::HostCertStores>(machine_.machine(), false);
};

// The simulated machine's hive file, written key by key. Values go in as hex data
// of their type, so that the bytes stored are exactly those given.
class HiveWriter {
 public:
  // Keeps a reference only, so the machine must outlive the writer. In the envs the machine is a
  // member declared before it.
  explicit HiveWriter(const platform::host::Machine& machine) : machine_(machine) {}
  // `path`: the full key path below HKEY_LOCAL_MACHINE, as the hive file names it.
  void AddKey(const std::string& path) {
    // An empty section is enough to make the key exist in the file.
    Section(path);
    Save();
  }
  void SetValue(const std::string& path, const std::string& name, std::uint32_t type, const std::string& data) {
    // An empty name is written as "@", the default value in the .reg format. Other names are
    // quoted after ANSI-to-UTF-8 conversion.
    std::string line = name.empty() ? "@" : "\"" + text::AnsiToUtf8(name) + "\"";
    char hex[8];
    // The type is printed in lowercase hex, so type 11 gives "hex(b):".
    std::snprintf(hex, sizeof hex, "%x", type);
    line += "=hex(" + std::string(hex) + "):";
    // RegSetValueExA stores strings as UTF-16, converted from the ANSI code page.
    std::string stored = data;
    // Only the three string types are re-encoded; every other type, DWORD included, keeps the
    // bytes given. For example, "A" under a string type becomes 41,00. No terminating zero is
    // added here.
    if (type == platform::reg::kTypeSz || type == platform::reg::kTypeExpandSz || type == platform::reg::kTypeMultiSz) {
      stored.clear();
      for (char16_t c : text::AnsiToWide(data)) {
        // Low byte first, as UTF-16LE.
        stored += static_cast<char>(c & 0xFF);
        stored += static_cast<char>(c >> 8);
      }
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
      // Comma-separated two-digit bytes, so "\x01\x02" gives "01,02".
      std::snprintf(hex, sizeof hex, "%s%02x", i ? "," : "", static_cast<unsigned char>(stored[i]));
      line += hex;
    }
    // Appends to the key's section. Setting the same name twice leaves two lines.
    Section(path) += line + "\r\n";
    Save();
  }

 private:
  // A linear search keeps sections in first-seen order, and an unknown key is appended empty. The
  // returned reference is used at once, before a later emplace_back could move it.
  std::string& Section(const std::string& path) {
    const std::string key = "HKEY_LOCAL_MACHINE\\" + text::AnsiToUtf8(path);
    for (auto& [name, lines] : sections_) {
      if (name == key) return lines;
    }
    sections_.emplace_back(key, "");
    return sections_.back().second;
  }
  // Rewrites the whole file on every change, so the hive on disk always holds every key and value
  // added so far. Sections are separated by a blank line.
  void Save() {
    std::string file = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const auto& [key, lines] : sections_) file += "[" + key + "]\r\n" + lines + "\r\n";
    hosttest::WriteFile(platform::host::LocalMachineHivePath(machine_), file);
  }
  const platform::host::Machine& machine_;
  std::vector<std::pair<std::string, std::string>> sections_;
};

// An empty relative gives base itself; "x" gives base\x.
std::string SubKey(const std::string& base, const std::string& relative) {
  return relative.empty() ? base : base + "\\" + relative;
}

// The 32-bit view the program reads lies below Wow6432Node.
class HostRegistryEnv final : public contract::RegistryEnv {
 public:
  // The base key is created up front, so the contract finds Base() present before adding anything.
  HostRegistryEnv() { AddKey(""); }
  platform::Registry& registry() override { return registry_; }
  std::string Base() override { return "SOFTWARE\\ContractKey"; }
  void AddKey(const std::string& relative) override { hive_.AddKey(Path(relative)); }
  void SetValue(const std::string& relative, const std::string& name, std::uint32_t type,
                const std::string& data) override {
    hive_.SetValue(Path(relative), name, type, data);
  }

 private:
  // The contract asks for "SOFTWARE\\ContractKey\\a", while the hive stores
  // "SOFTWARE\\Wow6432Node\\ContractKey\\a".
  static std::string Path(const std::string& relative) {
    return SubKey("SOFTWARE\\Wow6432Node\\ContractKey", relative);
  }
  hosttest::TempMachine machine_;
  HiveWriter hive_{machine_.machine()};
  platform::host::HostRegistry registry_{machine_.machine()};
};

// The hive file keeps both views at their 64-bit paths: the 32-bit key under
// Wow6432Node.
class HostRegistryViewsEnv final : public contract::RegistryViewsEnv {
 public:
  // Both views' base keys exist from the start, so each view can be opened.
  HostRegistryViewsEnv() {
    AddKey(true, "");
    AddKey(false, "");
  }
  platform::Registry& registry() override { return registry_; }
  std::string Base() override { return "SOFTWARE\\ViewsKey"; }
  void AddKey(bool view32, const std::string& relative) override { hive_.AddKey(Path(view32, relative)); }
  void SetValue(bool view32, const std::string& relative, const std::string& name, std::uint32_t type,
                const std::string& data) override {
    hive_.SetValue(Path(view32, relative), name, type, data);
  }

 private:
  // The same relative path names two distinct keys, one per view, so the contract can tell which
  // view the adapter read.
  static std::string Path(bool view32, const std::string& relative) {
    return SubKey(view32 ? "SOFTWARE\\Wow6432Node\\ViewsKey" : "SOFTWARE\\ViewsKey", relative);
  }
  hosttest::TempMachine machine_;
  HiveWriter hive_{machine_.machine()};
  platform::host::HostRegistry registry_{machine_.machine()};
};

class HostNamedMutexesEnv final : public contract::NamedMutexesEnv {
 public:
  platform::NamedMutexes& mutexes() override { return mutexes_; }
  // "m" gives "m-1", then "m-2". Names are unique within one env, and each env has its own
  // machine.
  std::string UniqueName(const std::string& what) override { return what + "-" + std::to_string(++counter_); }

 private:
  hosttest::TempMachine machine_;
  platform::host::HostNamedMutexes mutexes_{machine_.machine()};
  int counter_ = 0;
};

// The folders of a machine whose user has logged on once: all there.
class HostShellFoldersEnv final : public contract::ShellFoldersEnv {
 public:
  // Creates all five folders on the host, so each exists before the contract runs.
  HostShellFoldersEnv() {
    for (platform::KnownFolder folder : {platform::KnownFolder::LocalAppDataLow, platform::KnownFolder::LocalAppData,
                                         platform::KnownFolder::RoamingAppData, platform::KnownFolder::ProgramData,
                                         platform::KnownFolder::ProgramFilesX86}) {
      fs::create_directories(machine_.machine().ToHostPath(Where(folder)));
    }
  }
  platform::ShellFolders& folders() override { return folders_; }
  std::u16string Where(platform::KnownFolder folder) override {
    switch (folder) {
      case platform::KnownFolder::LocalAppDataLow: return u"C:\\users\\user\\AppData\\LocalLow";
      case platform::KnownFolder::LocalAppData: return u"C:\\users\\user\\AppData\\Local";
      case platform::KnownFolder::RoamingAppData: return u"C:\\users\\user\\AppData\\Roaming";
      case platform::KnownFolder::ProgramData: return u"C:\\ProgramData";
      case platform::KnownFolder::ProgramFilesX86: return u"C:\\Program Files (x86)";
    }
    // Reached only for a value outside the five cases.
    return u"";
  }
  // True only when something was removed and no error occurred. A folder that is already gone
  // makes remove_all return 0, so the result is false.
  bool RemoveFolder(platform::KnownFolder folder) override {
    std::error_code ec;
    return fs::remove_all(machine_.machine().ToHostPath(Where(folder)), ec) > 0 && !ec;
  }
  bool IsDirectory(const std::u16string& path) override {
    return fs::is_directory(machine_.machine().ToHostPath(path));
  }

 private:
  hosttest::TempMachine machine_;
  platform::host::HostShellFolders folders_{machine_.machine()};
};

// The console program of the build, copied onto the simulated machine's drive C:
// it is started by its Windows path, and writes with host paths, being a Linux
// program.
class HostProcessStarterEnv final : public contract::ProcessStarterEnv {
 public:
  HostProcessStarterEnv() {
    // /proc/self/exe links to the running test binary, and start_child is expected beside it.
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path() / "start_child";
    const fs::path target = machine_.root() / "drive_c/Tools/start_child.exe";
    fs::create_directories(target.parent_path());
    // copy_file fails if the target exists; the fresh machine of each test keeps it absent.
    fs::copy_file(built, target);
  }
  platform::ProcessStarter& starter() override { return starter_; }
  // Quoted, so the contract passes a command line with the program path in quotes.
  std::u16string ChildProgram() override { return u"\"C:\\Tools\\start_child.exe\""; }
  std::u16string OutputArgument() override {
    // Each call names a new file in scratch (out1, out2, ...), and ChildOutput reads the latest.
    // It is a host path because the child runs as a Linux program.
    last_ = machine_.scratch() / ("out" + std::to_string(++count_));
    return text::Utf8ToWide(last_.string());
  }
  std::optional<std::vector<std::string>> ChildOutput() override {
    // The child runs on its own, so this polls up to 200 times at 50 ms, about 10 s, and gives
    // nullopt if the file never appears.
    for (int i = 0; i < 200 && !fs::exists(last_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(last_)) return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(hosttest::ReadFile(last_));
    // getline drops each newline, so "a\nb\n" gives {"a", "b"}.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::u16string MissingProgram() override { return u"C:\\Tools\\missing.exe"; }
  // C:\NoTools is never created, unlike C:\Tools.
  std::u16string ProgramInMissingDirectory() override { return u"C:\\NoTools\\start_child.exe"; }

 private:
  hosttest::TempMachine machine_;
  platform::host::HostProcessStarter starter_{machine_.machine()};
  fs::path last_;
  int count_ = 0;
};

// Signatures on the simulated machine: signature files beside ELF-free stand-ins
// (the digest covers any bytes alike).
class HostSignaturesEnv final : public contract::SignaturesEnv {
 public:
  // The four .exe files share the same 4096 bytes, so a.exe and b.exe differ only in their signer.
  HostSignaturesEnv() {
    const std::string program(4096, 'p');
    for (const char* name : {"a.exe", "b.exe", "unsigned.exe", "changed.exe"}) hosttest::WriteFile(Dir() / name, program);
    hosttest::WriteFile(Dir() / "a.dll", std::string(1000, 'l'));
    std::string problem;
    // a.exe, a.dll and changed.exe are signed by A, b.exe by B, and unsigned.exe never. A failed
    // signing throws, so the env fails at construction.
    for (auto [name, signer] : {std::pair<const char*, char>{"a.exe", 'A'}, {"a.dll", 'A'}, {"b.exe", 'B'},
                                {"changed.exe", 'A'}})
      if (!platform::host::SignFile(Dir() / name, Signer(signer), problem)) throw std::runtime_error(problem);
    // changed.exe is rewritten after signing with the byte at offset 2000 changed, so its content
    // no longer matches what was signed.
    std::string changed = program;
    changed[2000] = 'q';
    hosttest::WriteFile(Dir() / "changed.exe", changed);
  }
  platform::Signatures& signatures() override { return signatures_; }
  std::string Path(File file) override {
    switch (file) {
      case File::SignedByA: return "C:\\signed\\a.exe";
      case File::OtherSignedByA: return "C:\\signed\\a.dll";
      case File::SignedByB: return "C:\\signed\\b.exe";
      case File::Unsigned: return "C:\\signed\\unsigned.exe";
      case File::ChangedAfterSigning: return "C:\\signed\\changed.exe";
      case File::Missing: return "C:\\signed\\missing.exe";
    }
    // Reached only for a value outside the cases.
    return {};
  }
  std::string Signer(char which) override {
    // The letter goes into both the bytes and the subject, so 'A' gives "Signer A". This is also
    // called from the constructor; the class is final, so its own override runs there.
    const contract::Bytes der = contract::MakeCertificateDer({0x01, static_cast<std::uint8_t>(which)},
                                                             std::string("Signer ") + which);
    return std::string(der.begin(), der.end());
  }

 private:
  // The host directory behind C:\signed.
  fs::path Dir() const { return machine_.root() / "drive_c/signed"; }
  hosttest::TempMachine machine_;
  platform::host::HostSignatures signatures_{machine_.machine()};
};

}  // namespace

namespace contract {

// The implementation name given to every suite below.
constexpr char kHostImpl[] = "SimulatedMachine";

// Each port contract runs once here, against the one env built by MakeImpl. ImplName serves as
// gtest's name generator for the parameter.
INSTANTIATE_TEST_SUITE_P(Host, ProcessStarterContract,
                         ::testing::Values(MakeImpl<HostProcessStarterEnv, ProcessStarterEnv>(kHostImpl)),
                         ImplName<ProcessStarterEnv>);
INSTANTIATE_TEST_SUITE_P(Host, FileSystemContract,
                         ::testing::Values(MakeImpl<HostFileSystemEnv, FileSystemEnv>(kHostImpl)),
                         ImplName<FileSystemEnv>);
INSTANTIATE_TEST_SUITE_P(Host, ProfileFilesContract,
                         ::testing::Values(MakeImpl<HostProfileFilesEnv, ProfileFilesEnv>(kHostImpl)),
                         ImplName<ProfileFilesEnv>);
INSTANTIATE_TEST_SUITE_P(Host, CertStoresContract,
                         ::testing::Values(MakeImpl<HostCertStoresEnv, CertStoresEnv>(kHostImpl)),
                         ImplName<CertStoresEnv>);
INSTANTIATE_TEST_SUITE_P(Host, RegistryContract,
                         ::testing::Values(MakeImpl<HostRegistryEnv, RegistryEnv>(kHostImpl)),
                         ImplName<RegistryEnv>);
INSTANTIATE_TEST_SUITE_P(Host, RegistryViewsContract,
                         ::testing::Values(MakeImpl<HostRegistryViewsEnv, RegistryViewsEnv>(kHostImpl)),
                         ImplName<RegistryViewsEnv>);
INSTANTIATE_TEST_SUITE_P(Host, NamedMutexesContract,
                         ::testing::Values(MakeImpl<HostNamedMutexesEnv, NamedMutexesEnv>(kHostImpl)),
                         ImplName<NamedMutexesEnv>);
INSTANTIATE_TEST_SUITE_P(Host, ShellFoldersContract,
                         ::testing::Values(MakeImpl<HostShellFoldersEnv, ShellFoldersEnv>(kHostImpl)),
                         ImplName<ShellFoldersEnv>);

INSTANTIATE_TEST_SUITE_P(Host, SignaturesContract,
                         ::testing::Values(MakeImpl<HostSignaturesEnv, SignaturesEnv>(kHostImpl)),
                         ImplName<SignaturesEnv>);

}  // namespace contract
