/*
 * Tests the conversions between narrow strings and UTF-16 text in three narrow encodings. The CRT
 * "C" locale maps bytes 0..255 to U+0000..U+00FF and fails the whole text on anything higher.
 * Windows-1252 ("Ansi") maps 0x80..0x9F to its own characters and writes '?' for anything it
 * cannot represent. UTF-8 input that is not valid UTF-8 is read as Windows-1252 rather than
 * rejected. Each test runs a table of cases, converting one way and, where the mapping can be
 * reversed, back again.
 */
#include "text/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

using namespace text;

// Returns byte values 0x00..0xFF in order, so index b holds byte b; the NUL at index 0 is kept
// because the string is built by appending characters one at a time, not from a C string.
std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

// Windows-1252 bytes 0x80..0x9F, written out as the characters they stand for.
const std::u16string kCp1252Specials =
    u"€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F"
    u"\u0090‘’“”•–—˜™š›œ\u009DžŸ";

TEST(ExecutionCharset, NarrowLiteralsAreWindows1252Bytes) {
  // The build compiles narrow literals to the ANSI code page; the traces and the
  // dialogs rely on it.
  EXPECT_EQ(std::string("Datei öffnen"), std::string("Datei \xF6" "ffnen"));
  // The euro sign becomes the single byte 0x80 only when narrow literals are compiled as
  // Windows-1252; under a UTF-8 execution charset it would be three bytes and this check fails.
  EXPECT_EQ(std::string("€"), std::string("\x80"));
  EXPECT_EQ(AnsiToWide("Datei öffnen"), u"Datei öffnen");
}

TEST(WideLength, CountsUnitsUpToTheTerminator) {
  EXPECT_EQ(WideLength(nullptr), 0u);
  EXPECT_EQ(WideLength(u""), 0u);
  // U+1F600 is stored as a surrogate pair, so "a", two units and "b" give 4: the count is in
  // UTF-16 units, not characters.
  EXPECT_EQ(WideLength(u"a\U0001F600b"), 4u);
}

TEST(CrtConversion, Latin1RoundTripsEveryByte) {
  const std::string bytes = AllBytes();
  const std::u16string wide = CrtToWide(bytes);
  ASSERT_EQ(wide.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    // The "C" locale knows nothing of Windows-1252: 0x80 stays U+0080, not the euro.
    EXPECT_EQ(wide[b], static_cast<char16_t>(b));
  }
  std::string back;
  // kNoLimit lets the whole text through; the bool reports whether every unit fitted into one
  // byte.
  ASSERT_TRUE(CrtWideToNarrow(wide, kNoLimit, back));
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(CrtToNarrow(wide), bytes);
}

TEST(CrtConversion, AnyCharacterAboveFFFailsTheWholeText) {
  const struct {
    std::u16string in;
    std::size_t maxBytes;
  } cases[] = {
      {u"\u0100", kNoLimit},
      {u"Preis: 5 \u20AC", kNoLimit},
      {u"a\U0001F600", kNoLimit},
      {u"\xD800", kNoLimit},
      // Also when the character lies beyond the cut.
      {u"abc\u0100", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.in));
    // out is pre-filled so the test shows that a failure empties it instead of leaving the old
    // content or a partial prefix.
    std::string out = "left over";
    EXPECT_FALSE(CrtWideToNarrow(c.in, c.maxBytes, out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(CrtToNarrow(c.in, c.maxBytes), "");
  }
}

// Every unit that passes becomes one byte, so the cut counts units too: "abcdef" with 3 gives
// "abc", and a limit of 0 succeeds with an empty result.
TEST(CrtConversion, CutsToMaxBytes) {
  const struct {
    std::u16string in;
    std::size_t maxBytes;
    std::string expected;
  } cases[] = {
      {u"abcdef", 3, "abc"},
      {u"abc", 3, "abc"},
      {u"abc", 10, "abc"},
      {u"abc", 0, ""},
      {u"\u00E4\u00FFz", 2, "\xE4\xFF"},
      {u"", 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.in) + " max " + std::to_string(c.maxBytes));
    std::string out = "left over";
    EXPECT_TRUE(CrtWideToNarrow(c.in, c.maxBytes, out));
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(CrtToNarrow(c.in, c.maxBytes), c.expected);
  }
}

