/*
 * Checks the trace writer functions against FakeMachine, whose trace records written lines, a
 * level limit, per-category levels and call counts. TraceWrite formats a UTF-16 format with narrow
 * and wide arguments, but only after the category, format and level gates pass. It cuts texts to
 * 4095 characters and categories to 127, and hands everything to the library as Latin-1 bytes. A
 * text that cannot be converted or formatted is written empty, and a category that cannot be
 * converted drops the line. The last test shows that with no library bound every query is false
 * and every write is a quiet no-op.
 */
#include <gtest/gtest.h>

#include <string>

#include "FakeMachine.h"
#include "tracing/Trace.h"

namespace {

using testsupport::FakeMachine;
using testsupport::TraceLine;

// Counts how often the trace writer turns it into text: proves that formatting
// happens only after the gates.
struct CountingText {
  int* conversions;
  // The implicit conversion is the only way TraceWrite can get text out of this argument, so the
  // counter equals the number of times it was formatted.
  operator const char16_t*() const {
    ++*conversions;
    return u"value";
  }
};

TEST(TraceWrite, WritesOneFormattedLineWithNarrowCategoryAndText) {
  FakeMachine m;
  // As in wide printf, %S takes the narrow argument and %s the wide one; the expected line shows
  // the path inserted byte for byte and the category narrowed.
  TraceWrite(8, u"WeXo.Cert.Export", u"Pfad <%S> ist erreichbar. %d/%s", "C:\\pkg\\Root", 3, u"x");
  ASSERT_EQ(m.trace.lines().size(), 1u);
  EXPECT_EQ(m.trace.lines()[0], (TraceLine{8, "WeXo.Cert.Export", "Pfad <C:\\pkg\\Root> ist erreichbar. 3/x"}));
}

TEST(TraceWrite, GatesComeBeforeAnyFormatting) {
  FakeMachine m;
  // Level 8 is above this limit of 4, which is what makes the "level not traced" case fail its
  // gate.
  m.trace.SetMaxLevel(4);
  int conversions = 0;
  const CountingText arg{&conversions};
  struct Case {
    const char* name;
    const char16_t* category;
    const char16_t* format;
    int level;
    // Zero for the first three cases shows the category and format checks run before the level is
    // ever asked; only the level case reaches the query, once.
    int expectedShouldTraceCalls;
  } cases[] = {
      {"absent category", nullptr, u"%s", 2, 0},
      {"empty category", u"", u"%s", 2, 0},
      {"absent format", u"Cat", nullptr, 2, 0},
      {"level not traced", u"Cat", u"%s", 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clear resets the lines and the query count so each case is measured alone, while conversions
    // is never reset and must stay zero through every case.
    m.trace.Clear();
    TraceWrite(c.level, c.category, c.format, arg);
    EXPECT_EQ(conversions, 0);
    EXPECT_EQ(m.trace.shouldTraceCalls(), c.expectedShouldTraceCalls);
    EXPECT_TRUE(m.trace.lines().empty());
  }
  // Level 2 passes the limit of 4, so the same argument is now converted exactly once.
  TraceWrite(2, u"Cat", u"%s", arg);
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(m.trace.texts(), std::vector<std::string>{"value"});
}

TEST(TraceWrite, LongTextsAreFormattedWholeAndCut) {
  FakeMachine m;
  const std::u16string longText(5000, u'a');
  // Marking the characters on both sides of the cut shows where it falls: index 4094 is kept and
  // 4095 is dropped.
  std::u16string marked = longText;
  marked[4094] = u'Z';  // the last byte that survives the cut
  marked[4095] = u'Y';
  TraceWrite(8, u"Cat", u"%s", marked.c_str());
  const std::u16string longCategory(200, u'c');
  TraceWrite(8, longCategory.c_str(), u"text");

  const auto lines = m.trace.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.size(), 4095u);
  EXPECT_EQ(lines[0].text.back(), 'Z');
  EXPECT_EQ(lines[0].text.substr(0, 10), "aaaaaaaaaa");
  // The 200-character category is cut as well, to 127.
  EXPECT_EQ(lines[1].category, std::string(127, 'c'));
}

TEST(TraceWrite, TextExactlyAtTheFixedBufferLimitIsComplete) {
  FakeMachine m;
  // 4094 fits with room to spare, 4095 fills the limit exactly, and 4096 is one over and comes out
  // as 4095.
  for (std::size_t n : {4094u, 4095u, 4096u}) {
    SCOPED_TRACE(n);
    m.trace.Clear();
    const std::u16string t(n, u'b');
    TraceWrite(8, u"Cat", u"%s", t.c_str());
    ASSERT_EQ(m.trace.lines().size(), 1u);
    EXPECT_EQ(m.trace.lines()[0].text, std::string(n < 4095 ? n : 4095, 'b'));
  }
}

TEST(TraceWrite, TextsReachTheLibraryAsLatin1Bytes) {
  FakeMachine m;
  TraceWrite(2, u"WeXo.Cert.Export", u"Datei öffnen fehlgeschlagen, <%S>", "Gr\xFC\xDF" "e");
  ASSERT_EQ(m.trace.lines().size(), 1u);
  EXPECT_EQ(m.trace.lines()[0].text, "Datei \xF6" "ffnen fehlgeschlagen, <Gr\xFC\xDF" "e>");
}

TEST(TraceWrite, UnconvertibleOrUnformattableTextIsWrittenEmpty) {
  FakeMachine m;
  struct Case {
    const char* name;
    std::u16string format;
  } cases[] = {
      {"character above U+00FF", u"Zeichen \u03A9 %d"},
      {"argument of the wrong kind", u"%s"},
      {"unknown conversion", u"%q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.trace.Clear();
    // Each case passes the int 7. In the first the format itself cannot become Latin-1, in the
    // second %s wants a wide string, and in the third the conversion is unknown; each still writes
    // one empty line at level 4.
    TraceWrite(4, u"Cat", c.format.c_str(), 7);
    ASSERT_EQ(m.trace.lines().size(), 1u);
    EXPECT_EQ(m.trace.lines()[0].text, "");
    EXPECT_EQ(m.trace.lines()[0].level, 4);
  }
}

TEST(TraceWrite, CategoryThatConvertsToNothingWritesNothing) {
  FakeMachine m;
  // The euro sign is outside Latin-1, so the category fails to convert and both functions drop the
  // line rather than writing it empty.
  TraceWrite(8, u"Kategorie\u20AC", u"text");
  TraceWriteText(8, u"Kategorie\u20AC", u"text");
  EXPECT_TRUE(m.trace.lines().empty());
}

TEST(TraceWrite, ExceptionsOfTheLibraryStayInside) {
  FakeMachine m;
  // The fake library's write throws from here on; TraceWrite must catch it.
  m.trace.ThrowOnWrite(true);
  EXPECT_NO_THROW(TraceWrite(2, u"Cat", u"%d", 1));
}

TEST(TraceWriteText, GatesThenConvertsAndCuts) {
  FakeMachine m;
  m.trace.SetMaxLevel(8);
  TraceWriteText(16, u"Cat", u"too detailed");
  TraceWriteText(8, u"", u"no category");
  TraceWriteText(8, u"Cat", nullptr);
  TraceWriteText(8, u"Cat", u"Pfad ist NULL!");
  const std::u16string longText(4100, u'x');
  TraceWriteText(8, u"Cat", longText.c_str());
  const auto texts = m.trace.texts();
  // Of the five calls only two survive: level 16 is above the limit of 8, and the empty category
  // and null text are dropped.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Pfad ist NULL!");
  EXPECT_EQ(texts[1].size(), 4095u);
}

TEST(TraceWriteNarrow, PassesBytesUnchanged) {
  FakeMachine m;
  // The % sequences stay literal, because TraceWriteNarrow neither formats nor converts.
  TraceWriteNarrow(8, "Cat", "Gr\xFC\xDF" "e %s %d");
  TraceWriteNarrow(8, "", "dropped");
  TraceWriteNarrow(8, "Cat", nullptr);
  EXPECT_EQ(m.trace.texts(), std::vector<std::string>{"Gr\xFC\xDF" "e %s %d"});
}

TEST(TraceShouldTraceCategory, WideFormConvertsFirst) {
  FakeMachine m;
  m.trace.SetCategoryLevel("WeXo.Cert.Ini", 2);
  EXPECT_TRUE(TraceShouldTraceCategory(2, u"WeXo.Cert.Ini"));
  EXPECT_FALSE(TraceShouldTraceCategory(8, u"WeXo.Cert.Ini"));
  EXPECT_TRUE(TraceShouldTraceCategory(8, "Other"));
  // Each call below must be turned away before the library is queried, so the query count stays
  // the same: an empty or null wide category, one outside Latin-1, and an empty narrow one.
  const int before = m.trace.categoryQueries();
  EXPECT_FALSE(TraceShouldTraceCategory(2, u""));
  EXPECT_FALSE(TraceShouldTraceCategory(2, static_cast<const char16_t*>(nullptr)));
  EXPECT_FALSE(TraceShouldTraceCategory(2, u"\u4E2D"));
  EXPECT_FALSE(TraceShouldTraceCategory(2, ""));
  EXPECT_EQ(m.trace.categoryQueries(), before);
}

TEST(TraceWriter, WithoutLibraryEverythingIsOff) {
  // No FakeMachine: nothing is bound in the test process.
  ASSERT_EQ(tracebinding::Bound().load(), nullptr);
  // FakeMachine is absent here, so nothing is bound and the calls below are measured with no
  // library at all.
  EXPECT_FALSE(TraceShouldTrace(1));
  EXPECT_FALSE(TraceShouldTraceCategory(1, "Cat"));
  EXPECT_FALSE(TraceShouldTraceCategory(1, u"Cat"));
  EXPECT_NO_THROW(TraceWrite(1, u"Cat", u"%d", 1));
  EXPECT_NO_THROW(TraceWriteNarrow(1, "Cat", "x"));
}

}  // namespace
