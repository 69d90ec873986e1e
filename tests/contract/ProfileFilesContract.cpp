// The ProfileFiles contract: GetPrivateProfileStringA with a section and a key,
// as kernel32 reads a profile file.
#include <cstring>
#include <string>

#include "Contracts.h"

namespace contract {
namespace {

// One file with every form of line a hand-edited message file can hold.
const std::string kMessages = std::string(
    "; comment=not a key\r\n"
    "TopLevel=before any section\r\n"
    "[Other]\r\n"
    "CAPTION=wrong section\r\n"
    "  [ messages ]  \r\n"
    "caption = Hinweis!  \r\n"
    "\tTabbed\t=\tvalue\t\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Mixed=\"a'\r\n"
    "Inner=a \"b\" c\r\n"
    "Empty=\r\n"
    "Blank=   \r\n"
    "NoEquals\r\n"
    "Equals=a=b\r\n"
    "Semicolon=a ;b\r\n"
    "Dollar=a$b\r\n"
    "Ansi=Gr\xF6\xDF" "e\r\n"
    "caption=second caption is ignored\r\n"
    " ;Indented=comment\r\n"
    "=no name\r\n"
    "[MESSAGES]\r\n"
    "Later=second section of the same name\r\n"
    "[Bad\r\n"
    "InBad=x\r\n"
    "[Last]\n"
    "Unix=line feed only\n"
    "Final=no line end at all");

// One row of the lookup table: the call gets section, key and default, and must leave expected in
// the buffer and answer with its length.
struct Lookup {
  const char* what;
  std::string section, key, defaultValue;
  std::string expected;  // the buffer's text; the answer is its length
};

TEST_P(ProfileFilesContract, FindsValuesAsKernel32ReadsThem) {
  const std::string file = env().WriteFile("messages.ini", kMessages);
  // Rows trace kMessages: "  [ messages ]  " matches "MESSAGES" once blanks and case are set
  // aside, the caption line loses its trailing blanks, " ;Indented=comment" inside that section is
  // the key ";Indented", and "; comment=not a key" before any section is the key "; comment" of
  // the section "", since ';' starts no comment.
  const Lookup lookups[] = {
      {"section and key", "MESSAGES", "CAPTION", "def", "Hinweis!"},
      {"no case distinction", "Messages", "CaPtIoN", "def", "Hinweis!"},
      {"blanks around the section name", "messages", "caption", "def", "Hinweis!"},
      {"tabs around key and value", "MESSAGES", "Tabbed", "def", "value"},
      {"one pair of double quotes goes", "MESSAGES", "Quoted", "def", "  spaced  "},
      {"one pair of single quotes goes", "MESSAGES", "Single", "def", "x"},
      {"an open quote stays", "MESSAGES", "Half", "def", "\"open"},
      {"unlike quotes stay", "MESSAGES", "Mixed", "def", "\"a'"},
      {"inner quotes stay", "MESSAGES", "Inner", "def", "a \"b\" c"},
      {"empty value is no default", "MESSAGES", "Empty", "def", ""},
      {"blank value", "MESSAGES", "Blank", "def", ""},
      {"a line without '=' is no key", "MESSAGES", "NoEquals", "def", "def"},
      {"the first '=' divides", "MESSAGES", "Equals", "def", "a=b"},
      {"no comments after a value", "MESSAGES", "Semicolon", "def", "a ;b"},
      {"dollar", "MESSAGES", "Dollar", "def", "a$b"},
      {"ANSI bytes", "MESSAGES", "Ansi", "def", "Gr\xF6\xDF" "e"},
      {"the first key of a name wins", "MESSAGES", "caption", "def", "Hinweis!"},
      {"a comment line", "MESSAGES", "comment", "def", "def"},
      {"no comment syntax: ';' begins a key", "MESSAGES", ";Indented", "def", "comment"},
      {"the first section of a name wins", "MESSAGES", "Later", "def", "def"},
      {"another section", "Other", "CAPTION", "def", "wrong section"},
      {"keys before the first section are in \"\"", "", "TopLevel", "def", "before any section"},
      {"... and in no named one", "Other", "TopLevel", "def", "def"},
      {"a comment line before any section is a key there", "", "; comment", "def", "not a key"},
      {"missing key", "MESSAGES", "Missing", "def", "def"},
      {"missing section", "Missing", "CAPTION", "def", "def"},
      {"line feeds alone", "Last", "Unix", "def", "line feed only"},
      {"last line without line end", "Last", "Final", "def", "no line end at all"},
      {"trailing blanks of the default go", "MESSAGES", "Missing", "def  ", "def"},
      {"leading blanks of the default stay", "MESSAGES", "Missing", "  def", "  def"},
      {"blank key name", "MESSAGES", " caption ", "def", "Hinweis!"},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.what);
    char buffer[128];
    // Filling with '#' makes any byte the call leaves alone visible, so the zero after the text
    // has to be written by the call itself.
    std::memset(buffer, '#', sizeof buffer);
    const std::uint32_t n =
        env().profiles().GetPrivateProfileStringA(l.section, l.key, l.defaultValue, buffer, sizeof buffer, file);
    EXPECT_EQ(std::string(buffer, n), l.expected);
    EXPECT_EQ(n, l.expected.size());
    // The zero is looked for at index n; index 0 is checked instead when n reaches the buffer
    // size, which keeps the read inside the array.
    EXPECT_EQ(buffer[n < sizeof buffer ? n : 0], '\0');
  }
}

TEST_P(ProfileFilesContract, ReadsLinesEndedByCarriageReturnAlone) {
  // Carriage returns alone end every line here, and the file itself ends with one.
  const std::string file = env().WriteFile("mac.ini", "[S]\rA=1\rB=2\r[T]\rC=3\r");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {{"S", "A", "1"}, {"S", "B", "2"}, {"T", "C", "3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    char buffer[16] = {};
    const std::uint32_t n = env().profiles().GetPrivateProfileStringA(c.section, c.key, "def", buffer, sizeof buffer,
                                                                      file);
    EXPECT_EQ(std::string(buffer, n), c.expected);
  }
}

TEST_P(ProfileFilesContract, AnEmbeddedZeroEndsTheValueAndItsCount) {
  // The explicit length keeps the zero after "ab" in the file, where a plain C string would stop
  // at it.
  const std::string file = env().WriteFile("zero.ini", std::string("[S]\r\nK=ab\0cd\r\nL=after\r\n", 24));
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  // K's value "ab\0cd" is read as "ab" with count 2, while L after it is still found, so the zero
  // cuts only the value on its own line.
  EXPECT_EQ(env().profiles().GetPrivateProfileStringA("S", "K", "def", buffer, sizeof buffer, file), 2u);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(env().profiles().GetPrivateProfileStringA("S", "L", "def", buffer, sizeof buffer, file), 5u);
  EXPECT_STREQ(buffer, "after");
}

TEST_P(ProfileFilesContract, CutsToTheBufferAndCountsWhatItCopied) {
  // The value has ten digits, so a size of 11 takes it whole with its zero and smaller sizes cut
  // it.
  const std::string file = env().WriteFile("config.ini", "[S]\r\nK=0123456789\r\n");
  struct Case {
    const char* key;
    const char* defaultValue;
    std::uint32_t size;
    std::uint32_t count;
    const char* text;
  };
  // Each row's count is one less than its size because the last byte holds the terminating zero:
  // size 8 gives "0123456" and 7, size 1 gives only the zero and 0. A missing key cuts the default
  // the same way, so "default" in 4 gives "def".
  const Case cases[] = {
      {"K", "def", 8, 7, "0123456"},
      {"K", "def", 11, 10, "0123456789"},
      {"K", "def", 10, 9, "012345678"},
      {"K", "def", 2, 1, "0"},
      {"K", "def", 1, 0, ""},
      {"X", "default", 4, 3, "def"},
      {"X", "def", 4, 3, "def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " in " + std::to_string(c.size));
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(env().profiles().GetPrivateProfileStringA("S", c.key, c.defaultValue, buffer, c.size, file), c.count);
    EXPECT_STREQ(buffer, c.text);
    // The byte at index size stays '#', so the cut never writes beyond the size given, although
    // the array is larger.
    EXPECT_EQ(buffer[c.size], '#') << "nothing written past the buffer";
  }
}

TEST_P(ProfileFilesContract, AMissingFileGivesTheDefault) {
  char buffer[16];
  // With no file to read, the default is copied, and 8 is the length of "NOTFOUND".
  EXPECT_EQ(env().profiles().GetPrivateProfileStringA("S", "K", "NOTFOUND", buffer, sizeof buffer,
                                                      env().MissingFile()),
            8u);
  EXPECT_STREQ(buffer, "NOTFOUND");
  // An empty default gives an empty buffer and a count of 0.
  EXPECT_EQ(env().profiles().GetPrivateProfileStringA("S", "K", "", buffer, sizeof buffer, env().MissingFile()), 0u);
  EXPECT_STREQ(buffer, "");
}

}  // namespace

// Lets a build without any implementation of this suite pass, since GoogleTest otherwise reports
// an uninstantiated parameterized suite.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProfileFilesContract);

}  // namespace contract
