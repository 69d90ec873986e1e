// Reading one value from the text of a profile (INI) file the way Windows profile
// functions read it. Pure text work, so it can be fuzzed on its own.
#pragma once

#include <string>
#include <string_view>

namespace platform::host {

// Looks up key in section of an ANSI profile file's content. Section and key names
// match without regard to ASCII case; the first matching section and the first
// matching key in it win. Lines end at CR, LF or CRLF and are "[section]" or
// "key=value"; blanks around names and values are dropped, and one pair of
// matching enclosing quotes (" or ') is removed from the value. A line without
// '=' holds no key. There are no comments: ";x=1" is the key ";x". Lines before
// the first section belong to the section "". Answers false when the section or
// key is missing.
bool FindProfileValue(std::string_view content, std::string_view section, std::string_view key,
                      std::string& value);

}  // namespace platform::host
