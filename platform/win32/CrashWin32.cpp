// Crash hooks over the unhandled-exception filter, MinGW's invalid-parameter
// hook and dbghelp.
//
// MinGW has no _set_se_translator. Instead one filter for the whole process
// (SetUnhandledExceptionFilter) acts for threads that have a translator: it copies
// the exception record and context aside, makes the thread resume in
// CrashLanding as if the faulting instruction had called it (return address =
// faulting address + 1, so that the unwinder, which looks one byte before a
// return address, finds the faulting instruction's own entry), and answers
// EXCEPTION_CONTINUE_EXECUTION. CrashLanding calls the translator on the
// thread's ordinary stack; the translator's C++ exception then unwinds through
// the faulting function into the nearest catch.
//
// Why the unhandled filter and not a vectored handler: a vectored handler sees
// every first-chance exception, also those that system code raises and handles
// itself (measured under Wine 8: lstrlenA on a bad pointer faults inside and
// answers 0; a vectored translator turned that into a C++ exception that
// std::terminate ended). The filter is called only when no handler of the
// thread wanted the exception, which is when _set_se_translator's catch-all
// would have met it. A debugger, when attached, sees the fault first.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "SystemLibrary.h"
#include "platform/Crash.h"

namespace platform {

struct ExceptionPointers {
  EXCEPTION_POINTERS pointers;
  EXCEPTION_RECORD record;
  CONTEXT context;
};

namespace {

struct ThreadCrashState {
  SeTranslatorFunction translator = nullptr;
  InvalidParameterFunction invalidParameterHandler = nullptr;
  bool inTranslator = false;  // a fault inside the translator is not translated again
  ExceptionPointers fault{};
};

// thread_local storage is allocated at first touch (emulated TLS uses the heap),
// so every setter touches it before a fault could need it.
ThreadCrashState& State() {
  static thread_local ThreadCrashState state;
  return state;
}

LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;
InvalidParameterFunction g_processInvalidParameterHandler = nullptr;

}  // namespace
}  // namespace platform

// Entered with a faked call from the faulting instruction: the stack pointer is
// whatever it was there, so the frame is kept by rbp and the stack aligned for
// the call. Its unwind data (push rbp; rbp = rsp) lets the unwinder step back to
// the faulting function.
extern "C" void CertinstCrashLanding();
extern "C" void CertinstCrashLandingCall();
__asm__(
    ".text\n"
    ".globl CertinstCrashLanding\n"
    ".def CertinstCrashLanding; .scl 2; .type 32; .endef\n"
    ".seh_proc CertinstCrashLanding\n"
    "CertinstCrashLanding:\n"
    "  push %rbp\n"
    "  .seh_pushreg %rbp\n"
    "  mov %rsp, %rbp\n"
    "  .seh_setframe %rbp, 0\n"
    "  .seh_endprologue\n"
    "  and $-16, %rsp\n"
    "  sub $32, %rsp\n"
    "  call CertinstCrashLandingCall\n"
    "  int3\n"
    ".seh_endproc\n");

