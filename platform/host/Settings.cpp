#include "platform/host/Settings.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace platform::host {

namespace {
constexpr std::uint16_t kLangGerman = 0x0407;
constexpr std::uint16_t kLangEnglishUs = 0x0409;

bool Set(const char* v) { return v != nullptr && *v != '\0'; }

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
    if (value > 0xFFFF) return false;
  }
  if (value == 0) return false;  // LANG_NEUTRAL is no system language
  out = static_cast<std::uint16_t>(value);
  return true;
}
}  // namespace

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
  if (locale[0] == 'd' && locale[1] == 'e') return kLangGerman;
  return kLangEnglishUs;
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

}  // namespace platform::host
