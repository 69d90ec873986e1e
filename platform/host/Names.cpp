/*
 * Compares UTF-8 names by the winrules name rules after converting both to UTF-16; identical bytes
 * match without conversion.
 */
#include "platform/host/Names.h"

#include "platform/WinRules.h"
#include "text/Text.h"

namespace platform::host {

bool SameNameUtf8(std::string_view a, std::string_view b) {
  return a == b || winrules::SameName(text::Utf8ToWide(a), text::Utf8ToWide(b));
}

bool NameLessUtf8(std::string_view a, std::string_view b) {
  return winrules::NameLess(text::Utf8ToWide(a), text::Utf8ToWide(b));
}

}  // namespace platform::host
