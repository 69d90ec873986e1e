/*
 * Reads the simulated machine's settings from environment variables, each falling back to a
 * default when the variable is unset, empty or unusable. Each FromSettings function takes the raw
 * strings and reports an unusable value in `problem`, which it clears first. Each FromEnvironment
 * wrapper feeds it getenv results and prints any problem to stderr with a "simwin: " prefix. The
 * chosen value is returned whether or not a problem was reported.
 */
#include "platform/host/Settings.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace platform::host {

namespace {
constexpr std::uint16_t kLangGerman = 0x0407;
constexpr std::uint16_t kLangEnglishUs = 0x0409;

// An unset and an empty variable count alike, so an empty variable falls back to the default
// without a problem.
bool Set(const char* v) { return v != nullptr && *v != '\0'; }

// A "0x" or "0X" prefix selects hex, otherwise decimal: "0x0407" and "1031" both parse, while "0x"
// alone, signs, blanks and stray letters fail.
bool ParseLangId(const char* s, std::uint16_t& out) {
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  if (*s == '\0') return false;
  unsigned long value = 0;
  for (; *s; ++s) {
    int digit;
    if (*s >= '0' && *s <= '9') {
      digit = *s - '0';
    } else if (base == 16 && *s >= 'a' && *s <= 'f') {
      digit = *s - 'a' + 10;
    } else if (base == 16 && *s >= 'A' && *s <= 'F') {
      digit = *s - 'A' + 10;
    } else {
      return false;
    }
    value = value * base + digit;
    // Checked after every digit, so a long digit string fails here instead of overflowing `value`.
    if (value > 0xFFFF) return false;
  }
  if (value == 0) return false;  // LANG_NEUTRAL is no system language
  out = static_cast<std::uint16_t>(value);
  return true;
}
}  // namespace

// Only exactly "1" or "0" decide; "yes", " 1" and the like report a problem and fall back to
// whether the effective uid is root.
bool ElevatedFromSettings(const char* simwinElevated, unsigned effectiveUid, std::string& problem) {
  problem.clear();
  if (Set(simwinElevated)) {
    if (std::strcmp(simwinElevated, "1") == 0) return true;
    if (std::strcmp(simwinElevated, "0") == 0) return false;
    problem = std::string(kElevatedEnvVar) + "=" + simwinElevated +
              " is neither 0 nor 1; elevation follows the effective user instead";
  }
  return effectiveUid == 0;
}

// The language-id variable wins when it parses; otherwise LC_ALL, then LANG, picks the locale. For
// example, LANG=de_DE.UTF-8 gives German, and anything else, including no locale, gives US
// English.
std::uint16_t LangIdFromSettings(const char* simwinLangId, const char* lcAll, const char* lang,
                                 std::string& problem) {
  problem.clear();
  if (Set(simwinLangId)) {
    std::uint16_t id = 0;
    if (ParseLangId(simwinLangId, id)) return id;
    problem = std::string(kLangIdEnvVar) + "=" + simwinLangId +
              " is no language id (give e.g. 0x0407 or 1031); the locale decides instead";
  }
  const char* locale = Set(lcAll) ? lcAll : (Set(lang) ? lang : "");
  // The second character is read only after the first matched, so an empty locale or "d" stops at
  // its terminator.
  if (locale[0] == 'd' && locale[1] == 'e') return kLangGerman;
  return kLangEnglishUs;
}

namespace {

// The name becomes one path component under C:\users; anything that would
// leave that directory or that Windows refuses in a file name is not taken.
bool UsableUserName(const char* name) {
  if (!Set(name)) return false;
  const std::string s = name;
  return s != "." && s != ".." && s.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

}  // namespace

// The user variable is preferred over the account name. When neither is usable, the fixed name
// "user" keeps the profile path valid.
std::string UserNameFromSettings(const char* user, const char* account) {
  if (UsableUserName(user)) return user;
  if (UsableUserName(account)) return account;
  return "user";
}

// Unset or empty means the simulated user confirms. Only "yes" and "no" are recognised, and
// anything else confirms with a problem reported.
bool UserRootConfirmFromSettings(const char* simwinUserRootConfirm, std::string& problem) {
  problem.clear();
  if (!Set(simwinUserRootConfirm)) return true;
  if (std::strcmp(simwinUserRootConfirm, "yes") == 0) return true;
  if (std::strcmp(simwinUserRootConfirm, "no") == 0) return false;
  problem = std::string(kUserRootConfirmEnvVar) + "=" + simwinUserRootConfirm +
            " is neither yes nor no; the user confirms new roots instead";
  return true;
}

namespace {
// A decimal number of at most `max` from *s on, leaving s behind it.
bool ParseNumber(const char*& s, unsigned long max, unsigned long& out) {
  // At least one digit is required. On failure `s` and `out` are left partway, which callers treat
  // as a rejected whole.
  if (*s < '0' || *s > '9') return false;
  out = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    out = out * 10 + static_cast<unsigned long>(*s - '0');
    if (out > max) return false;
  }
  return true;
}
}  // namespace

