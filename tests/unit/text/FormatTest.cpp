/*
 * Checks the printf-style formatters, narrow and wide, against tables of formats, FmtArg arguments
 * and expected text. The helpers Narrow and Wide run each case three ways: counting with a null
 * buffer, writing into a buffer of exactly the counted size plus one, and asking for a string. All
 * three must agree. Further tests cover text of each width, inputs that must fail with -1 and
 * empty output, truncation into short buffers, widths near INT_MAX and the variadic wrappers.
 */
#include "text/Format.h"
#include "text/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

using text::FmtArg;
using Args = std::vector<FmtArg>;

// Makes a pointer argument from a number for %p and type-mismatch cases.
const void* Ptr(std::uint64_t v) { return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(v)); }

// Shows that an enumeration argument prints its underlying value, 3, under %d.
enum class Colour : int { Red = 3 };

// Formats `fmt` every way the system does (count only, exact buffer, whole text)
// and checks they agree before handing back the text.
std::string Narrow(const std::string& fmt, const Args& a) {
  // With a null buffer and cap 0 the call only counts: the result is the full length, or negative
  // when the format or arguments are rejected.
  const int n = text::FormatNarrowV(nullptr, 0, fmt.c_str(), a.data(), a.size());
  std::string viaS = text::FormatNarrowS(fmt.c_str(), a.data(), a.size());
  // Returning "<-1>" rather than "" keeps a failing case from matching an expected empty text such
  // as "%.0d" of 0.
  if (n < 0) {
    EXPECT_EQ(viaS, "");
    return "<-1>";
  }
  // Sized n+1 and filled with 'Z', the buffer has room for exactly the text and its terminator,
  // which must land at buf[n].
  std::vector<char> buf(static_cast<std::size_t>(n) + 1, 'Z');
  EXPECT_EQ(text::FormatNarrowV(buf.data(), buf.size(), fmt.c_str(), a.data(), a.size()), n);
  EXPECT_EQ(buf[n], '\0');
  std::string viaBuf(buf.data(), static_cast<std::size_t>(n));
  EXPECT_EQ(viaS, viaBuf);
  return viaBuf;
}

// The same three-way check in wide characters; caps are in char16_t units.
std::u16string Wide(const std::u16string& fmt, const Args& a) {
  const int n = text::FormatWideV(nullptr, 0, fmt.c_str(), a.data(), a.size());
  std::u16string viaS = text::FormatWideS(fmt.c_str(), a.data(), a.size());
  if (n < 0) {
    EXPECT_EQ(viaS, u"");
    return u"<-1>";
  }
  std::vector<char16_t> buf(static_cast<std::size_t>(n) + 1, u'Z');
  EXPECT_EQ(text::FormatWideV(buf.data(), buf.size(), fmt.c_str(), a.data(), a.size()), n);
  EXPECT_EQ(buf[n], u'\0');
  std::u16string viaBuf(buf.data(), static_cast<std::size_t>(n));
  EXPECT_EQ(viaS, viaBuf);
  return viaBuf;
}

// Expected text is narrow; kBothWidths widens both fmt and expected with CrtToWide for the wide
// run.
struct Case {
  const char* fmt;
  Args args;
  const char* expected;
};

