// The exported C functions. The names are fixed by the programs that look them
// up; which of them are exported is listed once in CMakeLists.txt.
#include <cstring>
#include <new>

#include "../TkUmTraceSystem.h"
#include "line_format.h"
#include "os.h"
#include "trace_system.h"

namespace {

// The state lives in static storage and is never destroyed: when the process ends,
// other threads may still be inside a call. Unloading closes the listeners only.
alignas(tkum::TraceSystem) unsigned char g_storage[sizeof(tkum::TraceSystem)];
tkum::TraceSystem* const g_system = new (g_storage) tkum::TraceSystem;

struct Unloading {
  ~Unloading() {
    // On Windows' process end the other threads were stopped, perhaps holding the
    // lock; the system closes the files then.
    if (!tkum::os::ProcessIsExiting()) g_system->Shutdown();
  }
} g_unloading;

}  // namespace

extern "C" {

void ExpInitTraceSystem(void) {
  g_system->Configure(nullptr);
}

int ExpConfigureTrace(const char* iniPath) {
  return g_system->Configure(iniPath) ? 1 : 0;
}

void ExpDoneTraceSystem(void) {
  g_system->Done();
}

#ifdef TKUM_TRACE_FAULT_ON
// Test build only: a write through a null pointer when a line with this text
// arrives, for the callers' crash handling to meet a fault inside the library.
namespace {
volatile int* volatile g_faultTarget = nullptr;
}
#endif

void ExpWrite(int level, const char* category, const char* text) {
#ifdef TKUM_TRACE_FAULT_ON
  if (text != nullptr && std::strstr(text, TKUM_TRACE_FAULT_ON) != nullptr) *g_faultTarget = level;
#endif
  g_system->Write(level, category, std::string(), text);
}

void ExpWriteEntry(int level, const char* category, const char* sourceFile, int line, const char* function,
                   const char* text) {
  if (g_system->ShouldTraceCategory(level, category))
    g_system->Write(level, category, tkum::FormatLocation(sourceFile, line, function), text);
}

void ExpDump(int level, const char* category, const char* caption, const void* data, size_t size) {
  g_system->Dump(level, category, std::string(), caption, data, size);
}

void ExpDumpEntry(int level, const char* category, const char* sourceFile, int line, const char* function,
                  const char* caption, const void* data, size_t size) {
  if (g_system->ShouldTraceCategory(level, category))
    g_system->Dump(level, category, tkum::FormatLocation(sourceFile, line, function), caption, data, size);
}

int ExpShouldTrace(int level) {
  return g_system->ShouldTrace(level) ? 1 : 0;
}

int ExpShouldTraceCategory(int level, const char* category) {
  return g_system->ShouldTraceCategory(level, category) ? 1 : 0;
}

int ExpIsTracingEnabled(void) {
  return g_system->IsEnabled() ? 1 : 0;
}

void ExpSetTracingEnabled(int enabled) {
  g_system->SetEnabled(enabled != 0);
}

int ExpSetAppTracingLevel(int level) {
  return g_system->SetAppLevel(level) ? 1 : 0;
}

int ExpGetAppTracingLevel(void) {
  return g_system->AppLevel();
}

int ExpSetLevel(const char* category, int level) {
  return g_system->SetLevel(category, level) ? 1 : 0;
}

int ExpGetLevel(const char* category) {
  return g_system->Level(category);
}

int ExpRemoveCategory(const char* category) {
  return g_system->RemoveCategory(category) ? 1 : 0;
}

void ExpRemoveAllCategories(void) {
  g_system->RemoveAllCategories();
}

int ExpAddConsoleListener(const char* name) {
  return g_system->AddConsoleListener(name) ? 1 : 0;
}

int ExpAddTextfileListener(const char* name, const char* path) {
  return g_system->AddTextfileListener(name, path) ? 1 : 0;
}

int ExpAddListener(const char* name, const char* category) {
  return g_system->AddListenerCategory(name, category) ? 1 : 0;
}

int ExpRemoveListenerCategory(const char* name, const char* category) {
  return g_system->RemoveListenerCategory(name, category) ? 1 : 0;
}

int ExpRemoveListener(const char* name) {
  return g_system->RemoveListener(name) ? 1 : 0;
}

int ExpListenerExists(const char* name) {
  return g_system->ListenerExists(name) ? 1 : 0;
}

}  // extern "C"
