// File and store names of the simulated machine, kept as UTF-8 on the host,
// compared the way Windows compares them (see platform/WinRules.h).
#pragma once

#include <string_view>

namespace platform::host {

// Same name apart from case; both texts UTF-8.
bool SameNameUtf8(std::string_view a, std::string_view b);

// Ordering of directory entries as NTFS keeps them (winrules::NameLess).
bool NameLessUtf8(std::string_view a, std::string_view b);

}  // namespace platform::host
