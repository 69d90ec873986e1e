// Reading and writing .reg files and merging them into a hive, without files.
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/RegFile.h"
#include "text/Text.h"

namespace {

using platform::host::ParseRegFile;
using platform::host::RegFileText;
using platform::host::RegFileContents;
using platform::host::RegFileError;
using platform::host::RegHive;
using platform::host::WriteRegFile;
using Bytes = std::vector<std::uint8_t>;

// Runs the .reg reader, the hive merge and the writer in memory. File text goes into ParseRegFile,
// which yields a RegFileContents of key sections and values, each with its source line.
// RegHive::Apply merges those contents into a hive, optionally in the 32-bit view, and
// WriteRegFile turns the hive back into file text that starts with kHeader. The helpers build the
// byte forms the expectations are written in, and a one-line-per-entry dump of parsed contents.
// The tests cover value syntax, encodings by RegFileText kind, error lines, Wow6432Node
// redirection, merge rules and round trips of written output.
const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

Bytes Utf16Le(std::u16string_view s) {
  Bytes out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

// A REG_SZ as the registry stores it: UTF-16LE with its terminating zero.
Bytes Sz(std::u16string_view s) {
  Bytes out = Utf16Le(s);
  // Two zero bytes form the single zero UTF-16 unit, so Sz(u"") is 00 00 and Sz(u"AB") is 41 00 42
  // 00 00 00.
  out.insert(out.end(), 2, 0);
  return out;
}

// A file's text (UTF-8) as regedit saves it: UTF-16LE behind a byte order mark.
std::string Utf16File(const std::string& utf8) {
  // The UTF-8 text is widened by text::Utf8ToWide and then laid out little-endian by Utf16Le.
  const Bytes bytes = Utf16Le(text::Utf8ToWide(utf8));
  // FF FE goes in front as raw bytes, so the result is a byte string to feed to the parser, not
  // readable text.
  return "\xFF\xFE" + std::string(bytes.begin(), bytes.end());
}

// Prints each byte as two lowercase hex digits by writing its high and low nibble separately, so
// 0x0a becomes "0a" rather than "a". The tests compare these strings so that a failure shows both
// byte sequences readably.
std::string Hex(const Bytes& bytes) {
  std::ostringstream out;
  for (std::uint8_t b : bytes) out << std::hex << (b >> 4) << (b & 0xF);
  return out.str();
}

// Everything a parse gave, one line per section and value, for comparing.
std::string Dump(const RegFileContents& contents) {
  std::ostringstream out;
  for (const auto& key : contents.keys) {
    out << key.line << (key.remove ? " [-" : " [");
    // The backslash is written before every part but the first, so a one-part path gets no
    // separator.
    for (std::size_t i = 0; i < key.path.size(); ++i) out << (i ? "\\" : "") << text::WideToUtf8(key.path[i]);
    out << "]\n";
    for (const auto& v : key.values) {
      out << "  " << v.line << " \"" << text::WideToUtf8(v.name) << "\" ";
      if (v.remove) {
        out << "deleted\n";
      } else {
        out << "type " << v.type << " " << Hex(v.data) << "\n";
      }
    }
  }
  return out.str();
}

// Parses the text as a hive file and applies it to an empty hive, in the 32-bit view when view32
// is set. EXPECT is used because gtest's ASSERT macros need a void function. A failure is
// therefore reported with error.Describe, but whatever hive resulted is still returned and the
// calling test goes on.
RegHive HiveOf(const std::string& file, bool view32 = false) {
  RegFileContents contents;
  RegFileError error;
  RegHive hive;
  EXPECT_TRUE(ParseRegFile(file, RegFileText::kHive, contents, error)) << error.Describe("hive");
  EXPECT_TRUE(hive.Apply(contents, view32, error)) << error.Describe("hive");
  return hive;
}

TEST(RegFileParse, ReadsEveryValueForm) {
  const std::string file = u8R"(Windows Registry Editor Version 5.00

; a comment line
[HKEY_LOCAL_MACHINE\SOFTWARE\Vendor\App]
@="default"
"Quoted"="say \"hi\" in C:\\dir\\"
"Umlaut"="Größe €"
"Typed by hand"="C:\Temp"
"Count"=dword:0000002a
"Short"=DWORD:ff   ; a comment after a value
"Blob"=hex:00,ff,10
"Long"=hex:01,02,\
  03,04,\
  5
"Expand"=hex(2):25,00,41,00,25,00,00,00
"Multi"=hex(7):61,00,00,00,62,00,00,00,00,00
"Qword"=hex(b):01,00,00,00,00,00,00,00
"Empty"=hex:
"Gone"=-
  "a\"b" = "blanks around ="

[-HKEY_LOCAL_MACHINE\SOFTWARE\Old]
)";
  // One expected value per line, in file order. The types follow from the syntax: a quoted string
  // gives 1, dword: gives 4, hex: gives 3, and hex(n) gives n read as hexadecimal, so hex(b) is
  // 11. A single-digit byte such as the trailing 5 of "Long" is one byte, dword:ff is stored
  // little-endian as ff 00 00 00, and "Gone"=- records a removal with type 0 and no data.
  struct Case {
    std::size_t line;
    std::u16string name;
    bool remove;
    std::uint32_t type;
    Bytes data;
  } cases[] = {
      {5, u"", false, 1, Sz(u"default")},
      {6, u"Quoted", false, 1, Sz(u"say \"hi\" in C:\\dir\\")},
      {7, u"Umlaut", false, 1, Sz(u"Gr\u00f6\u00dfe \u20ac")},
      {8, u"Typed by hand", false, 1, Sz(u"C:Temp")},  // reg import drops the backslash of "\T"
      {9, u"Count", false, 4, {0x2a, 0, 0, 0}},
      {10, u"Short", false, 4, {0xff, 0, 0, 0}},
      {11, u"Blob", false, 3, {0x00, 0xff, 0x10}},
      {12, u"Long", false, 3, {1, 2, 3, 4, 5}},
      {15, u"Expand", false, 2, Sz(u"%A%")},
      {16, u"Multi", false, 7, Utf16Le(std::u16string_view(u"a\0b\0\0", 5))},
      {17, u"Qword", false, 11, {1, 0, 0, 0, 0, 0, 0, 0}},
      {18, u"Empty", false, 3, {}},
      {19, u"Gone", true, 0, {}},
      {20, u"a\"b", false, 1, Sz(u"blanks around =")},
  };
  RegFileContents contents;
  RegFileError error;
  // kHive reads the text as UTF-8, so "Größe €" becomes its UTF-16 letters. The hex(2) and hex(7)
  // bytes are kept exactly as written, with no terminator added.
  ASSERT_TRUE(ParseRegFile(file, RegFileText::kHive, contents, error)) << error.Describe("file");
  ASSERT_EQ(contents.keys.size(), 2u);
  const auto& app = contents.keys[0];
  EXPECT_EQ(app.line, 4u);
  EXPECT_FALSE(app.remove);
  EXPECT_EQ(app.path, (std::vector<std::u16string>{u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"Vendor", u"App"}));
  // The count is asserted first so the loop below never indexes past app.values.
  ASSERT_EQ(app.values.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("line " + std::to_string(c.line));
    EXPECT_EQ(app.values[i].line, c.line);
    EXPECT_EQ(app.values[i].name, c.name);
    EXPECT_EQ(app.values[i].remove, c.remove);
    EXPECT_EQ(app.values[i].type, c.type);
    EXPECT_EQ(Hex(app.values[i].data), Hex(c.data));
  }
  // The deleting section keeps its own line number, and its path omits the leading '-'.
  EXPECT_EQ(contents.keys[1].line, 22u);
  EXPECT_TRUE(contents.keys[1].remove);
  EXPECT_EQ(contents.keys[1].path, (std::vector<std::u16string>{u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"Old"}));
}

TEST(RegFileParse, ReadsFilesToImportAsRegImportAndHiveFilesAsUtf8) {
  // The same two values in several encodings and line-ending styles, with the UTF-8 letters of a
  // u8 literal.
  const std::string lf = u8"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bäcker]\n"
                         u8"\"Größe\"=\"€ 5\"\n\"Path\"=hex(2):25,00,41,00,25,00,00,00\n";
  std::string crlf;
  // Turns every LF into CRLF, so both line-ending styles are checked on identical text.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Single-byte text for the same letters. The expected dump shows E4, F6, DF and 80 reading as ä,
  // ö, ß and €. Its hex(2) data has one byte per character, 25 41 25 00, because strings in hex
  // form of an ANSI file are widened.
  const std::string ansi = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\B\xE4" "cker]\r\n"
                           "\"Gr\xF6\xDF" "e\"=\"\x80 5\"\r\n\"Path\"=hex(2):25,41,25,00\r\n";
  const std::string expected = "3 [HKEY_LOCAL_MACHINE\\SOFTWARE\\" + std::string(u8"Bäcker") + "]\n  4 \"" +
                               std::string(u8"Größe") + "\" type 1 " + Hex(Sz(u"\u20ac 5")) +
                               "\n  5 \"Path\" type 2 " + Hex(Sz(u"%A%")) + "\n";
  // Hive files are read as UTF-8, with or without its byte order mark, or as UTF-16LE behind FF
  // FE. Files to import are read as UTF-16LE behind FF FE or as ANSI bytes, under either the
  // version 5 or the REGEDIT4 header.
  struct Case {
    const char* encoding;
    RegFileText kind;
    std::string bytes;
  } cases[] = {
      {"hive: UTF-8, LF", RegFileText::kHive, lf},
      {"hive: UTF-8 with byte order mark, CRLF", RegFileText::kHive, "\xEF\xBB\xBF" + crlf},
      {"hive: UTF-16LE with byte order mark, CRLF", RegFileText::kHive, Utf16File(crlf)},
      {"import: UTF-16LE with byte order mark, CRLF", RegFileText::kImport, Utf16File(crlf)},
      {"import: UTF-16LE with byte order mark, LF", RegFileText::kImport, Utf16File(lf)},
      // ANSI text, whatever the header: strings in hex form are ANSI bytes too.
      {"import: ANSI bytes", RegFileText::kImport, ansi},
      {"import: REGEDIT4", RegFileText::kImport,
       "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\B\xE4" "cker]\n\"Gr\xF6\xDF" "e\"=\"\x80 5\"\n"
       "\"Path\"=hex(2):25,41,25,00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    RegFileContents contents;
    RegFileError error;
    // contents and error are fresh for each case, so nothing from an earlier parse can leak into
    // the dump.
    ASSERT_TRUE(ParseRegFile(c.bytes, c.kind, contents, error)) << error.Describe("file");
    EXPECT_EQ(Dump(contents), expected);
  }
}

// Strings in hex form (types 1, 2, 7) of a file read as ANSI text are ANSI bytes:
// each becomes one UTF-16 unit. In every file to import, a text whose last whole
// UTF-16 unit is not zero gets a terminating zero; other types keep their bytes.
// As Wine's reg import stores them.
TEST(RegFileParse, StringsInHexFormOfAnAnsiFileAreWidenedAndTerminated) {
  // Seven values in one key, all parsed as files to import: three hex string types of different
  // lengths and endings, one empty, and one binary for contrast.
  const std::string values =
      "\"Multi\"=hex(7):41,00,fc,00,00\r\n\"Exp\"=hex(2):25,54,80,00\r\n\"Sz\"=hex(1):41,42\r\n"
      "\"Odd\"=hex(7):41,42\r\n\"Zero\"=hex(7):00\r\n\"None\"=hex(2):\r\n\"Bin\"=hex:41,00,fc\r\n";
  const std::string key = "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n";
  // Expected results for ANSI input. Each hex byte becomes one UTF-16 unit, and a zero unit is
  // appended only when the last unit is not zero. So "Sz" 41,42 becomes A, B and a terminator,
  // while "Multi" already ends in a zero unit and gets none. "Zero" 00 is one zero unit, Sz(u"").
  // The empty "None" stays empty, and the binary "Bin" is untouched.
  const Bytes widened[] = {
      Utf16Le(std::u16string_view(u"A\0\u00fc\0\0", 5)), Sz(u"%T\u20ac"), Sz(u"AB"), Sz(u"AB"), Sz(u""), {},
      {0x41, 0x00, 0xfc}};
  // Expected results for UTF-16LE input. The bytes stay as written, and two zero bytes follow when
  // the last whole unit is not zero. For example, "Multi" 41 00 fc 00 00 has fc 00 as its last
  // whole unit, so it gains 00 00 and ends with seven bytes.
  const Bytes raw[] = {{0x41, 0x00, 0xfc, 0x00, 0x00, 0x00, 0x00}, {0x25, 0x54, 0x80, 0x00, 0x00, 0x00},
                       {0x41, 0x42, 0x00, 0x00}, {0x41, 0x42, 0x00, 0x00},
                       {0x00, 0x00, 0x00},  // no whole unit, so no zero (Wine 8's reg import crashes here)
                       {}, {0x41, 0x00, 0xfc}};
  struct Case {
    const char* name;
    std::string bytes;
    // Points at one of the two arrays above, indexed in the order of the values.
    const Bytes* expected;
  } cases[] = {
      {"version 5 header, ANSI text", "Windows Registry Editor Version 5.00\r\n" + key + values, widened},
      {"REGEDIT4, ANSI text", "REGEDIT4\r\n" + key + values, widened},
      {"version 5 header, UTF-16LE", Utf16File("Windows Registry Editor Version 5.00\r\n" + key + values), raw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegFileContents contents;
    RegFileError error;
    ASSERT_TRUE(ParseRegFile(c.bytes, RegFileText::kImport, contents, error)) << error.Describe("file");
    ASSERT_EQ(contents.keys.size(), 1u);
    ASSERT_EQ(contents.keys[0].values.size(), 7u);
    // Values come back in file order, so index i of the array matches the i-th line of values.
    for (std::size_t i = 0; i < 7; ++i) {
      SCOPED_TRACE(text::WideToUtf8(contents.keys[0].values[i].name));
      EXPECT_EQ(Hex(contents.keys[0].values[i].data), Hex(c.expected[i]));
    }
  }
}

// What reg import makes of a file that is not in its encodings: UTF-8 bytes are
// the letters Windows-1252 gives them; a UTF-8 byte order mark or UTF-16 without
// one leaves no header it knows.
TEST(RegFileParse, ImportReadsUtf8AsAnsiAndRefusesOtherByteOrders) {
  // Written as a file to import, this UTF-8 text is read byte by byte. The two bytes of "ö", C3
  // B6, become the two units U+00C3 and U+00B6 that the expectation spells out.
  const std::string utf8 = u8"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n"
                           u8"\"v\"=\"ö\"\r\n";
  RegFileContents contents;
  RegFileError error;
  ASSERT_TRUE(ParseRegFile(utf8, RegFileText::kImport, contents, error)) << error.Describe("file");
  ASSERT_EQ(contents.keys.size(), 1u);
  ASSERT_EQ(contents.keys[0].values.size(), 1u);
  EXPECT_EQ(Hex(contents.keys[0].values[0].data), Hex(Sz(u"\u00c3\u00b6")));

  const std::string bom = "\xEF\xBB\xBF" + utf8;
  // substr(2) strips FF FE, leaving little-endian units with nothing that marks them as UTF-16.
  const std::string utf16NoBom = Utf16File(utf8).substr(2);
  for (const std::string* file : {&bom, &utf16NoBom}) {
    for (RegFileText kind : {RegFileText::kImport, RegFileText::kHive}) {
      if (file == &bom && kind == RegFileText::kHive) continue;  // the hive file may carry one
      SCOPED_TRACE((file == &bom ? "UTF-8 byte order mark, " : "UTF-16LE without byte order mark, ") +
                   std::string(kind == RegFileText::kHive ? "hive" : "import"));
      // contents and error are reused across iterations. Only the failure and its message are
      // checked.
      EXPECT_FALSE(ParseRegFile(*file, kind, contents, error));
      EXPECT_NE(error.message.find("not a registry file"), std::string::npos) << error.message;
    }
  }
}

TEST(RegFileParse, AMalformedFileNamesTheLineAndWhatIsWrong) {
  const std::string h = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n";
  struct Case {
    std::string file;
    std::size_t line;
    const char* message;
  } cases[] = {
      {"", 1, "not a registry file"},
      {"\r\n\r\nWindows Registry Editor Version 4.00\r\n", 3, "not a registry file"},
      {"REGEDIT4\r\n\"a\"=\"b\"\r\n", 2, "a value before the first [key] line"},
      {h + "[HKEY_LOCAL_MACHINE\\A\r\n", 4, "the key line does not end with ']'"},
      {h + "[HKEY_LOCAL_MACHINE\\\\A]\r\n", 4, "empty key name in the path"},
      {h + "[-]\r\n", 4, "no key between the brackets"},
      {h + "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\r\n", 4, "longer than 255 characters"},
      {h + "\"x\"=dword:123456789\r\n", 4, "a dword needs 1 to 8 hexadecimal digits"},
      {h + "\"x\"=dword:\r\n", 4, "a dword needs 1 to 8 hexadecimal digits"},
      {h + "\"x\"=dword:12 34\r\n", 4, "unexpected text after the value: \"34\""},
      {h + "\"x\"=hex:01,0g\r\n", 4, "\"0g\" is not a hexadecimal byte"},
      {h + "\"x\"=hex:01,,02\r\n", 4, "empty byte in the hex data"},
      {h + "\"x\"=hex(zz):01\r\n", 4, "the type in hex(...) must be"},
      {h + "\"x\"=hex:01,\\\r\n  02,\\\r\n  zz\r\n", 6, "\"zz\" is not a hexadecimal byte"},
      {h + "\"x\"=hex:01,\\", 4, "the hex data continues past the end of the file"},
      {h + "\"x\"=\"open\r\n", 4, "the string has no closing quote"},
      {h + "\"x=1\r\n", 4, "the value name has no closing quote"},
      {h + "\"x\" \"v\"\r\n", 4, "expected '=' after the value name"},
      {h + "\"x\"=yes\r\n", 4, "unknown value data \"yes\""},
      {h + "\"x\"=\"v\" junk\r\n", 4, "unexpected text after the value: \"junk\""},
      {h + "\"x\"=- junk\r\n", 4, "unexpected text after the value"},
      {h + "x=1\r\n", 4, "expected a [key] line, a \"name\"=value line or a ';' comment, found \"x=1\""},
      {"\xFE\xFF\0W", 1, "UTF-16 big-endian"},
      {Utf16File("Windows Registry Editor Version 5.00\n\n") + "x", 3, "ends in the middle of a character"},
  };
  // Every case is parsed as a file to import, and the message is matched as a substring, so text
  // around the quoted part may change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RegFileContents contents;
    RegFileError error;
    ASSERT_FALSE(ParseRegFile(c.file, RegFileText::kImport, contents, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
  }
  RegFileContents contents;
  RegFileError error;
  ASSERT_FALSE(ParseRegFile("REGEDIT4\r\n\"a\"=\"b\"\r\n", RegFileText::kImport, contents, error));
  // Describe puts the given name and "line N: " in front of the message.
  EXPECT_EQ(error.Describe("fixtures/app.reg"), "fixtures/app.reg: line 2: a value before the first [key] line");
}

// Only a first part equal to SOFTWARE, in any case and keeping its spelling, gets Wow6432Node
// inserted after it. The path is left alone when its second part already is Wow6432Node in any
// case, when the first part is anything else (SOFTWARE2 included), or when it is empty. These
// paths start below the hive root.
TEST(RegHive, TheThirtyTwoBitViewOfSoftwareIsWow6432Node) {
  struct Case {
    std::vector<std::u16string> path, view32;
  } cases[] = {
      {{u"SOFTWARE", u"Vendor", u"App"}, {u"SOFTWARE", u"Wow6432Node", u"Vendor", u"App"}},
      {{u"software", u"Vendor"}, {u"software", u"Wow6432Node", u"Vendor"}},
      {{u"SOFTWARE"}, {u"SOFTWARE", u"Wow6432Node"}},
      {{u"SOFTWARE", u"Wow6432Node"}, {u"SOFTWARE", u"Wow6432Node"}},
      {{u"Software", u"WOW6432NODE", u"Vendor"}, {u"Software", u"WOW6432NODE", u"Vendor"}},
      {{u"SYSTEM", u"CurrentControlSet"}, {u"SYSTEM", u"CurrentControlSet"}},
      {{u"SOFTWARE2", u"Vendor"}, {u"SOFTWARE2", u"Vendor"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // The trace needs a fallback because the empty-path case has no first part to print.
    SCOPED_TRACE(c.path.empty() ? std::string("(root)") : text::WideToUtf8(c.path[0]) + "\\...");
    std::vector<std::u16string> path = c.path;
    platform::host::RedirectToView32(path);
    EXPECT_EQ(path, c.view32);
  }
}

TEST(RegHive, MergesFilesAsRegImportDoes) {
  // Base hive: Vendor with three values, a two-level subtree under it, and an empty Other key.
  RegHive hive = HiveOf(kHeader +
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"Keep\"=\"1\"\r\n\"Change\"=\"old\"\r\n"
                        "\"Drop\"=dword:1\r\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Sub\\Deep]\r\n\"x\"=\"y\"\r\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n");
  RegFileContents update;
  RegFileError error;
  // The update spells keys and value names in other cases, so matching must ignore case. It
  // deletes a value that exists and one that never did, and deletes Vendor\Sub together with a
  // value listed under that deleting section. It also deletes a key that does not exist and adds
  // an empty key under SYSTEM. None of these is an error.
  ASSERT_TRUE(ParseRegFile(kHeader +
                               "[hkey_local_machine\\software\\VENDOR]\r\n\"CHANGE\"=\"new\"\r\n\"drop\"=-\r\n"
                               "\"Added\"=dword:2\r\n\"NeverThere\"=-\r\n"
                               "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\vendor\\SUB]\r\n\"ignored\"=\"deleted key\"\r\n"
                               "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing\\Key]\r\n"
                               "[HKEY_LOCAL_MACHINE\\SYSTEM\\New]\r\n",
                           RegFileText::kImport, update, error));
  ASSERT_TRUE(hive.Apply(update, false, error)) << error.Describe("update");
  // Values keep their place and first spelling; keys sort without case.
  EXPECT_EQ(WriteRegFile(hive), kHeader +
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"Keep\"=\"1\"\r\n"
                                    "\"Change\"=\"new\"\r\n\"Added\"=dword:00000002\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SYSTEM\\New]\r\n\r\n");
}

TEST(RegHive, MergesIntoTheThirtyTwoBitViewOnRequest) {
  const std::string vendor = kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"v\"=\"1\"\r\n";
  // view32 true sends SOFTWARE\Vendor under Wow6432Node, while SYSTEM\Shared is written where it
  // was named.
  RegHive hive = HiveOf(vendor + "[HKEY_LOCAL_MACHINE\\SYSTEM\\Shared]\r\n", /*view32=*/true);
  RegFileContents more;
  RegFileError error;
  ASSERT_TRUE(ParseRegFile(vendor, RegFileText::kImport, more, error));
  // The same text applied with view32 false creates the 64-bit key beside the redirected one.
  ASSERT_TRUE(hive.Apply(more, false, error));
  EXPECT_EQ(WriteRegFile(hive), kHeader +
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"v\"=\"1\"\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Vendor]\r\n\"v\"=\"1\"\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SYSTEM\\Shared]\r\n\r\n");
  // Deleting in the 32-bit view leaves the 64-bit key alone.
  ASSERT_TRUE(ParseRegFile(kHeader + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n", RegFileText::kImport, more, error));
  ASSERT_TRUE(hive.Apply(more, true, error));
  // After the 32-bit delete, the Wow6432Node section remains without its Vendor child.
  EXPECT_EQ(WriteRegFile(hive), kHeader +
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"v\"=\"1\"\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node]\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SYSTEM\\Shared]\r\n\r\n");
}

// Each file parses but is refused by Apply: a root other than HKEY_LOCAL_MACHINE, the HKLM
// abbreviation, or deleting the root itself.
TEST(RegHive, RefusesOtherHivesWithoutChangingAnything) {
  struct Case {
    std::string file;
    std::size_t line;
    const char* message;
  } cases[] = {
      {kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"v\"=\"1\"\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n", 5,
       "only HKEY_LOCAL_MACHINE belongs to the simulated machine, not HKEY_CURRENT_USER"},
      {kHeader + "[HKLM\\SOFTWARE\\A]\r\n", 3, "not HKLM"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n[-HKEY_LOCAL_MACHINE]\r\n", 4, "cannot be deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh hive per case, so the unchanged-hive check compares against this case's own starting
    // text.
    RegHive hive = HiveOf(kHeader + "[HKEY_LOCAL_MACHINE\\SYSTEM\\Keep]\r\n");
    const std::string before = WriteRegFile(hive);
    RegFileContents contents;
    RegFileError error;
    ASSERT_TRUE(ParseRegFile(c.file, RegFileText::kImport, contents, error));
    EXPECT_FALSE(hive.Apply(contents, false, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    EXPECT_EQ(WriteRegFile(hive), before);
  }
}

TEST(RegFileWrite, WritesWhatReadsBackToTheSameHive) {
  // Seventy characters, so the quoted name with "=hex:" fills 77 columns and the writer starts
  // this value's data on the next line.
  const std::string longName(70, 'n');
  std::ostringstream binary;  // 00,01,...,3b
  // Builds "00,01,...,3b": sixty bytes as zero-padded two-digit hex, joined by commas.
  for (int i = 0; i < 60; ++i) binary << (i ? "," : "") << std::hex << std::setw(2) << std::setfill('0') << i;
  const std::string file = kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\a]b]\r\n" +
                           u8"\"Esc\\\\\\\"\"=\"a\\\"b\\\\c Größe\"\r\n"
                           "\"NoZero\"=hex(1):61,00\r\n"
                           "\"Break\"=hex(1):61,00,0a,00,00,00\r\n"
                           "\"Two\"=hex(4):01,02\r\n"
                           "\"None\"=hex(0):\r\n"
                           "\"Big\"=hex(ffff0000):ff\r\n"
                           "\"Bin\"=hex:" +
                           binary.str() + "\r\n\"" + longName + "\"=hex:01,02\r\n";
  const std::string written = WriteRegFile(HiveOf(file));
  // Each line must come back verbatim. Strings written with escapes stay quoted. A string without
  // its exact terminator, or containing 0a, stays hex(1). Four-type data that is not four bytes
  // stays hex(4). Empty type 0 data and a large type number keep their hex(...) form.
  for (const char* line : {u8"\"Esc\\\\\\\"\"=\"a\\\"b\\\\c Größe\"\r\n", "\"NoZero\"=hex(1):61,00\r\n",
                           "\"Break\"=hex(1):61,00,0a,00,00,00\r\n", "\"Two\"=hex(4):01,02\r\n",
                           "\"None\"=hex(0):\r\n", "\"Big\"=hex(ffff0000):ff\r\n",
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\a]b]\r\n"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
  }
  // Long data continues on lines indented by two, none wider than 80 columns.
  EXPECT_NE(written.find("\"Bin\"=hex:00,01,02,"), std::string::npos) << written;
  // A comma followed by a backslash, CRLF and two spaces marks a continued hex line.
  EXPECT_NE(written.find(",\\\r\n  "), std::string::npos) << written;
  EXPECT_NE(written.find("\"" + longName + "\"=hex:\\\r\n  01,02\r\n"), std::string::npos) << written;
  std::istringstream lines(written);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 81u) << line;  // with its '\r'

  // Writing what was read back must give the same text.
  const std::string again = WriteRegFile(HiveOf(written));
  EXPECT_EQ(again, written);
  // A second "Bin" line in the same key replaces the long data with one byte, so no data line
  // breaks after a comma. The long name's break after "hex:" has no comma, so it does not match.
  EXPECT_EQ(WriteRegFile(HiveOf(file + "\"Bin\"=hex:00\r\n")).find(",\\\r\n  "), std::string::npos);
}

TEST(RegFileWrite, TextUtf8CannotCarryIsWrittenAsUtf16) {
  // A name with an unpaired surrogate, as only a UTF-16 file can hold it.
  std::string file = Utf16File("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"");
  // 00 D8 is the unit U+D800 in little-endian order: a high surrogate with no low one after it.
  // The rest of the line follows with its byte order mark cut off by substr(2).
  file += std::string("\x00\xD8", 2) + Utf16File("\"=\"v\"\r\n").substr(2);
  const std::string written = WriteRegFile(HiveOf(file));
  ASSERT_GE(written.size(), 2u);
  // The writer switches the whole file to UTF-16LE behind FF FE when a name cannot be written as
  // UTF-8, and reading that back gives the same bytes.
  EXPECT_EQ(written.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(WriteRegFile(HiveOf(written)), written);
  // Without such a name the same hive is UTF-8.
  EXPECT_EQ(WriteRegFile(HiveOf(kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"x\"=\"v\"\r\n")),
            kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"x\"=\"v\"\r\n\r\n");
}

}  // namespace