// Numbers, pointers, characters and flags behave the same in both widths; each case
// runs through the narrow formatter and, widened, through the wide one.
const Case kBothWidths[] = {
    {"%d", {42}, "42"},
    {"%i", {-42}, "-42"},
    {"%d", {INT32_MIN}, "-2147483648"},
    {"%u", {-1}, "4294967295"},
    {"%d|%u", {0, 0u}, "0|0"},
    // Without a length modifier a 64-bit argument is cut to 32 bits, as va_arg reads it.
    {"%d", {std::int64_t{0x100000005}}, "5"},
    {"%d", {std::uint64_t{0xFFFFFFFF}}, "-1"},
    {"%x", {std::int64_t{-1}}, "ffffffff"},
    // long is 32 bits on Windows.
    {"%ld", {std::int64_t{0x100000000}}, "0"},
    {"%lu", {-1}, "4294967295"},
    {"%lx", {std::uint64_t{0x123456789}}, "23456789"},
    {"%lld", {INT64_MIN}, "-9223372036854775808"},
    {"%llu", {UINT64_MAX}, "18446744073709551615"},
    {"%lld", {-1}, "-1"},
    {"%I64d", {std::int64_t{-5}}, "-5"},
    {"%I64X", {std::uint64_t{0xABCDEF0123456789}}, "ABCDEF0123456789"},
    {"%I32d", {std::int64_t{0x100000007}}, "7"},
    {"%Id", {std::int64_t{1} << 40}, "1099511627776"},
    {"%Iu", {std::size_t{0x123456789}}, "4886718345"},
    {"%zu", {std::uint64_t{1} << 63}, "9223372036854775808"},
    {"%zx", {std::uint64_t{0x1122334455}}, "1122334455"},
    {"%hd", {65535}, "-1"},
    {"%hu", {65536 + 3}, "3"},
    {"%hx", {-1}, "ffff"},
    {"%hhd", {255}, "-1"},
    {"%hhu", {257}, "1"},
    {"%hhx", {0x1234}, "34"},
    {"%x", {255}, "ff"},
    {"%X", {0xDEADBEEFu}, "DEADBEEF"},
    {"%o", {8}, "10"},
    {"%o", {-1}, "37777777777"},
    {"%llo", {UINT64_MAX}, "1777777777777777777777"},
    {"%#o", {8}, "010"},
    {"%#o", {0}, "0"},
    {"%#.0o", {0}, "0"},
    {"%#.3o", {8}, "010"},
    {"%#x", {255}, "0xff"},
    {"%#X", {255}, "0XFF"},
    {"%#x", {0}, "0"},
    {"%#010x", {255}, "0x000000ff"},
    {"%#10x", {255}, "      0xff"},
    {"%5d", {42}, "   42"},
    {"%-5d|", {42}, "42   |"},
    {"%05d", {42}, "00042"},
    {"%05d", {-42}, "-0042"},
    {"%-05d|", {42}, "42   |"},
    {"%+d", {42}, "+42"},
    {"%+d", {-42}, "-42"},
    {"%+d", {0}, "+0"},
    {"% d", {42}, " 42"},
    {"%+ d", {42}, "+42"},
    {"%+05d", {7}, "+0007"},
    {"% 5d", {7}, "    7"},
    {"%+u % u %+x", {42u, 42u, 42u}, "42 42 2a"},
    {"%.5d", {-42}, "-00042"},
    {"%08.3d", {42}, "     042"},
    {"%.0d", {0}, ""},
    {"%5.0d|", {0}, "     |"},
    {"%.0x", {1}, "1"},
    {"%3d", {12345}, "12345"},
    {"%*d", {5, 42}, "   42"},
    {"%*d|", {-5, 42}, "42   |"},
    {"%-*d|", {-4, 1}, "1   |"},
    {"%.*d", {4, 7}, "0007"},
    {"%.*d", {-1, 7}, "7"},
    // A negative precision counts as none, which differs from 0 for a zero value.
    {"%.*d|%.*s", {-1, 0, -1, nullptr}, "0|(null)"},
    {"%*.*d", {6, 3, 7}, "   007"},
    {"%.d", {5}, "5"},
    {"%%", {}, "%"},
    {"100%% %d%%", {5}, "100% 5%"},
    {"no conversions", {}, "no conversions"},
    {"", {}, ""},
    {"%d", {1, 2}, "1"},  // arguments left over are fine
    {"%d %u", {Colour::Red, true}, "3 1"},
    {"%p", {Ptr(0xDEADBEEF)}, "00000000DEADBEEF"},
    {"%p", {Ptr(0x00007FF612345678)}, "00007FF612345678"},
    {"%p", {nullptr}, "0000000000000000"},
    {"%20p|", {Ptr(0xAB)}, "    00000000000000AB|"},
    {"%-18p|", {Ptr(0xAB)}, "00000000000000AB  |"},
    {"%c", {'A'}, "A"},
    {"%3c|%-3c|", {'x', 'y'}, "  x|y  |"},
    {"[%8s|%-8s|%08s]", {nullptr, nullptr, nullptr}, "[  (null)|(null)  |00(null)]"},
    {"%.3s|%s", {nullptr, nullptr}, "(nu|(null)"},
};

// All kBothWidths text is ASCII, so widening changes no meaning and any difference between the
// widths is a failure. A null text argument prints (null) in either width. Example: "%#010x" of
// 255 counts the 0x prefix in the width of 10, leaving six zeros: 0x000000ff.
TEST(Format, BothWidthsGiveTheSameText) {
  for (const Case& c : kBothWidths) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(Narrow(c.fmt, c.args), c.expected);
    EXPECT_EQ(Wide(text::CrtToWide(c.fmt), c.args), text::CrtToWide(c.expected));
  }
}