// Without the variable, the machine is a Windows 10.0.19045 NT workstation.
OsVersion OsVersionFromSettings(const char* simwinOsVersion, std::string& problem) {
  problem.clear();
  OsVersion version;
  version.majorVersion = 10;
  version.minorVersion = 0;
  version.buildNumber = 19045;
  version.platformId = 2;   // VER_PLATFORM_WIN32_NT
  version.productType = 1;  // VER_NT_WORKSTATION
  if (!Set(simwinOsVersion)) return version;

  const char* s = simwinOsVersion;
  unsigned long major = 0, minor = 0, build = 0, sp = 0;
  // The && chain consumes each '.' only after the number before it parsed. For example,
  // "6.1.7601.1:server" yields 6, 1 and 7601 here, then service pack 1 and the server suffix
  // below.
  bool ok = ParseNumber(s, 0xFFFFFFFF, major) && *s++ == '.' && ParseNumber(s, 0xFFFFFFFF, minor) &&
            *s++ == '.' && ParseNumber(s, 0xFFFFFFFF, build);
  // The service pack is capped at 0xFFFF because it is stored in 16 bits.
  if (ok && *s == '.') ok = ParseNumber(++s, 0xFFFF, sp);
  bool server = false;
  // After ':' only the exact word "server" is accepted. Without a suffix, the string must end
  // right after the last number.
  if (ok && *s == ':') {
    server = std::strcmp(s + 1, "server") == 0;
    ok = server;
  } else if (ok) {
    ok = *s == '\0';
  }
  // On any mismatch, none of the parsed numbers are applied and the default version is returned
  // whole.
  if (!ok) {
    problem = std::string(kOsVersionEnvVar) + "=" + simwinOsVersion +
              " is not major.minor.build[.servicepack][:server] (e.g. 10.0.19045 or 6.1.7601.1:server); "
              "the machine runs Windows 10.0.19045 instead";
    return version;
  }
  version.majorVersion = static_cast<std::uint32_t>(major);
  version.minorVersion = static_cast<std::uint32_t>(minor);
  version.buildNumber = static_cast<std::uint32_t>(build);
  version.servicePackMajor = static_cast<std::uint16_t>(sp);
  version.productType = server ? 3 : 1;  // VER_NT_SERVER or VER_NT_WORKSTATION
  return version;
}

// Names match without regard to case, so "ARM64" works. An unset variable means AMD64 without a
// problem.
std::uint16_t NativeArchitectureFromSettings(const char* simwinArch, std::string& problem) {
  problem.clear();
  if (!Set(simwinArch)) return arch::kAmd64;
  struct Name {
    const char* name;
    std::uint16_t architecture;
  };
  static const Name kNames[] = {{"amd64", arch::kAmd64}, {"x86", arch::kIntel}, {"arm64", arch::kArm64}, {"arm", arch::kArm}};
  for (const Name& n : kNames) {
    if (::strcasecmp(simwinArch, n.name) == 0) return n.architecture;
  }
  problem = std::string(kArchEnvVar) + "=" + simwinArch + " is none of amd64, x86, arm64, arm; the machine is AMD64";
  return arch::kAmd64;
}

bool ElevatedFromEnvironment() {
  std::string problem;
  const bool elevated = ElevatedFromSettings(std::getenv(kElevatedEnvVar), ::geteuid(), problem);
  if (!problem.empty()) std::cerr << "simwin: " << problem << std::endl;
  return elevated;
}

std::uint16_t LangIdFromEnvironment() {
  std::string problem;
  const std::uint16_t id =
      LangIdFromSettings(std::getenv(kLangIdEnvVar), std::getenv("LC_ALL"), std::getenv("LANG"), problem);
  if (!problem.empty()) std::cerr << "simwin: " << problem << std::endl;
  return id;
}

std::string UserNameFromEnvironment() {
  // getpwuid can return null; the account name then counts as unusable.
  const passwd* account = ::getpwuid(::getuid());
  return UserNameFromSettings(std::getenv(kUserEnvVar), account != nullptr ? account->pw_name : nullptr);
}

OsVersion OsVersionFromEnvironment() {
  std::string problem;
  const OsVersion version = OsVersionFromSettings(std::getenv(kOsVersionEnvVar), problem);
  if (!problem.empty()) std::cerr << "simwin: " << problem << std::endl;
  return version;
}

bool UserRootConfirmFromEnvironment() {
  std::string problem;
  const bool confirm = UserRootConfirmFromSettings(std::getenv(kUserRootConfirmEnvVar), problem);
  if (!problem.empty()) std::cerr << "simwin: " << problem << std::endl;
  return confirm;
}

std::uint16_t NativeArchitectureFromEnvironment() {
  std::string problem;
  const std::uint16_t architecture = NativeArchitectureFromSettings(std::getenv(kArchEnvVar), problem);
  if (!problem.empty()) std::cerr << "simwin: " << problem << std::endl;
  return architecture;
}

}  // namespace platform::host
