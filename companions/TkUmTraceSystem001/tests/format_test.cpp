/*
 * Checks the exact layout of a trace line: local timestamp with milliseconds, process and thread
 * ids, level and category. It also checks that text bytes pass unchanged, that line breaks inside
 * a text are escaped, and that entries name their location. Dumps must show offsets, hex and
 * printable text, and long data is cut off with a notice.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "trace_fixture.h"

namespace tracetest {
namespace {

using FormatTest = TraceLibTest;

// Parses the "YYYY-MM-DD hh:mm:ss.mmm" stamp as local time; the milliseconds are read only so that
// all seven fields must be present.
std::time_t ParseLocal(const std::string& timestamp) {
  std::tm t{};
  int ms = 0;
  EXPECT_EQ(std::sscanf(timestamp.c_str(), "%d-%d-%d %d:%d:%d.%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                        &t.tm_min, &t.tm_sec, &ms),
            7);
  // std::tm counts years from 1900 and months from 0, and tm_isdst -1 lets mktime work out
  // daylight saving.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST_F(FormatTest, LineCarriesLocalTimeProcessThreadLevelAndCategory) {
  Install("[Trace]\nLevel=16\n");
  const std::time_t before = std::time(nullptr);
  api.Write(8, "WeXo.Cert.Export", "from the main thread");
  // 30 ms apart, so the two stamps differ even at millisecond resolution.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  unsigned long otherTid = 0;
  std::thread([&] {
    otherTid = CurrentThreadId();
    api.Write(16, "ZAMO.Help.Lib", "from another thread");
  }).join();
  const std::time_t after = std::time(nullptr);

  const std::string bytes = ReadBytes(LogPath());
  const std::string end = kLineEnd;
  ASSERT_GE(bytes.size(), end.size());
  EXPECT_EQ(bytes.substr(bytes.size() - end.size()), end);
  // With a bare LF as line end, no CR may appear anywhere in the file.
  if (end == "\n") {
    EXPECT_EQ(bytes.find('\r'), std::string::npos);
  }

  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].pid, CurrentProcessId());
  EXPECT_EQ(lines[1].pid, CurrentProcessId());
  EXPECT_EQ(lines[0].tid, CurrentThreadId());
  EXPECT_EQ(lines[1].tid, otherTid);
  EXPECT_NE(lines[0].tid, lines[1].tid);
  EXPECT_EQ(lines[0].level, 8);
  EXPECT_EQ(lines[1].level, 16);
  EXPECT_EQ(lines[0].category, "WeXo.Cert.Export");
  EXPECT_EQ(lines[1].category, "ZAMO.Help.Lib");
  EXPECT_EQ(lines[0].text, "from the main thread");
  for (const auto& l : lines) {
    SCOPED_TRACE(l.timestamp);
    const std::time_t t = ParseLocal(l.timestamp);
    // One second of slack on each side, because the stamp is cut to whole seconds here.
    EXPECT_GE(t, before - 1);
    EXPECT_LE(t, after + 1);
  }
  EXPECT_NE(lines[0].timestamp, lines[1].timestamp) << "milliseconds are counted";

  // The whole first line, exactly.
  char expected[160];
  // Layout: stamp, "[pid P tid T]", "L" with the level, category, colon, text, line end.
  std::snprintf(expected, sizeof expected, "%s [pid %lu tid %lu] L8 WeXo.Cert.Export: from the main thread%s",
                lines[0].timestamp.c_str(), CurrentProcessId(), CurrentThreadId(), kLineEnd);
  EXPECT_EQ(bytes.substr(0, std::string(expected).size()), expected);
}

TEST_F(FormatTest, TextBytesReachTheFileUnchanged) {
  Install("[Trace]\nLevel=16\n");
  // Byte 0 is left out because texts are C strings, and CR and LF because they are escaped.
  std::string everyByte;
  for (int b = 1; b < 256; ++b) {
    if (b != '\n' && b != '\r') everyByte += static_cast<char>(b);
  }
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"umlauts", "Zertifikat f\xFCr M\xFCller: \xC4\xD6\xDC \xE4\xF6\xFC \xDF"},
      {"Windows-1252 extras", "Preis 5 \x80, \x84Zitat\x93, \x96 Strich"},
      {"every byte but line breaks", everyByte},
  };
  // Category bytes above 127 must pass unchanged as well.
  for (const Case& c : cases) api.Write(4, "Pr\xFC" "fung", c.text.c_str());
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0]);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(lines[i].text, cases[i].text);
    EXPECT_EQ(lines[i].category, "Pr\xFC" "fung");
  }
}

TEST_F(FormatTest, LineBreaksInsideATextStayOnOneLine) {
  Install(nullptr);
  struct Case {
    const char* text;
    const char* written;
  };
  // CR LF, a lone CR and a lone LF each become the two characters backslash and n. Trailing breaks
  // are dropped, and a null text gives an empty line.
  const Case cases[] = {
      {"a\nb", "a\\nb"},         {"a\r\nb", "a\\nb"},   {"a\rb", "a\\nb"},   {"a\n\nb", "a\\n\\nb"},
      {"trailing\n", "trailing"}, {"trailing\r\n\r\n", "trailing"}, {"\n", ""},  {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) api.Write(2, "Cat", c.text);
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0]);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].written);
    EXPECT_EQ(lines[i].text, cases[i].written);
  }
}

TEST_F(FormatTest, EntriesNameTheirPlace) {
  Install(nullptr);
  struct Case {
    const char* file;
    int line;
    const char* function;
    const char* written;
  };
  const Case cases[] = {
      {"CertFunctions\\Export.cpp", 457, "ExportToStore", "ExportToStore (CertFunctions\\Export.cpp:457): text"},
      {"Export.cpp", 0, "ExportToStore", "ExportToStore (Export.cpp): text"},
      {nullptr, 12, "ExportToStore", "ExportToStore: text"},
      {"Export.cpp", 3, nullptr, "(Export.cpp:3): text"},
      {"", 3, "", "text"},
  };
  for (const Case& c : cases) api.WriteEntry(2, "Cat", c.file, c.line, c.function, "text");
  // Above the default level 4, so not written.
  api.WriteEntry(8, "Cat", "Export.cpp", 1, "NotTraced", "level 8 is off");
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0]);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].written);
    EXPECT_EQ(lines[i].text, cases[i].written);
    EXPECT_EQ(lines[i].level, 2);
  }
}

TEST_F(FormatTest, DumpShowsOffsetsHexAndText) {
  Install("[Trace]\nLevel=16\n");
  unsigned char data[34];
  for (int i = 0; i < 34; ++i) data[i] = static_cast<unsigned char>(i);
  api.Dump(16, "WeXo.Cert", "Zertifikat", data, sizeof data);
  const unsigned char text[] = {'A', 'z', '~', 0x7F, 0xE4, ' '};
  // A null caption becomes "dump".
  api.DumpEntry(8, "WeXo.Cert", "Cert.cpp", 7, "Read", nullptr, text, sizeof text);
  // Zero bytes give the header alone; a null pointer with a size gives "no data".
  api.Dump(8, "WeXo.Cert", "empty", data, 0);
  api.Dump(8, "WeXo.Cert", "missing", nullptr, 5);

  // Each row holds 16 bytes: a four-digit hex offset, two groups of eight, then a text column at a
  // fixed place, with bytes outside 0x20..0x7E shown as dots. In the last row of 34 bytes, "20 21"
  // fills 5 of the 50 hex columns, so 45 spaces follow before the text column, which opens with
  // the space byte 0x20: 46 spaces before "!".
  const std::vector<std::string> expected = {
      "Zertifikat (34 bytes)",
      "0000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................",
      "0010  10 11 12 13 14 15 16 17  18 19 1A 1B 1C 1D 1E 1F  ................",
      "0020  20 21" + std::string(46, ' ') + "!",
      "Read (Cert.cpp:7): dump (6 bytes)",
      "0000  41 7A 7E 7F E4 20" + std::string(33, ' ') + "Az~.. ",
      "empty (0 bytes)",
      "missing (5 bytes) no data",
  };
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].text, expected[i]);
    EXPECT_EQ(lines[i].category, "WeXo.Cert");
    EXPECT_EQ(lines[i].level, i < 4 ? 16 : 8);
    EXPECT_EQ(lines[i].tid, lines[0].tid);
  }
}

TEST_F(FormatTest, LongDumpsAreCut) {
  Install("[Trace]\nLevel=16\n");
  // 65546 bytes, of which 65536 fit into the 4096 rows shown before the cut.
  std::vector<unsigned char> big(65536 + 10, 0xAB);
  api.Dump(16, "Big", "big", big.data(), big.size());
  api.Dump(16, "Big", "small", big.data(), 16);  // still there after the big one
  api.Dump(32, "Big", "not traced", big.data(), 16);
  const auto lines = LogLines();
  // Header, 4096 rows, the cut notice, then the small dump's header and single row; level 32 is
  // above 16 and absent.
  ASSERT_EQ(lines.size(), 1u + 4096 + 1 + 2);
  EXPECT_EQ(lines[0].text, "big (65546 bytes)");
  // The last row shown starts at 4096*16 - 16 = 65520 = 0xFFF0.
  EXPECT_EQ(lines[4096].text.substr(0, 6), "FFF0  ");
  EXPECT_EQ(lines[4097].text, "... 10 more bytes not shown");
  EXPECT_EQ(lines[4098].text, "small (16 bytes)");
}

}  // namespace
}  // namespace tracetest
