/*
 * Checks how TerminalDialogs shows MessageBoxA as text on an output stream and reads the answer
 * from an input stream. Both streams are handed to the constructor, so each case builds its own
 * pair and can inspect what was printed and what input is left. The cases cover which typed
 * answers count as yes, how ANSI text is converted for the terminal, that an OK box reads nothing,
 * and that unsupported buttons or a failed output stream answer 0.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/host/TerminalDialogs.h"

namespace {

namespace mb = platform::mb;
using platform::host::TerminalDialogs;

TEST(TerminalDialogsTest, YesNoTakesGermanAndEnglishAnswersAndNoOnEndOfInput) {
  struct Case {
    const char* input;
    int answer;
  };
  // Answers are trimmed and compared whole, without regard to case. j, ja, y and yes mean yes; any
  // other text, an empty line or end of input means no. "y" without a newline still counts as yes.
  const Case cases[] = {
      {"y\n", mb::kIdYes},  {"YES\n", mb::kIdYes}, {"j\n", mb::kIdYes},    {"Ja\n", mb::kIdYes},
      {"  y \r\n", mb::kIdYes}, {"n\n", mb::kIdNo},  {"nein\n", mb::kIdNo}, {"\n", mb::kIdNo},
      {"yess\n", mb::kIdNo}, {"jy\n", mb::kIdNo},   {"", mb::kIdNo},       {"y", mb::kIdYes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    std::istringstream in(c.input);
    std::ostringstream out;
    TerminalDialogs dialogs(in, out);
    EXPECT_EQ(dialogs.MessageBoxA("Install?", "Setup", mb::kYesNo | mb::kIconQuestion), c.answer);
    EXPECT_NE(out.str().find("[j/n, y/n]"), std::string::npos) << out.str();
  }
}

TEST(TerminalDialogsTest, ShowsAnsiTextAsUtf8AndOkDoesNotWait) {
  std::istringstream in("y\n");
  std::ostringstream out;
  TerminalDialogs dialogs(in, out);
  // \xFC and \x80 are ANSI bytes, expected back as ü and €. \r\n becomes \n, and the title follows
  // "[error] ".
  EXPECT_EQ(dialogs.MessageBoxA("Zertifikat f\xFCr \x80-Konto\r\nfertig", "Gr\xFC\xDF" "e", mb::kOk | mb::kIconError),
            mb::kIdOk);
  EXPECT_EQ(out.str(), std::string(u8"[error] Grüße\nZertifikat für €-Konto\nfertig\n"));
  std::string unread;
  std::getline(in, unread);
  EXPECT_EQ(unread, "y") << "an OK box must not consume input";
}

TEST(TerminalDialogsTest, UnsupportedButtonsAndBrokenOutputAnswerZero) {
  std::istringstream in("y\n");
  std::ostringstream out;
  TerminalDialogs dialogs(in, out);
  // 0x1 is not supported: the answer is 0 and nothing is printed.
  EXPECT_EQ(dialogs.MessageBoxA("t", "c", 0x1 /* MB_OKCANCEL */), 0);
  EXPECT_EQ(out.str(), "");
  // Once output has failed, YesNo and Ok both answer 0.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(dialogs.MessageBoxA("t", "c", mb::kYesNo), 0);
  EXPECT_EQ(dialogs.MessageBoxA("t", "c", mb::kOk), 0);
}

}  // namespace
