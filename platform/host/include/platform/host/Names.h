// File and store names compared the way Windows compares them: without case
// distinction, by the upper-case form of each UTF-16 code unit.
#pragma once

#include <string>
#include <string_view>

namespace platform::host {

// Upper case of the letters Windows-1252 can hold (ASCII, Latin-1, the few
// Latin Extended-A letters of the code page); everything else is unchanged.
char16_t UpcaseUnit(char16_t c);
std::u16string Upcase(std::u16string_view s);

// Same name apart from case; both texts UTF-8.
bool SameNameUtf8(std::string_view a, std::string_view b);

// Ordering of directory entries as NTFS keeps them: by upper-cased UTF-16 code
// units, names equal apart from case by their bytes (so the order is total).
bool NameLessUtf8(std::string_view a, std::string_view b);

// FindFirstFile wildcard match: "*" any run, "?" one character, no case
// distinction. A pattern ending in ".*" also matches the name without that
// extension, so "*.*" matches every name as on Windows.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name);

}  // namespace platform::host
