/*
 * Records each traced line and counts the level queries, every step under one mutex; a category's
 * own level replaces the global threshold for that category, and Clear empties lines and counters
 * but keeps the thresholds.
 */
#include "RecordingTraceLibrary.h"

#include <stdexcept>

namespace testsupport {

bool RecordingTraceLibrary::ShouldTrace(int level) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++shouldTraceCalls_;
  return level <= maxLevel_;
}

bool RecordingTraceLibrary::ShouldTraceCategory(int level, const char* category) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++categoryQueries_;
  auto it = categoryLevel_.find(category);
  // With maxLevel 16 and a category set to 0, level 1 in that category is refused, while an unset
  // category still passes up to 16.
  return level <= (it == categoryLevel_.end() ? maxLevel_ : it->second);
}

void RecordingTraceLibrary::Write(int level, const char* category, const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The throw comes before storing, so a failed write leaves no line behind.
  if (throwOnWrite_) throw std::runtime_error("trace library failure");
  lines_.push_back({level, category, text});
}

std::vector<TraceLine> RecordingTraceLibrary::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> RecordingTraceLibrary::texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& l : lines_) out.push_back(l.text);
  return out;
}

void RecordingTraceLibrary::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  shouldTraceCalls_ = 0;
  categoryQueries_ = 0;
}

}  // namespace testsupport
