// The simulated Windows machine of the host build: one directory, named by the
// environment variable SIMWIN_MACHINE.
//
//   <root>/drive_c/                      drive C: ("C:\..." paths land here)
//   <root>/drive_d/ ...                  further drives, when someone creates them
//   <root>/certstores/LocalMachine/<Store>/<THUMBPRINT>.der   (+ .props)
//   <root>/certstores/CurrentUser/<Store>/...
//
// Windows paths map like Wine's: "C:\x\y" -> <root>/drive_c/x/y, "Z:\x" -> /x
// (the whole host file system), and backslashes are separators everywhere.
// Windows paths are ANSI (Windows-1252) text, host paths UTF-8.
#pragma once

#include <filesystem>
#include <string>

namespace platform::host {

class Machine {
 public:
  static constexpr const char* kEnvVar = "SIMWIN_MACHINE";

  // A machine in `root` (made absolute). Usable as far as this object knows; call
  // Prepare() to check the directory and lay out the drives.
  explicit Machine(std::filesystem::path root);

  // The machine named by SIMWIN_MACHINE. When the variable is missing or names no
  // usable directory, the problem is printed to stderr once and the machine is
  // unusable (ports answer err::kPathNotFound).
  static Machine& Current();

  // What Current() does with the variable's value (null: not set), without
  // printing: the prepared machine, or an unusable one and `problem` set to a
  // message that names the variable and what is wrong.
  static Machine FromSetting(const char* value, std::string& problem);

  // Checks that the root is a writable directory and creates the fixed layout.
  // Returns an empty text on success, otherwise a message for a person.
  std::string Prepare() const;
  bool usable() const { return usable_; }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path DriveC() const { return root_ / "drive_c"; }
  std::filesystem::path CertStoresRoot() const { return root_ / "certstores"; }
  // Directory of one system store; scope "LocalMachine" or "CurrentUser".
  std::filesystem::path CertStoreDir(bool localMachine, const std::string& storeName) const;
  static const char* ScopeName(bool localMachine) { return localMachine ? "LocalMachine" : "CurrentUser"; }

  // Windows path (drive letter, UNC-free, '\' or '/') to host path. Paths without
  // a drive letter are taken relative to the current directory (or as absolute
  // host paths when they begin with '/').
  //
  // "." and ".." are resolved within the drive, as Windows does before it looks at
  // the disk, so "C:\..\x" stays on drive C. A component that does not exist in
  // the given spelling takes the spelling of an existing entry that differs only
  // in case, because Windows file names are case-insensitive.
  std::filesystem::path ToHostPath(const std::string& windowsPath) const;
  // The same for a wide (UTF-16) Windows path, which may hold characters the ANSI
  // code page lacks.
  std::filesystem::path ToHostPath(const std::u16string& windowsPath) const;
  // As ToHostPath; `plainEntry` tells whether the mapping saw the result exist as an
  // entry that is no symbolic link, which saves the caller a second look.
  std::filesystem::path ToHostPath(const std::string& windowsPath, bool& plainEntry) const;
  std::filesystem::path ToHostPath(const std::u16string& windowsPath, bool& plainEntry) const;
  // Host path to the Windows path a program on this machine sees ("Z:\..." or
  // "C:\..." inside drive_c).
  std::string ToWindowsPath(const std::filesystem::path& hostPath) const;

 private:
  std::filesystem::path HostPathFromUtf8(std::string windowsPath, bool* plainEntry = nullptr) const;

  std::filesystem::path root_;
  bool usable_ = true;
};

}  // namespace platform::host