// cap includes the terminator, so cap 4 holds at most 3 characters ("abcdef" gives "abc"), and cap
// 1 leaves room only for the NUL; the return value is the length without the terminator.
TEST(CrtConversion, IntoBufferCutsTerminatesAndStaysInside) {
  const struct {
    std::u16string in;
    std::size_t cap;
    std::string expected;
  } cases[] = {
      {u"abc", 8, "abc"},
      {u"abc", 4, "abc"},
      {u"abcdef", 4, "abc"},
      {u"abc", 1, ""},
      {u"", 4, ""},
      {u"\u00E4\u00FF", 8, "\xE4\xFF"},
      {u"ok\u0100", 8, ""},      // fails: the buffer holds the empty text
      {u"abcdef\u20AC", 3, ""},  // also when the character lies beyond the cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.in) + " cap " + std::to_string(c.cap));
    char buf[16];
    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_EQ(CrtWideToNarrowBuffer(c.in, buf, c.cap), c.expected.size());
    EXPECT_EQ(std::string(buf), c.expected);
    // Every byte from cap onward must keep the '#' fill, showing the function never writes past
    // the capacity it was given.
    for (std::size_t i = c.cap; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << i;
  }
  // With capacity 0 there is no room even for a terminator, so the single char must stay untouched
  // and 0 is returned.
  char untouched = '#';
  EXPECT_EQ(CrtWideToNarrowBuffer(u"abc", &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

TEST(AnsiConversion, SpecialsOf1252MapBothWays) {
  std::string high;
  for (int b = 0x80; b <= 0x9F; ++b) high += static_cast<char>(b);
  // One UTF-16 unit per byte 0x80..0x9F; the five bytes Windows-1252 leaves undefined appear as
  // the C1 control of the same value, which keeps the mapping reversible.
  ASSERT_EQ(kCp1252Specials.size(), 32u);
  EXPECT_EQ(AnsiToWide(high), kCp1252Specials);
  EXPECT_EQ(WideToAnsi(kCp1252Specials), high);
}

TEST(AnsiConversion, EveryByteRoundTripsAndOthersKeepTheirValue) {
  const std::string bytes = AllBytes();
  const std::u16string wide = AnsiToWide(bytes);
  ASSERT_EQ(wide.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    // Skips the 32 bytes that SpecialsOf1252MapBothWays checks; every other byte maps to the code
    // point of equal value, as in Latin-1.
    if (b >= 0x80 && b <= 0x9F) continue;
    SCOPED_TRACE(b);
    EXPECT_EQ(wide[b], static_cast<char16_t>(b));
  }
  EXPECT_EQ(WideToAnsi(wide), bytes);
}

TEST(AnsiConversion, UnrepresentableCharactersBecomeQuestionMarks) {
  const struct {
    std::u16string in;
    std::string expected;
  } cases[] = {
      {u"\u0100", "?"},
      {u"\u4E2D\u6587", "??"},
      // U+0080 is a C1 control; 0x80 is the euro in Windows-1252.
      {u"\u0080\u20AC", "?\x80"},
      {u"a\U0001F600b", "a?b"},  // a surrogate pair is one character
      {u"\xD800z", "?z"},
      {u"z\xDC00", "z?"},
      {u"Gr\u00FC\u00DFe \u2013 \u0160", "Gr\xFC\xDF" "e \x96 \x8A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.in));
    // One '?' is written per character, not per UTF-16 unit, and a lone surrogate counts as one
    // character, wherever it stands.
    EXPECT_EQ(WideToAnsi(c.in), c.expected);
  }
}

// Each case is checked in both directions. The cases cover the last two-byte and first three-byte
// code points (U+07FF, U+0800), the last BMP unit, the first and last supplementary code points,
// and an embedded NUL, which must survive as one byte.
TEST(Utf8Conversion, WideAndUtf8BothWays) {
  const struct {
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"\u00E4", "\xC3\xA4"},
      {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\U00010000", "\xF0\x90\x80\x80"},
      {u"x\U0001F600y", "x\xF0\x9F\x98\x80y"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
  }
}

TEST(Utf8Conversion, LoneSurrogatesBecomeReplacementCharacters) {
  const struct {
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},
      {u"\xDC00", "\xEF\xBF\xBD"},
      {u"\xDBFF", "\xEF\xBF\xBD"},
      // Low before high is no pair.
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    // Only the wide-to-UTF-8 direction is checked, because U+FFFD cannot be turned back into the
    // lone surrogate. In the last case the first D800 has no low half after it and becomes U+FFFD,
    // while the following D800 DC00 still forms U+10000.
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
  }
}

// Each byte of a rejected sequence becomes its Windows-1252 character, so Utf8ToAnsi returns the
// input unchanged (for example "\x80" gives U+20AC and back 0x80). The last case shows the choice
// is made per sequence: C3 A4 decodes to U+00E4, and the lone E4 after it is taken as
// Windows-1252.
TEST(Utf8Conversion, BytesThatAreNotUtf8AreTakenAs1252) {
  const struct {
    std::string in;
    std::u16string wide;
    std::string ansi;
  } cases[] = {
      {"Datei \xF6" "ffnen", u"Datei \u00F6ffnen", "Datei \xF6" "ffnen"},
      {"\x80", u"\u20AC", "\x80"},
      {"\xC0\xAF", u"\u00C0\u00AF", "\xC0\xAF"},              // overlong '/'
      {"\xE0\x80\xAF", u"\u00E0\u20AC\u00AF", "\xE0\x80\xAF"},  // overlong '/' in three bytes
      {"\xF0\x82\x82\xAC", u"\u00F0\u201A\u201A\u00AC", "\xF0\x82\x82\xAC"},  // overlong euro
      {"\xED\xA0\x80", u"\u00ED\u00A0\u20AC", "\xED\xA0\x80"},  // encoded surrogate
      {"\xE2\x82", u"\u00E2\u201A", "\xE2\x82"},              // cut short
      {"\xF4\x90\x80\x80", u"\u00F4\u0090\u20AC\u20AC", "\xF4\x90\x80\x80"},  // above U+10FFFF
      {"\xC3\xA4\xE4", u"\u00E4\u00E4", "\xE4\xE4"},          // valid, then not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Utf8ToWide(c.in), c.wide);
    EXPECT_EQ(Utf8ToAnsi(c.in), c.ansi);
  }
}

TEST(Utf8Conversion, AnsiAndUtf8) {
  const struct {
    std::string ansi;
    std::string utf8;
  } cases[] = {
      {"Datei \xF6" "ffnen", "Datei \xC3\xB6" "ffnen"},
      {"\x80 \x9F \xFF", "\xE2\x82\xAC \xC5\xB8 \xC3\xBF"},
      {"\x81", "\xC2\x81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ansi);
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8);
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi);
  }
  // The three-byte CJK character and the four-byte emoji are each outside Windows-1252 and each
  // become a single '?'.
  EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD \xF0\x9F\x98\x80"), "? ?");
  // Every byte survives Ansi to UTF-8 and back, including the undefined ones, which travel as C1
  // controls (0x81 becomes U+0081, written C2 81).
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(AllBytes())), AllBytes());
}

}  // namespace
