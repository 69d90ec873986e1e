/*
 * A fixed hash table that maps categories to levels, matching names case-insensitively. Names are
 * hashed with 32-bit FNV-1a over their folded bytes, and entries in one bucket are chained through
 * `next` indices. Find is the lock-free reader path. Set, Unset, UnsetAll and HighestLevel are
 * writers that the caller must serialize. `setCount_` counts the entries that currently hold a
 * level, so Find can answer at once while none do.
 */
#include "category_table.h"

#include <cstdint>

#include "text.h"

namespace tkum {
namespace {

constexpr std::uint32_t kFnvBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

inline std::uint32_t Mix(std::uint32_t hash, unsigned char folded) { return (hash ^ folded) * kFnvPrime; }

std::uint32_t Hash(std::string_view name) {
  std::uint32_t hash = kFnvBasis;
  for (char c : name) hash = Mix(hash, FoldByte(static_cast<unsigned char>(c)));
  return hash;
}

}  // namespace

int CategoryTable::Find(const char* name) const {
  // With no category set, every name is unset, so the hashing below is skipped entirely.
  if (name == nullptr || setCount_.load(std::memory_order_relaxed) == 0) return kUnset;
  // Hash and compare on the fly: no copy of the name on this path.
  std::uint32_t hash = kFnvBasis;
  std::size_t length = 0;
  for (const char* p = name; *p; ++p, ++length) hash = Mix(hash, FoldByte(static_cast<unsigned char>(*p)));
  // Longer names are never stored, because Set refuses them, so they cannot match. The loop above
  // has already hashed the whole name before this check.
  if (length > kMaxNameBytes) return kUnset;
  // A bucket holds index + 1, so subtracting 1 gives the first entry, or -1 for an empty chain.
  // The acquire load pairs with the release store in Set, which makes the entry's `next`, `length`
  // and `folded` visible here.
  for (int i = buckets_[hash % kBuckets].load(std::memory_order_acquire) - 1; i >= 0; i = entries_[i].next) {
    const Entry& e = entries_[i];
    if (e.length != length) continue;
    std::size_t k = 0;
    while (k < length && e.folded[k] == FoldByte(static_cast<unsigned char>(name[k]))) ++k;
    // The level itself is read relaxed, so a concurrent Set may show either the old or the new
    // value.
    if (k == length) return e.level.load(std::memory_order_relaxed);
  }
  return kUnset;
}

// Writers use this to get an entry's index whether or not its level is set, so a name that was
// unset is reused rather than added again.
int CategoryTable::Lookup(std::string_view name) const {
  for (int i = buckets_[Hash(name) % kBuckets].load(std::memory_order_acquire) - 1; i >= 0; i = entries_[i].next) {
    const Entry& e = entries_[i];
    if (e.length != name.size()) continue;
    std::size_t k = 0;
    while (k < name.size() && e.folded[k] == FoldByte(static_cast<unsigned char>(name[k]))) ++k;
    if (k == name.size()) return i;
  }
  return -1;
}

bool CategoryTable::Set(std::string_view name, int level) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  int i = Lookup(name);
  if (i < 0) {
    // Entries are never freed, so every distinct name ever set keeps its slot. After 1024 distinct
    // names, new ones are refused even if older ones are unset.
    if (used_ == static_cast<int>(kMaxCategories)) return false;
    i = used_++;
    Entry& e = entries_[i];
    e.length = name.size();
    for (std::size_t k = 0; k < name.size(); ++k) e.folded[k] = FoldByte(static_cast<unsigned char>(name[k]));
    auto& bucket = buckets_[Hash(name) % kBuckets];
    // The new entry goes in front of the chain. Its fields are all written before the release
    // store publishes it to readers.
    e.next = bucket.load(std::memory_order_relaxed) - 1;
    bucket.store(i + 1, std::memory_order_release);
  }
  // Only the change from unset to set is counted. Setting "A" to 8 and then to 16 leaves
  // `setCount_` at 1, which keeps it equal to the number of entries that have a level.
  if (entries_[i].level.exchange(level, std::memory_order_relaxed) == kUnset) setCount_.fetch_add(1);
  return true;
}

bool CategoryTable::Unset(std::string_view name) {
  const int i = Lookup(name);
  // Unset answers false for an unknown name and for one that is already unset, and in both cases
  // it leaves the count alone.
  if (i < 0 || entries_[i].level.exchange(kUnset, std::memory_order_relaxed) == kUnset) return false;
  setCount_.fetch_sub(1);
  return true;
}

void CategoryTable::UnsetAll() {
  for (int i = 0; i < used_; ++i) {
    if (entries_[i].level.exchange(kUnset, std::memory_order_relaxed) != kUnset) setCount_.fetch_sub(1);
  }
}

// Scans every used entry, including unset ones, which hold -1 and so never raise the result above
// kUnset.
int CategoryTable::HighestLevel() const {
  int highest = kUnset;
  for (int i = 0; i < used_; ++i) {
    const int level = entries_[i].level.load(std::memory_order_relaxed);
    if (level > highest) highest = level;
  }
  return highest;
}

}  // namespace tkum
