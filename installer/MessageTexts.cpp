#include "MessageTexts.h"

#include <cstring>
#include <string>

#include "platform/Profile.h"
#include "platform/System.h"

namespace {

constexpr std::size_t kPathSize = 260;
constexpr char kNotFound[] = "NOTFOUND";
constexpr std::uint16_t kLangGerman = 7;

std::string SectionForSystemLanguage() {
  std::string section = "MESSAGES";
  if ((platform::Port<platform::SystemInfo>().GetSystemDefaultLangID() & 0x3FF) != kLangGerman) section += "_Eng";
  return section;
}

}  // namespace

bool ReadMessageText(const char* programDir, const char* key, char* outText) {
  const std::string section = SectionForSystemLanguage();
  if (programDir == nullptr || key == nullptr || outText == nullptr) return false;
  const std::string file = std::string(programDir) + "config.ini";
  if (file.size() >= kPathSize) return false;

  auto& profiles = platform::Port<platform::ProfileFiles>();
  char value[kMessageTextSize] = {};
  profiles.GetPrivateProfileStringA(section, key, kNotFound, value, sizeof value, file);
  if (std::strcmp(value, kNotFound) == 0) {
    // Either the key is missing or its value is the marker itself: a second read
    // with another default tells them apart (a missing key gives that default).
    char probe[kMessageTextSize] = {};
    profiles.GetPrivateProfileStringA(section, key, "", probe, sizeof probe, file);
    if (probe[0] == '\0') return false;
  }

  for (char* p = value; *p != '\0'; ++p)
    if (*p == '$') *p = '\n';
  std::memcpy(outText, value, kMessageTextSize);
  return true;
}
