// Binding of the separately installed trace library: found once per process, taken
// only when it exports everything, started once, never shut down or unloaded.
#include <atomic>
#include <string>

#include "ConfigDb.h"
#include "ConfigDbInternal.h"
#include "platform/Modules.h"
#include "platform/Process.h"
#include "platform/Signatures.h"
#include "platform/Sync.h"
#include "platform/WinRules.h"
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

// Asked here without tracing: the binding decides whether anything can be traced.
// A token that cannot be read counts as elevated, so the stricter rule applies.
bool RunsElevated() {
  auto& tokens = platform::Port<platform::ProcessToken>();
  platform::TokenHandle token = platform::TokenHandle::None;
  if (tokens.OpenProcessToken(platform::token::kQuery, token) != platform::err::kSuccess) return true;
  std::uint32_t isElevated = 1;
  const bool known = tokens.GetTokenElevation(token, isElevated) == platform::err::kSuccess;
  tokens.CloseToken(token);
  return !known || isElevated != 0;
}

// The folder that ProgKey names and that exists; CDB_GetProgDir falls back to the
// program's own folder without one, which is no installation.
bool InRegisteredProgramDirectory(const std::string& library) {
  const std::string registered = configdb::_GetProgDirFromRegistry(std::string(kProductComponentId));
  if (registered.empty() || !_PathExists(registered)) return false;
  return platform::winrules::PathKey(configdb::_AppendBackslash(registered) + kLibraryName) ==
         platform::winrules::PathKey(library);
}

// Intact signatures of the program and of the library by one and the same
// certificate. Anything less (unsigned, changed after signing, another signer, an
// unsigned program) is a refusal.
bool SignedByTheProgramsSigner(const std::string& library) {
  std::string program;
  if (platform::Port<platform::Modules>().GetModuleFileName(platform::ModuleHandle::None, program) !=
      platform::err::kSuccess)
    return false;
  auto& signatures = platform::Port<platform::Signatures>();
  std::string programSigner, librarySigner;
  if (signatures.GetFileSigner(program, programSigner) != platform::err::kSuccess || programSigner.empty())
    return false;
  if (signatures.GetFileSigner(library, librarySigner) != platform::err::kSuccess) return false;
  return librarySigner == programSigner;
}

// An elevated process runs the library with administrator rights. Outside the
// registered program directory (which only an administrator could fill) it may lie
// in a folder anyone can write to, such as the download folder the program was
// started from: there only the program's own vendor's signature lets it in, and
// the file is held from before the check until it is loaded, so that nobody can
// swap it in between. A refused library is treated as a missing one: no line, no
// message.
bool MayLoad(const std::string& library, platform::FileHold& hold) {
  if (!RunsElevated()) return true;
  if (InRegisteredProgramDirectory(library)) return true;
  if (platform::Port<platform::Signatures>().HoldFile(library, hold) != platform::err::kSuccess) return false;
  return SignedByTheProgramsSigner(library);
}

LoadedLibrary* Bind(const std::string& path) {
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

LoadedLibrary* Load() {
  const std::string path = FindLibrary();
  if (path.empty()) return nullptr;
  platform::FileHold hold = platform::FileHold::None;
  LoadedLibrary* library = MayLoad(path, hold) ? Bind(path) : nullptr;
  if (hold != platform::FileHold::None) platform::Port<platform::Signatures>().ReleaseFile(hold);
  return library;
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