extern "C" void CertinstCrashLandingCall() {
  using platform::State;
  platform::ThreadCrashState& state = State();
  platform::ExceptionPointers& fault = state.fault;
  fault.pointers.ExceptionRecord = &fault.record;
  fault.pointers.ContextRecord = &fault.context;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{state.inTranslator};
  state.inTranslator = true;
  if (state.translator != nullptr) state.translator(fault.record.ExceptionCode, &fault);
  // The translator came back without throwing: the fault stands, and ends the
  // process as it would have without a translator.
  ::RaiseException(fault.record.ExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

namespace platform {
namespace {

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
  ThreadCrashState& state = State();
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (state.translator != nullptr && !state.inTranslator && IsTranslatableFault(record->ExceptionCode) &&
      (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) {
    state.fault.record = *record;
    state.fault.record.ExceptionRecord = nullptr;
    state.fault.context = *info->ContextRecord;
    CONTEXT* context = info->ContextRecord;
    context->Rsp -= sizeof(DWORD64);
    *reinterpret_cast<DWORD64*>(context->Rsp) = context->Rip + 1;
    context->Rip = reinterpret_cast<DWORD64>(&CertinstCrashLanding);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return g_previousFilter != nullptr ? g_previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void InstallFilterOnce() {
  static const bool installed = [] {
    g_previousFilter = ::SetUnhandledExceptionFilter(&CrashFilter);
    return true;
  }();
  (void)installed;
}

// MinGW's msvcrt has one process-wide invalid-parameter hook and no thread-local
// one; the thread's handler is kept here and takes precedence, as in the runtimes
// that have both. (Measured under Wine 8: its msvcrt.dll exports neither setter
// and never calls a handler; MinGW's _set_invalid_parameter_handler then only
// stores it. Windows' own msvcrt.dll calls it.)
void __cdecl DispatchInvalidParameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                                      unsigned line, uintptr_t reserved) {
  InvalidParameterFunction handler = State().invalidParameterHandler;
  if (handler == nullptr) handler = g_processInvalidParameterHandler;
  if (handler != nullptr) {
    handler(reinterpret_cast<const char16_t*>(expression), reinterpret_cast<const char16_t*>(function),
            reinterpret_cast<const char16_t*>(file), line, reserved);
  }
}

void InstallInvalidParameterDispatchOnce() {
  static const bool installed = [] {
    ::_set_invalid_parameter_handler(&DispatchInvalidParameter);
    return true;
  }();
  (void)installed;
}

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, int, void*, void*, void*);

// MINIDUMP_EXCEPTION_INFORMATION, packed to 4 as dbghelp declares it.
#pragma pack(push, 4)
struct DumpExceptionInformation {
  DWORD threadId;
  EXCEPTION_POINTERS* exceptionPointers;
  BOOL clientPointers;
};
#pragma pack(pop)

class Win32CrashHooks final : public CrashHooks {
 public:
  SeTranslatorFunction SetSeTranslator(SeTranslatorFunction translator) override {
    InstallFilterOnce();
    return std::exchange(State().translator, translator);
  }

  InvalidParameterFunction SetThreadLocalInvalidParameterHandler(InvalidParameterFunction handler) override {
    InstallInvalidParameterDispatchOnce();
    return std::exchange(State().invalidParameterHandler, handler);
  }

  InvalidParameterFunction SetInvalidParameterHandler(InvalidParameterFunction handler) override {
    InstallInvalidParameterDispatchOnce();
    return reinterpret_cast<InvalidParameterFunction>(InterlockedExchangePointer(
        reinterpret_cast<void* volatile*>(&g_processInvalidParameterHandler), reinterpret_cast<void*>(handler)));
  }

  ExceptionPointers* CaptureExceptionPointers(void* returnAddress) override {
    auto* captured = new ExceptionPointers{};
    ::RtlCaptureContext(&captured->context);
    captured->context.ContextFlags = CONTEXT_CONTROL;
    captured->context.Rip = reinterpret_cast<DWORD64>(returnAddress);
    captured->record.ExceptionCode = 0;
    captured->record.ExceptionFlags = 0;
    captured->record.NumberParameters = 0;
    captured->record.ExceptionAddress = returnAddress;
    captured->pointers.ExceptionRecord = &captured->record;
    captured->pointers.ContextRecord = &captured->context;
    return captured;
  }

  Error LoadDumpWriter(DumpWriter& writer) override {
    writer = DumpWriter::None;
    HMODULE module = nullptr;
    if (Error e = win32::LoadSystemLibrary(L"dbghelp.dll", module)) return e;
    MiniDumpWriteDumpFn write = nullptr;
    if (!win32::ResolveProc(module, "MiniDumpWriteDump", write)) {
      const Error e = ::GetLastError();
      ::FreeLibrary(module);
      return e != 0 ? e : ERROR_PROC_NOT_FOUND;
    }
    writer = static_cast<DumpWriter>(reinterpret_cast<std::uintptr_t>(module));
    return err::kSuccess;
  }

  void UnloadDumpWriter(DumpWriter writer) override {
    if (writer != DumpWriter::None) ::FreeLibrary(reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(writer)));
  }

  Error CreateDumpFile(const std::u16string& path, DumpFile& file) override {
    file = DumpFile::None;
    HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    file = static_cast<DumpFile>(reinterpret_cast<std::uintptr_t>(h));
    return err::kSuccess;
  }

  Error WriteDump(DumpWriter writer, DumpFile file, std::uint32_t dumpType, std::uint32_t threadId,
                  ExceptionPointers* pointers) override {
    HMODULE module = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(writer));
    MiniDumpWriteDumpFn write = nullptr;
    if (!win32::ResolveProc(module, "MiniDumpWriteDump", write)) return ERROR_PROC_NOT_FOUND;
    DumpExceptionInformation info{threadId, pointers != nullptr ? &pointers->pointers : nullptr, FALSE};
    const BOOL ok = write(::GetCurrentProcess(), ::GetCurrentProcessId(),
                          reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(file)), static_cast<int>(dumpType),
                          pointers != nullptr ? &info : nullptr, nullptr, nullptr);
    return ok ? err::kSuccess : ::GetLastError();
  }

  Error CloseDumpFile(DumpFile file) override {
    return ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(file))) ? err::kSuccess
                                                                                       : ::GetLastError();
  }

  Error ReplaceFile(const std::u16string& from, const std::u16string& to) override {
    return ::MoveFileExW(reinterpret_cast<const wchar_t*>(from.c_str()), reinterpret_cast<const wchar_t*>(to.c_str()),
                         MOVEFILE_REPLACE_EXISTING)
               ? err::kSuccess
               : ::GetLastError();
  }

  Error DeleteFile(const std::u16string& path) override {
    return ::DeleteFileW(reinterpret_cast<const wchar_t*>(path.c_str())) ? err::kSuccess : ::GetLastError();
  }

  [[noreturn]] void Exit(int code) override { std::exit(code); }
};

}  // namespace

template <>
CrashHooks& DefaultPort<CrashHooks>() {
  static Win32CrashHooks instance;
  return instance;
}

}  // namespace platform
