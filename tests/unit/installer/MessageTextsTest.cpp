/*
 * Tests ReadMessageText. It looks a key up in the config.ini of a given directory, in a section
 * chosen from the primary system language, and writes the value into a kMessageTextSize buffer.
 * ReadText pre-fills that buffer with 'x' and a terminator, so a read that writes nothing shows up
 * as kMessageTextSize - 1 unchanged x's. The tests cover section choice, how found values are
 * transformed and cut, the ways of not finding a value, and the length limit on the ini path.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeMachine.h"
#include "MessageTexts.h"

namespace {

using testsupport::FakeMachine;

constexpr char kDir[] = "C:\\Download\\Zertifikate\\";
constexpr char kIni[] = "C:\\Download\\Zertifikate\\config.ini";

struct Read {
  bool found;
  std::string text;
};

// The found flag comes from the call. The text is whatever the buffer holds afterwards, up to its
// first NUL.
Read ReadText(const char* key, const char* dir = kDir) {
  char buffer[kMessageTextSize];
  std::memset(buffer, 'x', sizeof buffer);
  buffer[kMessageTextSize - 1] = '\0';
  const bool found = ReadMessageText(dir, key, buffer);
  return {found, buffer};
}

// The German variants 0x0407, 0x0807 and 0x0C07 read MESSAGES, while any other id, zero included,
// reads the English section. The lower-case English names also show that section and key names
// match regardless of case.
TEST(ReadMessageText, SectionFollowsThePrimarySystemLanguage) {
  struct Case {
    std::uint16_t langId;
    const char* expected;
  } cases[] = {
      {0x0407, "deutsch"},  // German (Germany)
      {0x0807, "deutsch"},  // German (Switzerland)
      {0x0C07, "deutsch"},  // German (Austria)
      {0x0409, "english"},
      {0x040C, "english"},  // French
      {0x0000, "english"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.langId);
    FakeMachine m;
    m.profiles.Set(kIni, "MESSAGES", "CAPTION", "deutsch");
    m.profiles.Set(kIni, "messages_eng", "caption", "english");
    m.system.langId = c.langId;
    const Read r = ReadText("CAPTION");
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.text, c.expected);
  }
}

// Every "$" becomes a line feed, and other bytes, "\n" spelled out and umlaut bytes included, pass
// unchanged. An empty value or the default-marker text still counts as found. 3000 characters are
// cut to 2047.
TEST(ReadMessageText, FoundValues) {
  struct Case {
    const char* name;
    std::string value;
    std::string expected;
  } cases[] = {
      {"dollar signs become line feeds", "Zeile 1$Zeile 2$$Ende", "Zeile 1\nZeile 2\n\nEnde"},
      {"backslash n stays", "a\\nb", "a\\nb"},
      {"eight characters are a value", "Hinweis!", "Hinweis!"},
      {"the default marker itself is a value", "NOTFOUND", "NOTFOUND"},
      {"empty value", "", ""},
      {"umlauts pass as bytes", "Best\xE4tigung", "Best\xE4tigung"},
      {"cut to 2047 characters", std::string(3000, 'a'), std::string(2047, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    m.profiles.Set(kIni, "MESSAGES_Eng", "CAPTION", c.value);
    const Read r = ReadText("CAPTION");
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.text, c.expected);
  }
}

// A missing file, section or key, or a null key or directory, must return false and write nothing
// into the buffer.
TEST(ReadMessageText, NotFoundLeavesTheBufferAlone) {
  const std::string untouched(kMessageTextSize - 1, 'x');
  struct Case {
    const char* name;
    void (*setUp)(FakeMachine&);
    const char* key;
    const char* dir;
  } cases[] = {
      {"no file", [](FakeMachine&) {}, "CAPTION", kDir},
      {"no section for this language",
       [](FakeMachine& m) { m.profiles.Set(kIni, "MESSAGES", "CAPTION", "nur deutsch"); }, "CAPTION", kDir},
      {"no key", [](FakeMachine& m) { m.profiles.AddSection(kIni, "MESSAGES_Eng"); }, "CAPTION", kDir},
      {"absent key name", [](FakeMachine&) {}, nullptr, kDir},
      {"absent directory", [](FakeMachine&) {}, "CAPTION", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    c.setUp(m);
    const Read r = ReadText(c.key, c.dir);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.text, untouched);
  }
}

TEST(ReadMessageText, PathTooLongForTheFileNameBufferIsNotRead) {
  FakeMachine m;
  const std::string longDir = "C:\\" + std::string(246, 'd') + "\\";  // 250 + "config.ini" = 260
  m.profiles.Set(longDir + "config.ini", "MESSAGES_Eng", "CAPTION", "x");
  EXPECT_FALSE(ReadText("CAPTION", longDir.c_str()).found);
  // Zero reads shows the combined length is refused before the profile file is touched. The
  // directory is 3 + 246 + 1 = 250 characters, plus 10 for the file name.
  EXPECT_EQ(m.profiles.reads, 0);
  const std::string fittingDir = "C:\\" + std::string(245, 'd') + "\\";  // 259 with the file name
  m.profiles.Set(fittingDir + "config.ini", "MESSAGES_Eng", "CAPTION", "x");
  EXPECT_TRUE(ReadText("CAPTION", fittingDir.c_str()).found);
}

}  // namespace