// In a narrow format %s, %hs and %hS take narrow text, %S, %ls, %lS and %ws take wide text, and
// string objects stand for their characters.
TEST(Format, NarrowTextAndCharacters) {
  const char16_t wideText[] = u"wide";
  // FmtArg keeps the pointer only: the strings must outlive the table.
  const std::string stdText = "std";
  const std::u16string u16Text = u"u16";
  const Case cases[] = {
      {"%s", {"abc"}, "abc"},
      {"%S", {wideText}, "wide"},
      {"%hs|%hS", {"h1", "h2"}, "h1|h2"},
      {"%ls|%lS|%ws", {wideText, wideText, wideText}, "wide|wide|wide"},
      {"%s", {stdText}, "std"},
      {"%S", {u16Text}, "u16"},
      {"%s|%S|%hs|%ls", {static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr),
                         static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)},
       "(null)|(null)|(null)|(null)"},
      {"%.2s|%.0s|%.9s", {"abcdef", "abc", "abc"}, "ab||abc"},
      {"%.*s", {3, "abcdef"}, "abc"},
      {"%5s|%-5s|%05s", {"ab", "ab", "ab"}, "   ab|ab   |000ab"},
      {"%5.1s|", {"abc"}, "    a|"},
      // Narrow text is copied as it is; wide text narrows in the "C" locale.
      {"%s", {"\x80\xF6"}, "\x80\xF6"},
      {"%S", {u"\u00E4\u00FF\u0080"}, "\xE4\xFF\x80"},
      // Only the part the precision keeps has to be convertible.
      {"%.1S", {u"a\u20AC"}, "a"},
      {"%c|%c", {'\xF6', 0x141}, "\xF6|A"},
      {"%C|%lc|%wc|%hc", {u'\u00E4', u'x', u'y', 'z'}, "\xE4|x|y|z"},
      {"\xF6 %d \x80", {1}, "\xF6 1 \x80"},
  };
  // Only the narrow formatter runs, as these formats mean other argument widths in a wide format.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(Narrow(c.fmt, c.args), c.expected);
  }
}

// In a wide format %s takes wide text and %S narrow text, while the h and l or w prefixes fix the
// width either way.
TEST(Format, WideTextAndCharacters) {
  const char narrowText[] = "narrow";
  const struct {
    const char16_t* fmt;
    Args args;
    std::u16string expected;
  } cases[] = {
      {u"%s", {u"abc"}, u"abc"},
      {u"%S", {narrowText}, u"narrow"},
      {u"%hs|%hS", {"h1", "h2"}, u"h1|h2"},
      {u"%ls|%lS|%ws", {u"w1", u"w2", u"w3"}, u"w1|w2|w3"},
      {u"%s|%S", {static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)}, u"(null)|(null)"},
      {u"%.2s|%.2S", {u"abc", "abc"}, u"ab|ab"},
      {u"%5s|%-5S|%05s", {u"ab", "ab", u"ab"}, u"   ab|ab   |000ab"},
      // Wide text passes through untouched, pairs and all; the precision counts units.
      {u"%s", {u"\u20AC\U0001F600"}, u"\u20AC\U0001F600"},
      {u"%.1s", {u"\U0001F600"}, u"\xD83D"},
      // Narrow text widens byte by byte ("C" locale), not as Windows-1252.
      {u"%S", {"\x80\xF6"}, u"\u0080\u00F6"},
      {u"%c|%C|%hc|%lc", {u'\u20AC', 'A', '\x80', u'w'}, u"\u20AC|A|\u0080|w"},
      {u"%C", {'\xF6'}, u"\u00F6"},
      {u"%c", {0x120AC}, u"\u20AC"},  // read back as a 16-bit wchar_t
      {u"\u4E2D %d \U0001F600", {1}, u"\u4E2D 1 \U0001F600"},
  };
  // SCOPED_TRACE takes narrow text, so the wide format goes through UTF-8. In the 0x120AC case %c
  // keeps 16 bits, dropping 0x10000 to leave 0x20AC.
  for (const auto& c : cases) {
    SCOPED_TRACE(text::WideToUtf8(c.fmt));
    EXPECT_EQ(Wide(c.fmt, c.args), c.expected);
  }
}

