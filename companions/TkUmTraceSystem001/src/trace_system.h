// State and behaviour behind the exported functions.
//
// The questions asked before every trace (ShouldTrace*) read atomics and the
// category table only. Everything else changes state under mutex_; after each
// change Refresh() recomputes the summary the questions read.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "category_table.h"
#include "config.h"
#include "listeners.h"

namespace tkum {

class TraceSystem {
 public:
  TraceSystem() = default;
  TraceSystem(const TraceSystem&) = delete;
  TraceSystem& operator=(const TraceSystem&) = delete;

  bool Configure(const char* iniPath);  // null: the file beside the library
  void Done();
  // When the library is unloaded: closes and frees the listeners for good. The
  // object itself stays usable (it is never destroyed), so late callers find
  // nothing to write to instead of freed memory.
  void Shutdown();

  bool ShouldTrace(int level) {
    EnsureConfigured();
    return level > 0 && level <= highestLevel_.load(std::memory_order_relaxed);
  }
  bool ShouldTraceCategory(int level, const char* category) {
    EnsureConfigured();
    if (level <= 0 || level > highestLevel_.load(std::memory_order_relaxed)) return false;
    const int own = categories_.Find(category);
    return level <= (own != CategoryTable::kUnset ? own : appLevel_.load(std::memory_order_relaxed));
  }

  void Write(int level, const char* category, const std::string& location, const char* text);
  void Dump(int level, const char* category, const std::string& location, const char* caption, const void* data,
            std::size_t size);

  bool IsEnabled();
  void SetEnabled(bool enabled);
  bool SetAppLevel(int level);
  int AppLevel();
  bool SetLevel(const char* category, int level);
  int Level(const char* category);
  bool RemoveCategory(const char* category);
  void RemoveAllCategories();

  bool AddConsoleListener(const char* name);
  bool AddTextfileListener(const char* name, const char* path);
  bool AddListenerCategory(const char* name, const char* category);
  bool RemoveListenerCategory(const char* name, const char* category);
  bool RemoveListener(const char* name);
  bool ListenerExists(const char* name);

 private:
  void EnsureConfigured() {
    if (!configured_.load(std::memory_order_acquire)) ConfigureOnce();
  }
  void ConfigureOnce();
  bool ConfigureSerialized(const char* iniPath);
  void Apply(const TraceConfig& config, const std::string& logPath, std::vector<std::string>& problems);
  void Emit(const char* category, const std::string& bytes);
  Listener* FindListener(const char* name);
  void Refresh();

  // Serializes reading the configuration (file access happens outside mutex_).
  std::mutex configureMutex_;
  std::atomic<bool> configured_{false};

  std::mutex mutex_;
  bool enabled_ = true;
  bool shutDown_ = false;
  std::vector<std::unique_ptr<Listener>> listeners_;

  // Read without a lock.
  std::atomic<int> appLevel_{kDefaultLevel};
  // Highest level any category is traced at; 0 while nothing can be written
  // (disabled, or no listener receives anything).
  std::atomic<int> highestLevel_{kDefaultLevel};
  CategoryTable categories_;
};

}  // namespace tkum
