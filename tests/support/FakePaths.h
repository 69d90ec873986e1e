// Path spelling shared by the fakes that look files up by name.
#pragma once

#include <string>

namespace testsupport {

// Lower-cased, forward slashes turned into backslashes, no trailing backslash.
std::string NormalizePath(const std::string& path);

}  // namespace testsupport
