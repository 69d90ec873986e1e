/*
 * Maps each character, then trims trailing backslashes except in three-character roots such as
 * "c:\".
 */
#include "FakePaths.h"

#include <cctype>

namespace testsupport {

std::string NormalizePath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

}  // namespace testsupport
