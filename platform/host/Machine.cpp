/*
 * Maps Windows paths onto a host directory that plays a Windows machine, and maps host paths back.
 * Current builds one process-wide Machine from the environment variable through FromSetting, which
 * checks and prepares the root directory and reports a problem as text instead of failing. The
 * ToHostPath overloads turn ANSI or wide text into UTF-8, and HostPathFromUtf8 maps Z: to the
 * host's "/" and every other drive letter to a drive_<letter> directory under the root. It then
 * resolves the components case-insensitively against existing entries. ToWindowsPath reverses
 * this, naming paths below a drive_ directory by its letter and every other path through Z:.
 */
#include "platform/host/Machine.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/host/Names.h"
#include "text/Text.h"

namespace fs = std::filesystem;

namespace platform::host {

namespace {

// Falls back in steps: if absolute fails the path is used as given, and if weakly_canonical fails
// only a lexical normalization is done; weakly_canonical itself accepts a tail that does not exist
// yet.
fs::path AbsoluteNormal(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  // Resolving symbolic links keeps ToWindowsPath working for paths the kernel
  // reports (like /proc/self/exe) when the machine was named through a link.
  fs::path canon = fs::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal();
  return canon;
}

// `p` below `base` (both absolute and normal): the relative rest, else false.
bool RelativeBelow(const fs::path& p, const fs::path& base, fs::path& rest) {
  // Walks both component lists in step; with base "/m" and p "/m/drive_c/x", rest becomes
  // "drive_c/x", and a p shorter than base or differing anywhere gives false with rest untouched.
  auto bi = base.begin();
  auto pi = p.begin();
  for (; bi != base.end(); ++bi, ++pi) {
    if (bi->empty() && std::next(bi) == base.end()) break;  // trailing separator
    if (pi == p.end() || *pi != *bi) return false;
  }
  rest.clear();
  // Empty components, which trailing separators in p produce, are dropped so rest never ends in an
  // empty element.
  for (; pi != p.end(); ++pi) {
    if (!pi->empty()) rest /= *pi;
  }
  return true;
}

// Joins the components with backslashes, converting each from UTF-8 to ANSI: "a/b" gives "a\b",
// and an empty rest gives "".
std::string WindowsTail(const fs::path& rest) {
  std::string out;
  for (const fs::path& component : rest) {
    if (component.empty()) continue;
    if (!out.empty()) out += '\\';
    out += text::Utf8ToAnsi(component.string());
  }
  return out;
}

// Uses lstat, so a symbolic link counts as existing even when its target is missing; plainEntry is
// true only for an existing entry that is not a link.
bool Exists(const fs::path& p, bool* plainEntry = nullptr) {
  struct stat st;
  const bool exists = ::lstat(p.c_str(), &st) == 0;
  if (plainEntry != nullptr) *plainEntry = exists && !S_ISLNK(st.st_mode);
  return exists;
}

// Appends the components to `base`, taking the spelling of an existing entry
// that differs only in case when the given one does not exist.
fs::path ResolveCase(fs::path base, const std::vector<std::string>& components, bool* plainEntry) {
  // Starts false, so every path through the slow loop below leaves it false even when the last
  // entry exists.
  if (plainEntry != nullptr) *plainEntry = false;
  // Most paths exist as spelled: one lookup of the whole path shows that every
  // component exists, and then each one keeps its spelling below.
  if (!components.empty()) {
    fs::path exact = base;
    for (const std::string& component : components) exact /= component;
    if (Exists(exact, plainEntry)) return exact;
  }
  bool onDisk = true;  // once a component is missing, nothing below it exists
  for (const std::string& component : components) {
    fs::path exact = base / component;
    // After one component is missing, the rest are appended as spelled with no further lookups.
    if (!onDisk || Exists(exact)) {
      base = std::move(exact);
      continue;
    }
    std::string found;
    // A directory that cannot be opened leaves found empty and is treated like a missing
    // component.
    if (DIR* dir = ::opendir(base.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // A case-sensitive host can hold several spellings such as "FOO" and "Foo"; the byte-wise
        // smallest wins, so the choice does not depend on readdir order.
        if (SameNameUtf8(name, component) && (found.empty() || name < found)) found = name;
      }
      ::closedir(dir);
    }
    if (found.empty()) {
      onDisk = false;
      base = std::move(exact);
    } else {
      base /= found;
    }
  }
  return base;
}

}  // namespace

// An empty root stays empty (the unusable machine FromSetting builds for an unset variable); any
// other root is made absolute and normal so RelativeBelow can compare it with normalized paths.
Machine::Machine(fs::path root) : root_(root.empty() ? root : AbsoluteNormal(root)) {}

Machine& Machine::Current() {
  // Kept for the whole process and never destroyed: ports may still run from
  // static destructors.
  static Machine* const current = [] {
    std::string problem;
    // Runs only on the first call, so the problem is printed once; Current always returns a
    // machine, with usable_ false when the setting was bad.
    auto* m = new Machine(FromSetting(std::getenv(kEnvVar), problem));
    if (!problem.empty()) std::cerr << "simwin: " << problem << std::endl;
    return m;
  }();
  return *current;
}

// Distinguishes an unset variable (null) from an empty one in the message; in both cases, and when
// Prepare fails, the machine comes back with usable_ false.
Machine Machine::FromSetting(const char* value, std::string& problem) {
  problem.clear();
  if (value == nullptr || *value == '\0') {
    Machine m{fs::path()};
    m.usable_ = false;
    problem = std::string(kEnvVar) + (value ? " is empty" : " is not set") +
              "; it must name the directory of the simulated Windows machine";
    return m;
  }
  Machine m{fs::path(value)};
  const std::string prepared = m.Prepare();
  if (!prepared.empty()) {
    m.usable_ = false;
    problem = std::string(kEnvVar) + "=" + value + ": " + prepared;
  }
  return m;
}

// Returns an empty string on success, else the first problem found, checking in order: stat (which
// follows links), directory type, write and search permission, then creating the DriveC and
// CertStoresRoot directories, which is no error when they already exist.
std::string Machine::Prepare() const {
  const std::string where = "the machine directory " + root_.string();
  struct stat st;
  if (::stat(root_.c_str(), &st) != 0) {
    if (errno == ENOENT) return where + " does not exist";
    return where + " cannot be reached: " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return where + " is not a directory";
  if (::access(root_.c_str(), W_OK | X_OK) != 0) return where + " is not writable";
  for (const fs::path& dir : {DriveC(), CertStoresRoot()}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return "cannot create " + dir.string() + ": " + ec.message();
  }
  return {};
}

fs::path Machine::CertStoreDir(bool localMachine, const std::string& storeName) const {
  return CertStoresRoot() / ScopeName(localMachine) / storeName;
}

fs::path Machine::ToHostPath(const std::string& windowsPath) const {
  return HostPathFromUtf8(text::AnsiToUtf8(windowsPath));
}

fs::path Machine::ToHostPath(const std::u16string& windowsPath) const {
  return HostPathFromUtf8(text::WideToUtf8(windowsPath));
}

fs::path Machine::ToHostPath(const std::string& windowsPath, bool& plainEntry) const {
  return HostPathFromUtf8(text::AnsiToUtf8(windowsPath), &plainEntry);
}

fs::path Machine::ToHostPath(const std::u16string& windowsPath, bool& plainEntry) const {
  return HostPathFromUtf8(text::WideToUtf8(windowsPath), &plainEntry);
}

// Example: "c:\Users\..\Temp\a.txt" becomes the components "Temp" and "a.txt" under root_/drive_c,
// each spelled as found on disk.
fs::path Machine::HostPathFromUtf8(std::string p, bool* plainEntry) const {
  if (plainEntry != nullptr) *plainEntry = false;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // Only a letter and a colon at the very start count as a drive; any other path, relative ones
  // included, comes back with its backslashes turned into slashes and nothing more.
  const bool hasDrive = p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
  if (!hasDrive) return fs::path(p);

  // Lowercased so "C:" and "c:" share the directory drive_c.
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
  fs::path driveRoot;
  if (letter == 'z') {
    driveRoot = "/";
  } else {
    driveRoot = root_ / (std::string("drive_") + letter);
  }

  // Lexical clean-up first, as GetFullPathName does: ".." never leaves the drive.
  std::vector<std::string> components;
  std::size_t pos = 2;
  // Starting right after the colon means "C:foo" resolves like "C:\foo"; the "<=" lets the last
  // component after the final slash be read.
  while (pos <= p.size()) {
    std::size_t next = p.find('/', pos);
    if (next == std::string::npos) next = p.size();
    std::string component = p.substr(pos, next - pos);
    pos = next + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // ".." at the drive root is dropped, so "C:\..\x" keeps only "x".
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(std::move(component));
  }
  return ResolveCase(driveRoot, components, plainEntry);
}

// Example with root "/m": "/m/drive_d/a/b" gives "D:\a\b", while "/m/other" gives "Z:\m\other".
std::string Machine::ToWindowsPath(const fs::path& hostPath) const {
  const fs::path p = AbsoluteNormal(hostPath);
  fs::path rest;
  if (!root_.empty()) {
    fs::path drives;
    // Requiring a non-empty rest keeps the root directory itself on Z:.
    if (RelativeBelow(p, root_, drives) && !drives.empty()) {
      const std::string first = drives.begin()->string();
      // Only "drive_" plus one lowercase letter other than z is a drive; "drive_z" or "drive_C"
      // falls through to Z:.
      if (first.size() == 7 && first.compare(0, 6, "drive_") == 0 &&
          std::islower(static_cast<unsigned char>(first[6])) && first[6] != 'z') {
        RelativeBelow(p, root_ / first, rest);
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(first[6])))) + ":\\" +
               WindowsTail(rest);
      }
    }
  }
  RelativeBelow(p, fs::path("/"), rest);
  return "Z:\\" + WindowsTail(rest);
}

}  // namespace platform::host
