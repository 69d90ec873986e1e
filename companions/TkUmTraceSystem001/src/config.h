// The configuration file TkUmTraceSystem001.ini: what it says after reading, and
// what in it could not be used (so that the log tells the reader why a setting
// has no effect).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tkum {

constexpr int kDefaultLevel = 4;
constexpr char kDefaultLogFile[] = "TkUmTraceSystem001.log";
constexpr char kConfigFileName[] = "TkUmTraceSystem001.ini";

struct TraceConfig {
  bool enabled = true;
  int level = kDefaultLevel;
  std::string file = kDefaultLogFile;  // UTF-8; empty: no log file
  bool console = false;
  std::vector<std::pair<std::string, int>> categories;  // Windows-1252 names
  std::vector<std::string> problems;                    // Windows-1252 texts
};

// Accepts Windows-1252 and UTF-8 (with or without byte order mark) files.
TraceConfig ParseConfig(std::string_view bytes);

}  // namespace tkum