// Each case must fail the same way everywhere: -1 when counting or writing, an empty string from
// the S form and a terminator at buf[0]. The cases cover argument kinds that do not suit the
// conversion and missing arguments, including those for *. They also cover unsupported conversions
// such as floating point, %n and positional ones, formats ending inside a conversion, length
// prefixes that do not fit the conversion, and widths or totals beyond int.
TEST(Format, InvalidFormatsAndArgumentsFail) {
  const char16_t wideText[] = u"wide";
  const struct {
    const char* fmt;
    Args args;
    bool inNarrow;  // whether the case applies to the narrow formatter
    bool inWide;    // ... and, widened, to the wide one
  } cases[] = {
      {"%s", {5}, true, true},
      {"%S", {5}, true, true},
      {"%s", {Ptr(0x1000)}, true, true},
      {"%d", {"text"}, true, true},
      {"%u", {nullptr}, true, true},
      {"%x", {Ptr(0x10)}, true, true},
      {"%c", {"x"}, true, true},
      {"%p", {5}, true, true},
      {"%d", {}, true, true},
      {"%d %d", {1}, true, true},
      {"%*d", {5}, true, true},
      {"%*d", {"5", 1}, true, true},
      {"%.*d", {nullptr, 1}, true, true},
      {"%f", {1}, true, true},
      {"%e", {1}, true, true},
      {"%g", {1}, true, true},
      {"%n", {1}, true, true},
      {"%q", {1}, true, true},
      {"%1$d", {1}, true, true},
      {"abc%", {}, true, true},
      {"%5", {1}, true, true},
      {"%-", {1}, true, true},
      {"%l", {1}, true, true},
      {"%.", {1}, true, true},
      {"%lls", {"x"}, true, true},
      {"%hhs", {"x"}, true, true},
      {"%I64s", {"x"}, true, true},
      {"%zc", {1}, true, true},
      {"%wd", {1}, true, true},
      {"%lp", {Ptr(1)}, true, true},
      {"%Ld", {1}, true, true},
      {"%99999999999d", {1}, true, true},
      {"%.99999999999d", {1}, true, true},
      {"%2147483647d%2147483647d", {1, 1}, true, true},
      // Text of the wrong width.
      {"%s", {wideText}, true, false},
      {"%S", {"narrow"}, true, false},
      {"%s", {"narrow"}, false, true},
      {"%S", {wideText}, false, true},
      // Wide text that the "C" locale cannot narrow.
      {"%S", {u"ok \u0100"}, true, false},
      {"%ls", {u"\u20AC"}, true, false},
      {"%C", {0x100}, true, false},
      {"%lc", {u'\u20AC'}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    if (c.inNarrow) {
      // Starting with text proves that a failure clears the buffer instead of leaving it as it
      // was.
      char buf[16] = "untouched";
      EXPECT_EQ(text::FormatNarrowV(buf, sizeof buf, c.fmt, c.args.data(), c.args.size()), -1);
      EXPECT_STREQ(buf, "");  // no fragment is left behind
      EXPECT_EQ(text::FormatNarrowV(nullptr, 0, c.fmt, c.args.data(), c.args.size()), -1);
      EXPECT_EQ(text::FormatNarrowS(c.fmt, c.args.data(), c.args.size()), "");
    }
    if (c.inWide) {
      // Narrow-only cases such as %s with wide text are valid once the format is widened, hence
      // inWide is false for them.
      const std::u16string fmt = text::CrtToWide(c.fmt);
      char16_t buf[16] = u"untouched";
      EXPECT_EQ(text::FormatWideV(buf, 16, fmt.c_str(), c.args.data(), c.args.size()), -1);
      EXPECT_EQ(buf[0], u'\0');
      EXPECT_EQ(text::FormatWideV(nullptr, 0, fmt.c_str(), c.args.data(), c.args.size()), -1);
      EXPECT_EQ(text::FormatWideS(fmt.c_str(), c.args.data(), c.args.size()), u"");
    }
  }
  // A null format fails even with nothing else given.
  EXPECT_EQ(text::FormatNarrowV(nullptr, 0, nullptr, nullptr, 0), -1);
  EXPECT_EQ(text::FormatWideV(nullptr, 0, nullptr, nullptr, 0), -1);
}

// A short buffer gets the start of the text, always terminated, and nothing beyond
// `cap` is touched; the result is the length of the whole text all the same.
TEST(Format, ShortBufferGetsPrefixAndFullCount) {
  const char16_t wideText[] = u"w\u00E9de";
  const Args all = {"nar", 42, 255u, wideText, 'c', Ptr(0xBEEF), -7, "end"};
  const char* fmt = "[%-6s|%05d|%#x|%S|%c|%p|%+.3d|%8s]";
  const std::string full = Narrow(fmt, all);
  // The whole text is 57 characters; the pointer takes 16 hex digits and %+.3d of -7 gives -007.
  ASSERT_EQ(full, "[nar   |00042|0xff|w\xE9" "de|c|000000000000BEEF|-007|     end]");
  // Caps 0 to 59 cover no room, every truncation point, cap 58 with exact room for the terminator,
  // and spare room.
  for (std::size_t cap = 0; cap <= full.size() + 2; ++cap) {
    SCOPED_TRACE(cap);
    char buf[80];
    std::fill(std::begin(buf), std::end(buf), '#');
    // The result is the full length whatever the cap, so truncation shows as a result of cap or
    // more.
    ASSERT_EQ(text::FormatNarrowV(buf, cap, fmt, all.data(), all.size()), static_cast<int>(full.size()));
    // With cap 0 not even a terminator may be written.
    if (cap == 0) {
      EXPECT_EQ(buf[0], '#');
      continue;
    }
    // While truncating, kept is cap-1: cap 10 keeps "[nar   |0" with the terminator at buf[9].
    const std::size_t kept = std::min(cap - 1, full.size());
    EXPECT_EQ(std::string(buf, kept), full.substr(0, kept));
    EXPECT_EQ(buf[kept], '\0');
    // Past the cap the '#' fill must survive; between the terminator and cap nothing is checked.
    for (std::size_t i = cap; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << i;
  }

  // The same in a wide format, where %S takes narrow text.
  const std::u16string wfmt = u"[%-6S|%05d|%#x|%s|%c|%p|%+.3d|%8S]";
  // Swapping %s and %S lets the same arguments, with narrow and wide text in the same places, give
  // the same text.
  const std::u16string wfull = Wide(wfmt, all);
  ASSERT_EQ(wfull, text::CrtToWide(full));
  for (std::size_t cap = 0; cap <= wfull.size() + 2; ++cap) {
    SCOPED_TRACE(cap);
    char16_t buf[80];
    std::fill(std::begin(buf), std::end(buf), u'#');
    ASSERT_EQ(text::FormatWideV(buf, cap, wfmt.c_str(), all.data(), all.size()), static_cast<int>(wfull.size()));
    if (cap == 0) {
      EXPECT_EQ(buf[0], u'#');
      continue;
    }
    const std::size_t kept = std::min(cap - 1, wfull.size());
    EXPECT_EQ(std::u16string(buf, kept), wfull.substr(0, kept));
    EXPECT_EQ(buf[kept], u'\0');
    for (std::size_t i = cap; i < 80; ++i) ASSERT_EQ(buf[i], u'#') << i;
  }
}

// "%2147483647d" pads 1 to exactly INT_MAX characters, the largest count that fits the result. The
// second call writes 1, then 2147483645 spaces, then '!', again INT_MAX in total, and the 8-unit
// buffer keeps seven units and a terminator.
TEST(Format, HugeWidthIsCountedWithoutBeingWritten) {
  const Args one = {1};
  EXPECT_EQ(text::FormatNarrowV(nullptr, 0, "%2147483647d", one.data(), one.size()), INT_MAX);
  char16_t buf[8];
  EXPECT_EQ(text::FormatWideV(buf, 8, u"%-2147483646d!", one.data(), one.size()), INT_MAX);
  EXPECT_EQ(std::u16string(buf), u"1      ");
}

// The variadic forms collect their arguments as FmtArg; FormatNarrow and FormatWide return the
// length, while NFormat and WFormat return a string that is empty on failure.
TEST(Format, VariadicFormsPassTheirArguments) {
  char nbuf[32];
  EXPECT_EQ(text::FormatNarrow(nbuf, sizeof nbuf, "%s=%d", "n", 5), 3);
  EXPECT_STREQ(nbuf, "n=5");
  char16_t wbuf[32];
  // 2 to the 40th is 1099511627776, 13 digits, so with "w=" the length is 15.
  EXPECT_EQ(text::FormatWide(wbuf, 32, u"%s=%I64u", u"w", std::uint64_t{1} << 40), 15);
  EXPECT_EQ(std::u16string(wbuf), u"w=1099511627776");
  EXPECT_EQ(text::NFormat("%S|%c", u"x", 'y'), "x|y");
  EXPECT_EQ(text::WFormat(u"%S|%c", "x", u'\u00FC'), u"x|\u00FC");
  EXPECT_EQ(text::NFormat("%d"), "");  // missing argument
}

}  // namespace
