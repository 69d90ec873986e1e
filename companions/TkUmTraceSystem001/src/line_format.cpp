/*
 * Builds every output line as one finished string. Prefix gives the local time, the process and
 * thread ids, the level and the category. FormatLocation adds the caller's place, and AppendText
 * copies the text with its line breaks escaped. A dump computes its prefix once and repeats it on
 * every row, so all rows of one dump carry the same time.
 */
#include "line_format.h"

#include <cstdio>

#include "os.h"

namespace tkum {
namespace {

std::string Prefix(int level, const char* category) {
  const os::LocalTime t = os::Now();
  char buffer[128];
  const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d [pid %lu tid %lu] L%d ", t.year,
                              t.month, t.day, t.hour, t.minute, t.second, t.millisecond, os::ProcessId(),
                              os::ThreadId(), level);
  // snprintf answers a negative count on error; the prefix then starts empty rather than being
  // built from a bad length.
  std::string prefix(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  prefix += (category && *category) ? category : "-";
  prefix += ": ";
  return prefix;
}

void AppendText(std::string& out, const char* text) {
  if (text == nullptr) return;
  std::size_t length = 0;
  while (text[length]) ++length;
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  out.reserve(out.size() + length);
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // A line break in a text would start a line without prefix; keep it visible.
      if (c == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
      out += "\\n";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string FormatLocation(const char* sourceFile, int line, const char* function) {
  const bool hasFunction = function && *function;
  const bool hasFile = sourceFile && *sourceFile;
  std::string location;
  if (hasFunction) location += function;
  if (hasFile) {
    if (hasFunction) location += ' ';
    location += '(';
    location += sourceFile;
    // Line numbers of zero or below are left out: ("a.cpp", 12, "F") gives "F (a.cpp:12): " and
    // ("a.cpp", 0, "F") gives "F (a.cpp): ".
    if (line > 0) location += ':' + std::to_string(line);
    location += ')';
  }
  if (!location.empty()) location += ": ";
  return location;
}

std::string FormatLine(int level, const char* category, const std::string& location, const char* text) {
  std::string line = Prefix(level, category);
  line += location;
  AppendText(line, text);
  line += os::kLineEnd;
  return line;
}

std::string FormatDump(int level, const char* category, const std::string& location, const char* caption,
                       const void* data, std::size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string prefix = Prefix(level, category);
  std::string out = prefix + location;
  AppendText(out, caption && *caption ? caption : "dump");
  // Example caption line: "key (20 bytes)". With null data and a nonzero size, " no data" is
  // added; with null data no rows follow at all.
  out += " (" + std::to_string(size) + (size == 1 ? " byte)" : " bytes)");
  if (data == nullptr && size > 0) out += " no data";
  out += os::kLineEnd;
  if (data == nullptr) return out;

  const auto* bytes = static_cast<const unsigned char*>(data);
  // Only the first kMaxDumpBytes are shown: 70000 bytes give 4096 rows and a closing "... 4464
  // more bytes not shown".
  const std::size_t shown = size < kMaxDumpBytes ? size : kMaxDumpBytes;
  for (std::size_t row = 0; row < shown; row += 16) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "%04X  ", static_cast<unsigned>(row));
    out += prefix;
    out += offset;
    std::string ascii;
    for (std::size_t k = 0; k < 16; ++k) {
      // For size 20, row 0000 is full and row 0010 has 4 bytes; the rest is padded with blanks so
      // the ASCII column still lines up.
      if (row + k < shown) {
        const unsigned char b = bytes[row + k];
        out += kHex[b >> 4];
        out += kHex[b & 15];
        ascii += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
      } else {
        out += "  ";
      }
      out += k == 7 ? "  " : " ";
    }
    out += ' ';
    out += ascii;
    out += os::kLineEnd;
  }
  if (shown < size) out += prefix + "... " + std::to_string(size - shown) + " more bytes not shown" + os::kLineEnd;
  return out;
}

}  // namespace tkum
