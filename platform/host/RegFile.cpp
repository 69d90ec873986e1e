/*
 * Reads and writes registry files for the simulated machine's HKEY_LOCAL_MACHINE tree.
 * ParseRegFile decodes the bytes (UTF-16LE with a byte order mark, UTF-8 for the machine's own
 * hive file, otherwise the ANSI code page), and Parser turns the lines into key changes that carry
 * value changes, stopping at the first error with its 1-based line. RegHive::Apply checks every
 * change before merging any, then creates, deletes or updates keys and values, optionally
 * redirecting SOFTWARE into Wow6432Node. Subkeys are indexed by their FoldRegName form, so lookups
 * ignore case while each key keeps the spelling it was created with. WriteRegFile writes the tree
 * back as version 5.00 text, in UTF-8 unless an unpaired surrogate forces UTF-16LE.
 */
#include "platform/host/RegFile.h"

#include <algorithm>
#include <utility>

#include "platform/WinRules.h"
#include "text/Text.h"

namespace platform::host {

namespace {

// Limits of the Windows registry; they also keep the tree shallow enough for the
// recursive writer.
constexpr std::size_t kMaxKeyDepth = 512;
// Lengths are counted in UTF-16 units, as the parser compares the sizes of UTF-16 views.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

// Compared after trimming blanks, exactly and case-sensitively.
constexpr std::u16string_view kHeader5 = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kHeader4 = u"REGEDIT4";

// Only space and tab are blanks; a trailing '\r' is removed when lines are split, not here.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimLeft(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::u16string_view TrimRight(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::u16string_view Trim(std::u16string_view s) { return TrimRight(TrimLeft(s)); }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits and nothing else.
bool ParseHexNumber(std::u16string_view s, std::size_t maxDigits, std::uint32_t& value) {
  // With 8 digits at most the value fits 32 bits; leading zeros count, so "000000001" fails, and
  // "1F" gives 31.
  if (s.empty() || s.size() > maxDigits) return false;
  value = 0;
  for (char16_t c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(d);
  }
  return true;
}

// Folds ASCII letters only, which is enough for the prefixes "dword:" and "hex".
bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = s[i], b = prefix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

char16_t FoldUnit(char16_t c) { return winrules::UpcaseUnit(c); }

bool SameName(std::u16string_view a, std::u16string_view b) { return winrules::SameName(a, b); }

std::string Utf8(std::u16string_view s) { return text::WideToUtf8(s); }

// A piece of a line for an error message, short enough to read.
std::string Excerpt(std::u16string_view s) {
  // Cuts at 40 UTF-16 units and marks the cut with "..." inside the quotes.
  constexpr std::size_t kMax = 40;
  if (s.size() <= kMax) return "\"" + Utf8(s) + "\"";
  return "\"" + Utf8(s.substr(0, kMax)) + "...\"";
}

void AppendUtf16Le(std::vector<std::uint8_t>& out, std::u16string_view s) {
  for (char16_t c : s) {
    // Low byte first: u"A" becomes 41 00.
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

std::u16string FromUtf16Le(const std::uint8_t* p, std::size_t units) {
  std::u16string out(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
  return out;
}

// Types 1, 2 and 7 are the ones whose data is treated as UTF-16 text when parsing.
bool IsStringType(std::uint32_t type) { return type == 1 || type == 2 || type == 7; }

// Whether the last whole UTF-16 unit of the data is zero; empty data counts as ended.
bool EndsWithWideZero(const std::vector<std::uint8_t>& data) {
  if (data.empty()) return true;
  // An odd trailing byte is ignored: 5 bytes check bytes 2 and 3, and a single byte gives false.
  const std::size_t last = data.size() / 2 * 2;
  return last >= 2 && data[last - 2] == 0 && data[last - 1] == 0;
}

// `ansi` tells whether the text came from bytes of the ANSI code page.
bool Decode(std::string_view bytes, RegFileText kind, std::u16string& out, bool& ansi, RegFileError& error) {
  ansi = false;
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  // Tried in order: a big-endian mark is refused, a little-endian mark wins, then the hive rule,
  // then the ANSI code page for everything else.
  if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    error = {1, "UTF-16 big-endian text is not supported (save the file as UTF-16LE)"};
    return false;
  }
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    out = FromUtf16Le(b + 2, (n - 2) / 2);
    if ((n - 2) % 2 != 0) {
      // The error names the last line, one more than the number of newlines decoded.
      error = {static_cast<std::size_t>(std::count(out.begin(), out.end(), u'\n')) + 1,
               "the UTF-16 text ends in the middle of a character"};
      return false;
    }
    return true;
  }
  if (kind == RegFileText::kHive) {
    // The machine's own file, as WriteRegFile writes it.
    std::size_t start = 0;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) start = 3;
    out = text::Utf8ToWide(bytes.substr(start));
    return true;
  }
  // reg import takes a file without the UTF-16 byte order mark as bytes of the
  // ANSI code page; a UTF-8 byte order mark is then three letters before the
  // header, and the file is no registry file.
  out = text::AnsiToWide(std::string(bytes));
  // Tells the parser to convert string data in hex form from ANSI bytes as well.
  ansi = true;
  return true;
}

// Owns the decoded text, and lines_ holds views into text_, so text_ must live as long as the
// parser; Run is meant to be called once.
class Parser {
 public:
  Parser(std::u16string text, bool ansiText, bool importing)
      : text_(std::move(text)), ansiText_(ansiText), importing_(importing) {
    // '\n' ends a line and a trailing '\r' is removed, so CRLF and LF files read alike; text
    // ending in a newline gives a last empty line and empty text gives one empty line, so lines_
    // is never empty.
    std::u16string_view rest = text_;
    for (;;) {
      const std::size_t end = rest.find(u'\n');
      std::u16string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
      lines_.push_back(line);
      if (end == std::u16string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  // Values attach to the key line read last, including a [-key] deletion, whose values Apply then
  // skips.
  bool Run(RegFileContents& out, RegFileError& error) {
    error_ = &error;
    std::size_t i = 0;
    while (i < lines_.size() && Trim(lines_[i]).empty()) ++i;
    const std::u16string_view header = i < lines_.size() ? Trim(lines_[i]) : std::u16string_view();
    if (header == kHeader5) {
      unicode_ = true;
    } else if (header == kHeader4) {
      unicode_ = false;
    } else {
      // When every line is blank, i equals the line count, so the error points at the last line
      // instead.
      return Fail(std::min(i, lines_.size() - 1),
                  "not a registry file: the first line must be \"Windows Registry Editor Version 5.00\" or "
                  "\"REGEDIT4\"");
    }
    for (++i; i < lines_.size(); ++i) {
      const std::u16string_view line = TrimLeft(lines_[i]);
      // Only whole-line comments are skipped here; comments after a value are handled by CheckEnd
      // and ParseHexBytes.
      if (TrimRight(line).empty() || line.front() == u';') continue;
      if (line.front() == u'[') {
        RegKeyChange key;
        if (!ParseKeyLine(i, line, key)) return false;
        out.keys.push_back(std::move(key));
      } else if (line.front() == u'"' || line.front() == u'@') {
        if (out.keys.empty()) return Fail(i, "a value before the first [key] line");
        RegValueChange value;
        if (!ParseValue(i, line, value)) return false;
        out.keys.back().values.push_back(std::move(value));
      } else {
        return Fail(i, "expected a [key] line, a \"name\"=value line or a ';' comment, found " + Excerpt(line));
      }
    }
    return true;
  }

 private:
  bool Fail(std::size_t index, std::string message) {
    *error_ = {index + 1, std::move(message)};
    return false;
  }

  // Example: "[-HKEY_LOCAL_MACHINE\Foo]" gives a removal with the path HKEY_LOCAL_MACHINE, Foo;
  // text or a comment after ']' fails because ']' must be the last non-blank character.
  bool ParseKeyLine(std::size_t i, std::u16string_view line, RegKeyChange& key) {
    line = TrimRight(line);
    if (line.size() < 2 || line.back() != u']') return Fail(i, "the key line does not end with ']'");
    std::u16string_view inner = line.substr(1, line.size() - 2);
    key.line = i + 1;
    if (!inner.empty() && inner.front() == u'-') {
      key.remove = true;
      inner.remove_prefix(1);
    }
    if (inner.empty()) return Fail(i, "no key between the brackets");
    for (;;) {
      const std::size_t sep = inner.find(u'\\');
      const std::u16string_view name = inner.substr(0, sep);
      // Doubled and trailing backslashes leave an empty name and are rejected.
      if (name.empty()) return Fail(i, "empty key name in the path " + Excerpt(line));
      if (name.size() > kMaxKeyNameLength) return Fail(i, "a key name is longer than 255 characters");
      key.path.emplace_back(name);
      // Checked after the push, so the 513th level fails.
      if (key.path.size() > kMaxKeyDepth) return Fail(i, "the key path is more than 512 levels deep");
      if (sep == std::u16string_view::npos) break;
      inner.remove_prefix(sep + 1);
    }
    return true;
  }

  // `pos` is on the opening quote; afterwards behind the closing one.
  bool ReadQuoted(std::size_t i, std::u16string_view line, std::size_t& pos, std::u16string& out, const char* what) {
    for (++pos; pos < line.size();) {
      const char16_t c = line[pos++];
      if (c == u'"') return true;
      // A backslash as the last character is kept literally, and the loop then ends without a
      // closing quote.
      if (c != u'\\' || pos == line.size()) {
        out += c;
        continue;
      }
      const char16_t e = line[pos++];
      switch (e) {
        case u'\\': out += u'\\'; break;
        case u'"': out += u'"'; break;
        case u'n': out += u'\n'; break;
        case u'r': out += u'\r'; break;
        default:  // reg import drops the backslash of an unknown escape: "C:\Temp" reads "C:Temp"
          out += e;
      }
    }
    return Fail(i, std::string(what) + " has no closing quote");
  }

  // Only blanks or a comment may follow a value.
  bool CheckEnd(std::size_t i, std::u16string_view tail) {
    tail = TrimLeft(tail);
    if (tail.empty() || tail.front() == u';') return true;
    return Fail(i, "unexpected text after the value: " + Excerpt(tail));
  }

  // `@` names the default value with an empty name; i is taken by reference because hex data may
  // go on over later lines.
  bool ParseValue(std::size_t& i, std::u16string_view line, RegValueChange& value) {
    value.line = i + 1;
    std::size_t pos = 1;
    if (line.front() == u'"') {
      pos = 0;
      if (!ReadQuoted(i, line, pos, value.name, "the value name")) return false;
      if (value.name.size() > kMaxValueNameLength) return Fail(i, "the value name is longer than 16383 characters");
    }
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos == line.size() || line[pos] != u'=') return Fail(i, "expected '=' after the value name");
    ++pos;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    const std::u16string_view data = line.substr(pos);

    if (!data.empty() && data.front() == u'"') {
      std::u16string s;
      std::size_t end = 0;
      if (!ReadQuoted(i, data, end, s, "the string")) return false;
      // "ab" is stored as 61 00 62 00 00 00, the text plus a zero unit.
      value.type = 1;
      AppendUtf16Le(value.data, s);
      AppendUtf16Le(value.data, std::u16string_view(u"", 1));
      return CheckEnd(i, data.substr(end));
    }
    if (!data.empty() && data.front() == u'-') {
      value.remove = true;
      return CheckEnd(i, data.substr(1));
    }
    // The digits are counted first so any text after them goes to CheckEnd; a blank after the
    // colon leaves no digits and fails, as do 9 digits.
    if (StartsWithNoCase(data, u"dword:")) {
      std::u16string_view digits = data.substr(6);
      std::size_t n = 0;
      while (n < digits.size() && HexDigit(digits[n]) >= 0) ++n;
      std::uint32_t v = 0;
      if (!ParseHexNumber(digits.substr(0, n), 8, v)) {
        return Fail(i, "a dword needs 1 to 8 hexadecimal digits, found " + Excerpt(data));
      }
      value.type = 4;
      // Little-endian: 0x12345678 is stored as 78 56 34 12.
      for (int shift = 0; shift < 32; shift += 8) value.data.push_back(static_cast<std::uint8_t>(v >> shift));
      return CheckEnd(i, digits.substr(n));
    }
    if (StartsWithNoCase(data, u"hex")) {
      std::u16string_view rest = data.substr(3);
      // "hex:" means type 3; "hex(2):" sets the type from the digits in parentheses.
      value.type = 3;
      if (!rest.empty() && rest.front() == u'(') {
        const std::size_t close = rest.find(u')');
        // "hex()" gives an empty number and fails like a missing ')'.
        if (close == std::u16string_view::npos || !ParseHexNumber(rest.substr(1, close - 1), 8, value.type)) {
          return Fail(i, "the type in hex(...) must be 1 to 8 hexadecimal digits, found " + Excerpt(data));
        }
        rest.remove_prefix(close + 1);
      }
      if (rest.empty() || rest.front() != u':') return Fail(i, "expected ':' after " + Excerpt(data.substr(0, 3)));
      if (!ParseHexBytes(i, rest.substr(1), value.data)) return false;
      if ((ansiText_ || !unicode_) && IsStringType(value.type)) {
        // A file in the ANSI code page (whatever its header says) and a REGEDIT4
        // file hold strings as ANSI bytes; the registry stores UTF-16.
        const std::string ansi(value.data.begin(), value.data.end());
        value.data.clear();
        AppendUtf16Le(value.data, text::AnsiToWide(ansi));
      }
      if (importing_ && IsStringType(value.type) && !EndsWithWideZero(value.data)) {
        // reg import ends a text that lacks its terminating zero with one (the
        // machine's own hive file keeps what the registry held).
        value.data.insert(value.data.end(), 2, 0);
      }
      return true;
    }
    return Fail(i, "unknown value data " + Excerpt(data) + ": expected \"text\", dword:, hex:, hex(type): or -");
  }

  // Comma-separated bytes, continued on the next line after a trailing backslash.
  bool ParseHexBytes(std::size_t& i, std::u16string_view segment, std::vector<std::uint8_t>& out) {
    for (;;) {
      segment = TrimRight(segment.substr(0, segment.find(u';')));
      const bool continues = !segment.empty() && segment.back() == u'\\';
      if (continues) segment.remove_suffix(1);
      if (!Trim(segment).empty()) {
        for (;;) {
          const std::size_t comma = segment.find(u',');
          const std::u16string_view token = Trim(segment.substr(0, comma));
          const bool last = comma == std::u16string_view::npos;
          if (token.empty()) {
            // Only a trailing comma leaves an empty piece.
            if (!last) return Fail(i, "empty byte in the hex data");
            break;
          }
          std::uint32_t byte = 0;
          if (!ParseHexNumber(token, 2, byte)) return Fail(i, Excerpt(token) + " is not a hexadecimal byte");
          out.push_back(static_cast<std::uint8_t>(byte));
          if (last) break;
          segment.remove_prefix(comma + 1);
          if (Trim(segment).empty()) break;
        }
      }
      if (!continues) return true;
      // A continuation backslash on the last line has no line to read.
      if (i + 1 >= lines_.size()) return Fail(i, "the hex data continues past the end of the file");
      segment = TrimLeft(lines_[++i]);
    }
  }

  std::u16string text_;
  std::vector<std::u16string_view> lines_;
  bool unicode_ = true;  // the header is "Windows Registry Editor Version 5.00"
  const bool ansiText_;
  const bool importing_;
  RegFileError* error_ = nullptr;
};

// --- writing ---------------------------------------------------------------------

void AppendEscaped(std::u16string& out, std::u16string_view s) {
  for (char16_t c : s) {
    switch (c) {
      case u'\\': out += u"\\\\"; break;
      case u'"': out += u"\\\""; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      default: out += c;
    }
  }
}

// REG_SZ data a quoted string carries unchanged: one zero at the very end and no
// line breaks.
bool QuotableString(const std::vector<std::uint8_t>& data, std::u16string& s) {
  // Example: 61 00 00 00 gives "a"; odd sizes, a missing final zero, or a zero, CR or LF earlier
  // fall back to hex form.
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  s = FromUtf16Le(data.data(), data.size() / 2);
  if (s.back() != u'\0') return false;
  s.pop_back();
  return s.find_first_of(std::u16string_view(u"\0\r\n", 3)) == std::u16string::npos;
}

// Fixed width, lowercase, higher bits dropped: Hex(0x1AB, 2) gives "ab".
std::u16string Hex(std::uint32_t v, int digits) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out(static_cast<std::size_t>(digits), u'0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
  return out;
}

std::u16string HexType(std::uint32_t type) {
  std::u16string out = Hex(type, 8);
  // Strips leading zeros but keeps one digit: 7 gives "7", and 0 (where find_first_not_of gives
  // npos) gives "0".
  out.erase(0, std::min(out.find_first_not_of(u'0'), out.size() - 1));
  return out;
}

// `line` holds the current line so far; continued lines are indented by two as
// regedit does, and no line is longer than 80 characters with its backslash.
void AppendHexBytes(std::u16string& out, std::u16string& line, const std::vector<std::uint8_t>& data) {
  constexpr std::size_t kWidth = 80;
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::u16string piece = Hex(data[i], 2);
    if (i + 1 < data.size()) piece += u',';
    // Each piece is "xx," or "xx"; the +1 reserves room for the backslash; empty data still ends
    // the line, so "hex:" stands alone.
    if (line.size() + piece.size() + 1 > kWidth) {
      out += line;
      out += u"\\\r\n";
      line = u"  ";
    }
    line += piece;
  }
  out += line;
  out += u"\r\n";
}

void WriteValue(std::u16string& out, const RegHive::Value& value) {
  std::u16string line;
  if (value.name.empty()) {
    line = u"@=";
  } else {
    line = u"\"";
    AppendEscaped(line, value.name);
    line += u"\"=";
  }
  std::u16string s;
  if (value.type == 1 && QuotableString(value.data, s)) {
    line += u'"';
    AppendEscaped(line, s);
    out += line + u"\"\r\n";
    return;
  }
  // Only exactly 4 bytes are written as dword:; any other length of type 4 falls through to
  // "hex(4):".
  if (value.type == 4 && value.data.size() == 4) {
    const std::uint32_t v = static_cast<std::uint32_t>(value.data[0]) | value.data[1] << 8 | value.data[2] << 16 |
                            static_cast<std::uint32_t>(value.data[3]) << 24;
    out += line + u"dword:" + Hex(v, 8) + u"\r\n";
    return;
  }
  line += value.type == 3 ? std::u16string(u"hex:") : u"hex(" + HexType(value.type) + u"):";
  AppendHexBytes(out, line, value.data);
}

void WriteKey(std::u16string& out, const RegHive::Key& key, const std::u16string& path, bool isRoot) {
  // A key gets a header line when it has values or is an empty leaf, so empty keys survive; keys
  // holding only subkeys are left out because creating a deeper key recreates them.
  if (!key.values.empty() || (key.subkeys.empty() && !isRoot)) {
    out += u"[" + path + u"]\r\n";
    for (const RegHive::Value& value : key.values) WriteValue(out, value);
    out += u"\r\n";
  }
  // Paths are built from each key's own spelling, and subkeys are written in the order of the
  // subkeys container.
  for (const auto& entry : key.subkeys) WriteKey(out, *entry.second, path + u"\\" + entry.second->name, false);
}

bool HasUnpairedSurrogate(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    // A high surrogate followed by a low one is a pair and both are skipped; any other surrogate
    // unit is unpaired, which UTF-8 cannot carry.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// The mutable counterpart of FindSubkey, used by Apply.
RegHive::Key* FindChild(RegHive::Key& parent, std::u16string_view name) {
  auto it = parent.subkeys.find(FoldRegName(name));
  return it == parent.subkeys.end() ? nullptr : it->second.get();
}

}  // namespace

std::string RegFileError::Describe(const std::string& fileName) const {
  // A line of 0 leaves the line number out of the message.
  if (line == 0) return fileName + ": " + message;
  return fileName + ": line " + std::to_string(line) + ": " + message;
}

bool ParseRegFile(std::string_view bytes, RegFileText kind, RegFileContents& out, RegFileError& error) {
  // Cleared first; after a failure out may still hold the keys parsed before the error.
  out.keys.clear();
  std::u16string text;
  bool ansi = false;
  if (!Decode(bytes, kind, text, ansi, error)) return false;
  return Parser(std::move(text), ansi, kind == RegFileText::kImport).Run(out, error);
}

std::u16string FoldRegName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = FoldUnit(c);
  return out;
}

void RedirectToView32(std::vector<std::u16string>& pathBelowRoot) {
  // Example: SOFTWARE, X becomes SOFTWARE, Wow6432Node, X; a path already in Wow6432Node, or one
  // not under SOFTWARE, is left alone.
  if (!pathBelowRoot.empty() && SameName(pathBelowRoot[0], u"SOFTWARE") &&
      (pathBelowRoot.size() == 1 || !SameName(pathBelowRoot[1], u"Wow6432Node"))) {
    pathBelowRoot.insert(pathBelowRoot.begin() + 1, u"Wow6432Node");
  }
}

const RegHive::Value* RegHive::Key::FindValue(std::u16string_view name) const {
  // A linear search returning the first value whose name matches case-insensitively; an empty name
  // finds the default value.
  for (const Value& v : values)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

const RegHive::Key* RegHive::Key::FindSubkey(std::u16string_view name) const {
  auto it = subkeys.find(FoldRegName(name));
  return it == subkeys.end() ? nullptr : it->second.get();
}

const RegHive::Key* RegHive::Find(const std::vector<std::u16string>& pathBelowRoot) const {
  // An empty path returns the root.
  const Key* key = &root_;
  for (const std::u16string& name : pathBelowRoot) {
    key = key->FindSubkey(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

bool RegHive::Apply(const RegFileContents& contents, bool view32, RegFileError& error) {
  // Checked first, so that a file is merged completely or not at all.
  for (const RegKeyChange& change : contents.keys) {
    if (change.path.empty() || !SameName(change.path[0], kLocalMachineRoot)) {
      error = {change.line, "only HKEY_LOCAL_MACHINE belongs to the simulated machine, not " +
                                Utf8(change.path.empty() ? u"" : change.path[0])};
      return false;
    }
    if (change.remove && change.path.size() == 1) {
      error = {change.line, "HKEY_LOCAL_MACHINE itself cannot be deleted"};
      return false;
    }
  }
  for (const RegKeyChange& change : contents.keys) {
    // Drops the root name, since root_ stands for it.
    std::vector<std::u16string> path(change.path.begin() + 1, change.path.end());
    if (view32) RedirectToView32(path);
    if (change.remove) {
      Key* parent = &root_;
      // Walks to the parent; a missing key anywhere on the way makes the deletion do nothing.
      for (std::size_t i = 0; parent != nullptr && i + 1 < path.size(); ++i) parent = FindChild(*parent, path[i]);
      // Erasing the owning pointer removes the whole subtree with it.
      if (parent != nullptr) parent->subkeys.erase(FoldRegName(path.back()));
      continue;
    }
    Key* key = &root_;
    for (const std::u16string& name : path) {
      std::unique_ptr<Key>& child = key->subkeys[FoldRegName(name)];
      // A new key takes the spelling from the file; an existing key keeps its own.
      if (!child) child = std::make_unique<Key>(Key{name, {}, {}});
      key = child.get();
    }
    for (const RegValueChange& set : change.values) {
      auto it = std::find_if(key->values.begin(), key->values.end(),
                             [&](const Value& v) { return SameName(v.name, set.name); });
      if (set.remove) {
        if (it != key->values.end()) key->values.erase(it);
      } else if (it != key->values.end()) {
        // As RegSetValueEx: the value keeps its place and the spelling of its name.
        it->type = set.type;
        it->data = set.data;
      } else {
        key->values.push_back(Value{set.name, set.type, set.data});
      }
    }
  }
  return true;
}

std::string WriteRegFile(const RegHive& hive) {
  // The header, a blank line and CRLF line ends follow the regedit layout that ParseRegFile reads
  // back.
  std::u16string out(kHeader5);
  out += u"\r\n\r\n";
  WriteKey(out, hive.root(), kLocalMachineRoot, true);
  if (!HasUnpairedSurrogate(out)) return text::WideToUtf8(out);
  // The little-endian byte order mark, which Decode accepts for any kind of file.
  std::string bytes("\xFF\xFE");
  for (char16_t c : out) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

}  // namespace platform::host
