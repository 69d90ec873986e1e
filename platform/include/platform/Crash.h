// Crash hooks: the structured-exception translator and the C runtime's
// invalid-parameter handlers, and the writing of a dump.
//
// The Windows build has no _set_se_translator (MinGW's runtime lacks it), and a
// catch (...) there does not receive an access violation. The Win32 adapter gives
// the same behaviour with the process's unhandled-exception filter: a fault on a
// thread whose translator is set, with one of the codes below, that no handler
// of the thread wanted, is resumed in a function that calls the translator on the
// faulting thread's own stack as if the faulting instruction had called it. The
// translator then writes its dump and throws; the C++ exception leaves through the
// faulting function (compiled with -fnon-call-exceptions, so its unwind tables
// cover the instruction) into the nearest catch. Exceptions that system code
// raises and handles itself never reach the filter; C++ exceptions, debugger
// output and breakpoints are not among the codes.
//
// The host build does the same on POSIX signals (SIGSEGV, SIGFPE, SIGBUS, SIGILL)
// on an alternate signal stack.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"
#include "platform/Ports.h"

namespace platform {

// EXCEPTION_POINTERS on Windows; the signal's record on the host. Only the
// adapter that made it looks inside.
struct ExceptionPointers;

// The codes a translator is called for.
namespace seh {
constexpr std::uint32_t kAccessViolation = 0xC0000005;        // EXCEPTION_ACCESS_VIOLATION
constexpr std::uint32_t kInPageError = 0xC0000006;            // EXCEPTION_IN_PAGE_ERROR
constexpr std::uint32_t kIllegalInstruction = 0xC000001D;     // EXCEPTION_ILLEGAL_INSTRUCTION
constexpr std::uint32_t kArrayBoundsExceeded = 0xC000008C;    // EXCEPTION_ARRAY_BOUNDS_EXCEEDED
constexpr std::uint32_t kFltDivideByZero = 0xC000008E;        // EXCEPTION_FLT_DIVIDE_BY_ZERO
constexpr std::uint32_t kFltInvalidOperation = 0xC0000090;    // EXCEPTION_FLT_INVALID_OPERATION
constexpr std::uint32_t kIntDivideByZero = 0xC0000094;        // EXCEPTION_INT_DIVIDE_BY_ZERO
constexpr std::uint32_t kIntOverflow = 0xC0000095;            // EXCEPTION_INT_OVERFLOW
constexpr std::uint32_t kPrivilegedInstruction = 0xC0000096;  // EXCEPTION_PRIV_INSTRUCTION
constexpr std::uint32_t kDatatypeMisalignment = 0x80000002;   // EXCEPTION_DATATYPE_MISALIGNMENT
}  // namespace seh

// True for the codes above: faults of the running code, which no part of the
// system raises on purpose.
bool IsTranslatableFault(std::uint32_t code);

// _se_translator_function: called on the faulting thread; it may throw.
using SeTranslatorFunction = void (*)(std::uint32_t code, ExceptionPointers* pointers);
// _invalid_parameter_handler (wide texts; they are absent in release runtimes).
using InvalidParameterFunction = void (*)(const char16_t* expression, const char16_t* function,
                                          const char16_t* file, unsigned line, std::uintptr_t reserved);

enum class DumpWriter : std::uintptr_t { None = 0 };
enum class DumpFile : std::uintptr_t { None = 0 };

namespace dump {
constexpr std::uint32_t kWithDataSegs = 1;  // MiniDumpWithDataSegs
}

class CrashHooks {
 public:
  virtual ~CrashHooks() = default;

  // _set_se_translator: the calling thread's translator; answers the previous one.
  virtual SeTranslatorFunction SetSeTranslator(SeTranslatorFunction translator) = 0;
  // _set_thread_local_invalid_parameter_handler: answers the previous one.
  virtual InvalidParameterFunction SetThreadLocalInvalidParameterHandler(InvalidParameterFunction handler) = 0;
  // _set_invalid_parameter_handler (process-wide): answers the previous one.
  virtual InvalidParameterFunction SetInvalidParameterHandler(InvalidParameterFunction handler) = 0;

  // Exception pointers for a place without an exception: a context record with
  // CONTEXT_CONTROL of the caller's registers, `returnAddress` as instruction
  // pointer, and an exception record of code 0 at that address. Lives until the
  // process ends.
  virtual ExceptionPointers* CaptureExceptionPointers(void* returnAddress) = 0;

  // dbghelp.dll from the system directory (never by search order: a planted copy
  // beside the program must not run) and its MiniDumpWriteDump.
  virtual Error LoadDumpWriter(DumpWriter& writer) = 0;
  virtual void UnloadDumpWriter(DumpWriter writer) = 0;
  // CreateFileW(GENERIC_WRITE, no sharing, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL).
  virtual Error CreateDumpFile(const std::u16string& path, DumpFile& file) = 0;
  // MiniDumpWriteDump of the current process into the file: the dump type, the
  // exception information of thread `threadId` (client pointers false), no user
  // streams, no callback.
  virtual Error WriteDump(DumpWriter writer, DumpFile file, std::uint32_t dumpType, std::uint32_t threadId,
                          ExceptionPointers* pointers) = 0;
  virtual Error CloseDumpFile(DumpFile file) = 0;
  // MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING): one step for a reader.
  virtual Error ReplaceFile(const std::u16string& from, const std::u16string& to) = 0;
  // DeleteFileW.
  virtual Error DeleteFile(const std::u16string& path) = 0;

  // exit(code): the C runtime's normal end, exit handlers included.
  [[noreturn]] virtual void Exit(int code) = 0;
};

template <>
CrashHooks& DefaultPort<CrashHooks>();

}  // namespace platform
