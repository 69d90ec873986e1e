// The trace lines of one category as the tests compare them: the running time of
// a method's exit line varies, so its number is written as "#".
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "RecordingTraceLibrary.h"

namespace processtest {

inline std::vector<testsupport::TraceLine> LinesOf(const testsupport::RecordingTraceLibrary& trace,
                                                   const std::string& category) {
  static const std::regex elapsed(R"(^(<--- Ende: .*) \(\d+ msec\)$)");
  std::vector<testsupport::TraceLine> out;
  for (testsupport::TraceLine line : trace.lines()) {
    if (line.category != category) continue;
    line.text = std::regex_replace(line.text, elapsed, "$1 (# msec)");
    out.push_back(line);
  }
  return out;
}

// Without the entry and exit lines of method traces.
inline std::vector<testsupport::TraceLine> MessagesOf(const testsupport::RecordingTraceLibrary& trace,
                                                      const std::string& category) {
  std::vector<testsupport::TraceLine> out;
  for (const auto& line : LinesOf(trace, category)) {
    if (line.text.rfind("---> Beginn", 0) != 0 && line.text.rfind("<--- Ende", 0) != 0) out.push_back(line);
  }
  return out;
}

}  // namespace processtest
