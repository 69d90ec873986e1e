#include "tracing/TraceLibrary.h"

namespace tracebinding {

std::atomic<TraceLibrary*>& Bound() {
  static std::atomic<TraceLibrary*> bound{nullptr};
  return bound;
}

TraceLibrary* BindOnce() {
  // No loader for the installed trace library yet: tracing stays off.
  return nullptr;
}

}  // namespace tracebinding
