// Trace library doubles: one that records what reaches it, with a level threshold
// per category, and one that drops everything (for measuring the front end).
#pragma once

#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "tracing/TraceLibrary.h"

namespace testsupport {

struct TraceLine {
  int level;
  std::string category;
  std::string text;
};
inline bool operator==(const TraceLine& a, const TraceLine& b) {
  return a.level == b.level && a.category == b.category && a.text == b.text;
}
inline std::ostream& operator<<(std::ostream& os, const TraceLine& l) {
  return os << "{" << l.level << ", \"" << l.category << "\", \"" << l.text << "\"}";
}

class RecordingTraceLibrary : public TraceLibrary {
 public:
  // Everything up to `maxLevel` is traced, in every category unless set otherwise.
  explicit RecordingTraceLibrary(int maxLevel = 16) : maxLevel_(maxLevel) {}

  void SetMaxLevel(int level) { maxLevel_ = level; }
  // A category traced up to `level` (0: not at all).
  void SetCategoryLevel(const std::string& category, int level) { categoryLevel_[category] = level; }
  // Makes Write throw, as a broken library might.
  void ThrowOnWrite(bool on) { throwOnWrite_ = on; }

  bool ShouldTrace(int level) override;
  bool ShouldTraceCategory(int level, const char* category) override;
  void Write(int level, const char* category, const char* text) override;

  std::vector<TraceLine> lines() const;
  std::vector<std::string> texts() const;  // just the texts, in order
  int shouldTraceCalls() const { return shouldTraceCalls_; }
  int categoryQueries() const { return categoryQueries_; }
  void Clear();

 private:
  mutable std::mutex mutex_;
  int maxLevel_;
  std::map<std::string, int> categoryLevel_;
  bool throwOnWrite_ = false;
  std::vector<TraceLine> lines_;
  int shouldTraceCalls_ = 0;
  int categoryQueries_ = 0;
};

// Says yes to everything and keeps nothing.
class DroppingTraceLibrary : public TraceLibrary {
 public:
  explicit DroppingTraceLibrary(bool traced) : traced_(traced) {}
  bool ShouldTrace(int) override { return traced_; }
  bool ShouldTraceCategory(int, const char*) override { return traced_; }
  void Write(int, const char*, const char*) override {}

 private:
  bool traced_;
};

}  // namespace testsupport
