// The profile text rules on their own; GetPrivateProfileStringA itself (defaults,
// cuts, missing files) is the port contract (tests/contract).
#include <gtest/gtest.h>

#include <string>

#include "platform/WinRules.h"

namespace {

using platform::winrules::FindProfileValue;

// The text mixes CRLF lines with a final LF-only line. Section names are matched after trimming
// blanks and without regard to case, and so are keys. Only the first matching section and the
// first occurrence of a key count.
TEST(ProfileParse, FindsValuesAsWindowsProfileFunctionsDo) {
  const std::string ini =
      "; comment=not a key\r\n"
      "[Other]\r\n"
      "CAPTION=wrong section\r\n"
      "  [ messages ]  \r\n"
      "caption = Hinweis!  \r\n"
      "Quoted=\"  spaced  \"\r\n"
      "Single='x'\r\n"
      "Half=\"open\r\n"
      "Empty=\r\n"
      "NoEquals\r\n"
      "Dollar=a$b\r\n"
      "caption=second caption is ignored\r\n"
      "[MESSAGES]\r\n"
      "Later=second section of the same name is ignored\n";
  struct Case {
    const char* section;
    const char* key;
    bool found;
    // A value is stripped of one pair of matching quotes, single or double, only when both ends
    // have one: "Half" keeps its lone quote. Blanks are trimmed outside the quotes but kept inside
    // them.
    const char* value;
  } cases[] = {
      {"MESSAGES", "CAPTION", true, "Hinweis!"},
      {"Messages", "quoted", true, "  spaced  "},
      {"MESSAGES", "Single", true, "x"},
      {"MESSAGES", "Half", true, "\"open"},
      {"MESSAGES", "Empty", true, ""},
      {"MESSAGES", "NoEquals", false, ""},  // no key without '='
      {"MESSAGES", "; comment", false, ""},
      {"", "; comment", true, "not a key"},  // no comment syntax; before any section
      {"MESSAGES", "Dollar", true, "a$b"},
      {"MESSAGES", "Later", false, ""},
      {"MESSAGES", "comment", false, ""},
      {"Missing", "CAPTION", false, ""},
      {"Other", "CAPTION", true, "wrong section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // The preset shows that a miss leaves the output string untouched.
    std::string value = "unchanged";
    EXPECT_EQ(FindProfileValue(ini, c.section, c.key, value), c.found);
    EXPECT_EQ(value, c.found ? c.value : "unchanged");
  }
}

}  // namespace
