/*
 * Turns the bytes of the trace configuration file into a TraceConfig. It first decides between
 * UTF-8 (by BOM or by LooksLikeUtf8) and Windows-1252, then walks the text line by line, tracking
 * whether it is in [trace], [categories] or another section. Each bad line is added to `problems`,
 * with its line number, and skipped, so parsing never fails as a whole. Settings that fail to
 * parse keep the value they already had.
 */
#include "config.h"


#include "text.h"

namespace tkum {
namespace {

// Space, tab, CR and LF count as whitespace. An all-whitespace input becomes empty.
std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

// Numbers and switches may carry a comment after the value ("Level=8 ; for now").
std::string_view CutComment(std::string_view value) {
  // The first ';' or '#' anywhere in the value starts the comment, so "Level=8 ; for now" yields
  // "8".
  const auto pos = value.find_first_of(";#");
  return Trim(pos == std::string_view::npos ? value : value.substr(0, pos));
}

bool ParseLevel(std::string_view value, int& level) {
  value = CutComment(value);
  // Allowing at most nine digits keeps the result at or below 999999999, so it fits an int. Signs
  // are not digits, so a negative level is refused.
  if (value.empty() || value.size() > 9) return false;
  int result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  level = result;
  return true;
}

bool ParseSwitch(std::string_view value, bool& on) {
  // The value is case-folded before it is compared with the words, and `on` is written only when
  // the value is recognized.
  const std::string v = FoldCase(CutComment(value));
  if (v == "1" || v == "yes" || v == "true" || v == "on") {
    on = true;
  } else if (v == "0" || v == "no" || v == "false" || v == "off") {
    on = false;
  } else {
    return false;
  }
  return true;
}

std::string Unquote(std::string_view value) {
  // Only one enclosing pair of quotes is removed, and a single '"' is kept as it is.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace

TraceConfig ParseConfig(std::string_view bytes) {
  TraceConfig config;
  // Notepad saves UTF-8 nowadays, older editors Windows-1252. Category names are
  // compared as Windows-1252 (the program's encoding), paths are kept as UTF-8.
  bool utf8 = false;
  // A UTF-8 BOM is dropped and settles the encoding, so detection is not needed.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
    utf8 = true;
  } else {
    utf8 = LooksLikeUtf8(bytes);
  }
  auto toCp1252 = [utf8](std::string_view s) { return utf8 ? Utf8ToCp1252(s) : std::string(s); };
  auto toUtf8 = [utf8](std::string_view s) { return utf8 ? std::string(s) : Cp1252ToUtf8(s); };

  enum class Section { None, Trace, Categories, Unknown } section = Section::None;
  int lineNumber = 0;
  // The bad line is quoted in Windows-1252 whatever the file's encoding, together with the current
  // line number.
  auto problem = [&](std::string_view line, const char* what) {
    config.problems.push_back(std::string(kConfigFileName) + " line " + std::to_string(lineNumber) + ": \"" +
                              toCp1252(line) + "\" " + what + ", ignored");
  };

  std::size_t pos = 0;
  // The `<=` lets a last line without a newline be read. After the final newline an empty piece is
  // visited, and it is skipped.
  while (pos <= bytes.size()) {
    auto end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    // Trimming also removes the '\r' of CRLF line endings.
    const std::string_view line = Trim(bytes.substr(pos, end - pos));
    pos = end + 1;
    ++lineNumber;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    if (line.front() == '[') {
      // An unclosed header switches to Unknown, so the lines that follow are skipped rather than
      // added to the section before it.
      if (line.back() != ']') {
        problem(line, "is not a section header");
        section = Section::Unknown;
        continue;
      }
      const std::string name = FoldCase(Trim(line.substr(1, line.size() - 2)));
      section = name == "trace" ? Section::Trace : name == "categories" ? Section::Categories : Section::Unknown;
      if (section == Section::Unknown) problem(line, "is an unknown section");
      continue;
    }
    if (section == Section::Unknown) continue;  // already reported at the header

    const auto eq = line.find('=');
    // A line with '=' but no name before it is treated the same as a line without '='.
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)).empty()) {
      problem(line, "is not of the form name=value");
      continue;
    }
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));

    // Lines before the first section header are only reported, never applied.
    if (section == Section::None) {
      problem(line, "stands before any section");
    } else if (section == Section::Categories) {
      int level = 0;
      if (ParseLevel(value, level)) {
        // Categories are kept in file order. A repeated name gives one more pair in the list, and
        // the name is converted to Windows-1252 so it matches the program's encoding.
        config.categories.emplace_back(toCp1252(key), level);
      } else {
        problem(line, "has no level 0..999999999");
      }
    } else {
      const std::string k = FoldCase(key);
      if (k == "level") {
        // ParseLevel writes only on success, so a bad value leaves the default or an earlier Level
        // line in effect.
        if (!ParseLevel(value, config.level)) problem(line, "has no level 0..999999999");
      } else if (k == "file") {
        // The path is not comment-cut, so ';' and '#' may appear in it. Its quotes are removed and
        // it is kept as UTF-8.
        config.file = toUtf8(Unquote(value));
      } else if (k == "enabled") {
        if (!ParseSwitch(value, config.enabled)) problem(line, "is neither 0 nor 1");
      } else if (k == "console") {
        if (!ParseSwitch(value, config.console)) problem(line, "is neither 0 nor 1");
      } else {
        problem(line, "is an unknown setting");
      }
    }
  }
  return config;
}

}  // namespace tkum
