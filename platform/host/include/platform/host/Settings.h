// The environment variables through which a user shapes the simulated machine
// beyond its directory. Each rule takes the variables' values (null: not set) so
// that it can be checked without touching the process environment.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SystemFacts.h"

namespace platform::host {

constexpr const char* kElevatedEnvVar = "SIMWIN_ELEVATED";
constexpr const char* kLangIdEnvVar = "SIMWIN_LANGID";
constexpr const char* kUserEnvVar = "USER";
constexpr const char* kOsVersionEnvVar = "SIMWIN_OSVERSION";
constexpr const char* kUserRootConfirmEnvVar = "SIMWIN_USER_ROOT_CONFIRM";
constexpr const char* kArchEnvVar = "SIMWIN_ARCH";

// Whether the process counts as elevated: SIMWIN_ELEVATED "1" or "0" when set,
// otherwise whether the effective user is root. Any other value is reported in
// `problem` and ignored.
bool ElevatedFromSettings(const char* simwinElevated, unsigned effectiveUid, std::string& problem);

// The system default language: SIMWIN_LANGID ("0x0407" hexadecimal or "1031"
// decimal) when set and valid, otherwise the language of the POSIX locale
// (LC_ALL before LANG; an empty value counts as unset): German for "de...",
// English (US) for everything else. An invalid SIMWIN_LANGID is reported in
// `problem` and ignored.
std::uint16_t LangIdFromSettings(const char* simwinLangId, const char* lcAll, const char* lang,
                                 std::string& problem);

// The name of the simulated user, whose profile is C:\users\<name> (as in Wine):
// USER when it is set and usable as one Windows file name, otherwise the name
// of the process's user account (`account`, as Wine names the profile when USER
// is not set) when that is usable, otherwise "user".
std::string UserNameFromSettings(const char* user, const char* account = nullptr);

// The Windows the simulated machine runs: SIMWIN_OSVERSION
// "major.minor.build[.servicepack][:server]" (e.g. "6.1.7601.1:server") when set
// and valid, otherwise Windows 10 22H2 as a workstation (10.0.19045). Always NT.
// An invalid value is reported in `problem` and ignored.
OsVersion OsVersionFromSettings(const char* simwinOsVersion, std::string& problem);

// How the simulated user answers the confirmation Windows asks for before a
// certificate goes into the current user's Root store: SIMWIN_USER_ROOT_CONFIRM
// "yes" accepts (the default), "no" refuses, and the add fails with
// ERROR_CANCELLED. Any other value is reported in `problem` and ignored.
bool UserRootConfirmFromSettings(const char* simwinUserRootConfirm, std::string& problem);

// The machine's native processor architecture (GetNativeSystemInfo): SIMWIN_ARCH
// "amd64" (9), "x86" (0), "arm64" (12) or "arm" (5), without regard to case, when
// set; otherwise AMD64. Any other value is reported in `problem` and ignored.
std::uint16_t NativeArchitectureFromSettings(const char* simwinArch, std::string& problem);

// The same rules applied to this process's environment and user; problems are
// printed to stderr.
bool ElevatedFromEnvironment();
std::uint16_t LangIdFromEnvironment();
std::string UserNameFromEnvironment();
OsVersion OsVersionFromEnvironment();
bool UserRootConfirmFromEnvironment();
std::uint16_t NativeArchitectureFromEnvironment();

}  // namespace platform::host
