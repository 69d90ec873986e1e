// Binding of the separately installed trace library: found once per process, taken
// only when it exports everything, started once, never shut down or unloaded.
#include <atomic>
#include <string>

#include "ConfigDb.h"
#include "platform/Modules.h"
#include "platform/Sync.h"
#include "tracing/TraceLibrary.h"

namespace tracebinding {

namespace {

constexpr char kLibraryName[] = "TkUmTraceSystem001.dll";

// Every entry point the library must export to be used, in lookup order; the
// system calls only ExpWrite, ExpShouldTrace, ExpShouldTraceCategory and
// ExpInitTraceSystem.
constexpr const char* kEntryPoints[] = {
    "ExpWrite",           "ExpWriteEntry",         "ExpDump",
    "ExpDumpEntry",       "ExpConfigureTrace",     "ExpIsTracingEnabled",
    "ExpSetTracingEnabled", "ExpSetAppTracingLevel", "ExpGetAppTracingLevel",
    "ExpShouldTrace",     "ExpShouldTraceCategory", "ExpSetLevel",
    "ExpGetLevel",        "ExpListenerExists",     "ExpAddListener",
    "ExpAddConsoleListener", "ExpAddTextfileListener", "ExpRemoveListenerCategory",
    "ExpRemoveListener",  "ExpRemoveCategory",     "ExpRemoveAllCategories",
    "ExpDoneTraceSystem", "ExpInitTraceSystem",
};
constexpr int kEntryCount = sizeof kEntryPoints / sizeof kEntryPoints[0];

using WriteFn = void (*)(int, const char*, const char*);
using ShouldTraceFn = int (*)(int);
using ShouldTraceCategoryFn = int (*)(int, const char*);
using InitFn = void (*)();

class LoadedLibrary final : public TraceLibrary {
 public:
  LoadedLibrary(WriteFn write, ShouldTraceFn shouldTrace, ShouldTraceCategoryFn shouldTraceCategory)
      : write_(write), shouldTrace_(shouldTrace), shouldTraceCategory_(shouldTraceCategory) {}
  bool ShouldTrace(int level) override { return shouldTrace_(level) != 0; }
  bool ShouldTraceCategory(int level, const char* category) override {
    return shouldTraceCategory_(level, category) != 0;
  }
  void Write(int level, const char* category, const char* text) override { write_(level, category, text); }

 private:
  WriteFn write_;
  ShouldTraceFn shouldTrace_;
  ShouldTraceCategoryFn shouldTraceCategory_;
};

struct BindingState {
  platform::CriticalSection lock;
  std::atomic<bool> tried{false};
  LoadedLibrary* library = nullptr;  // never freed: the library is never unloaded
};

BindingState& Binding() {
  // Lives until process exit and beyond (no destructor runs): lines written from
  // other static destructors must still find it.
  static BindingState* state = new BindingState();
  return *state;
}

std::string FindLibrary() {
  const std::string candidates[] = {
      CDB_GetProgDir(std::string(kProductComponentId), false) + kLibraryName,
      CDB_GetModuleDir(platform::ModuleHandle::None) + kLibraryName,
      CDB_GetThisDllDir() + kLibraryName,
  };
  for (const std::string& path : candidates)
    if (_PathExists(path)) return path;
  return std::string();
}

LoadedLibrary* Load() {
  const std::string path = FindLibrary();
  if (path.empty()) return nullptr;
  auto& modules = platform::Port<platform::Modules>();
  platform::ModuleHandle module = platform::ModuleHandle::None;
  if (modules.LoadLibrary(path, module) != platform::err::kSuccess) return nullptr;
  void* entries[kEntryCount] = {};
  for (int i = 0; i < kEntryCount; ++i)
    if (modules.GetProcAddress(module, kEntryPoints[i], entries[i]) != platform::err::kSuccess || !entries[i])
      return nullptr;  // incomplete: not used, and not unloaded either
  reinterpret_cast<InitFn>(entries[kEntryCount - 1])();
  return new LoadedLibrary(reinterpret_cast<WriteFn>(entries[0]), reinterpret_cast<ShouldTraceFn>(entries[9]),
                           reinterpret_cast<ShouldTraceCategoryFn>(entries[10]));
}

}  // namespace

std::atomic<TraceLibrary*>& Bound() {
  static std::atomic<TraceLibrary*> bound{nullptr};
  return bound;
}

TraceLibrary* BindOnce() {
  BindingState& b = Binding();
  if (b.tried.load(std::memory_order_acquire)) return b.library;  // settled for this process
  b.lock.Enter();
  if (!b.tried.load(std::memory_order_relaxed)) {
    b.library = Load();
    if (b.library) Bound().store(b.library, std::memory_order_release);
    b.tried.store(true, std::memory_order_release);
  }
  TraceLibrary* result = b.library;
  b.lock.Leave();
  return result;
}

void ResetForTests() {
  BindingState& b = Binding();
  b.lock.Enter();
  if (Bound().load() == b.library) Bound().store(nullptr);
  delete b.library;  // only tests forget a binding; nothing calls into it any more
  b.library = nullptr;
  b.tried.store(false);
  b.lock.Leave();
}

}  // namespace tracebinding
