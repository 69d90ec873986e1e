// What the trace writer asks of the separately installed trace library. The library
// keeps, filters and stores the lines; this system only asks and hands over narrow
// texts. Implementations must accept concurrent calls.
#pragma once

#include <atomic>

class TraceLibrary {
 public:
  virtual ~TraceLibrary() = default;
  virtual bool ShouldTrace(int level) = 0;
  virtual bool ShouldTraceCategory(int level, const char* category) = 0;
  virtual void Write(int level, const char* category, const char* text) = 0;
};

namespace tracebinding {

// The library the process traces into, or null while none is bound.
std::atomic<TraceLibrary*>& Bound();
// One binding attempt per process; answers the bound library or null.
TraceLibrary* BindOnce();
// Forgets the binding attempt, so that the next trace call binds again: tests only.
void ResetForTests();

// Test seam: traces into `library` for the lifetime of the object.
class ScopedLibrary {
 public:
  explicit ScopedLibrary(TraceLibrary& library) : previous_(Bound().exchange(&library)) {}
  ~ScopedLibrary() { Bound().store(previous_); }
  ScopedLibrary(const ScopedLibrary&) = delete;
  ScopedLibrary& operator=(const ScopedLibrary&) = delete;

 private:
  TraceLibrary* previous_;
};

}  // namespace tracebinding

// The bound library, binding on first use; null means tracing is off.
inline TraceLibrary* BoundTraceLibrary() {
  TraceLibrary* lib = tracebinding::Bound().load(std::memory_order_acquire);
  return lib ? lib : tracebinding::BindOnce();
}
