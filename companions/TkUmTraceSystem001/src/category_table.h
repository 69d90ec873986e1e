// Levels of single categories, read on every trace call without a lock.
//
// Entries live in a fixed array inside the object and are only ever added (under
// the caller's lock), never removed: taking a category's level away marks its
// entry as unset. So a reader walking a bucket never meets freed memory, not even
// while the process ends with other threads still tracing, and nothing is left on
// the heap when the library is unloaded.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

namespace tkum {

class CategoryTable {
 public:
  static constexpr int kUnset = -1;
  // The program's category names are at most 127 bytes long.
  static constexpr std::size_t kMaxNameBytes = 127;
  static constexpr std::size_t kMaxCategories = 1024;

  CategoryTable() = default;
  CategoryTable(const CategoryTable&) = delete;
  CategoryTable& operator=(const CategoryTable&) = delete;

  // The category's own level or kUnset. Lock-free; name may be null.
  int Find(const char* name) const;

  // Writers: the caller serializes these.
  // False for an empty or too long name, or when the table is full.
  bool Set(std::string_view name, int level);
  bool Unset(std::string_view name);  // true when it had a level
  void UnsetAll();
  int HighestLevel() const;  // kUnset when no category has a level

 private:
  struct Entry {
    std::atomic<int> level{kUnset};
    // Written before the entry is published, never changed afterwards.
    int next = -1;
    std::size_t length = 0;
    unsigned char folded[kMaxNameBytes];
  };
  static constexpr std::size_t kBuckets = 256;

  int Lookup(std::string_view name) const;

  Entry entries_[kMaxCategories];
  int used_ = 0;                              // writers only
  std::atomic<int> buckets_[kBuckets] = {};  // index + 1 of the first entry, 0: empty
  std::atomic<int> setCount_{0};             // lets lookups skip hashing while no category is set
};

}  // namespace tkum
