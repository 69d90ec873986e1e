// Exception translation and crash dumps.
//
// On a structured exception or a C runtime invalid-parameter error on a thread
// where the handlers are installed, the dump history is tidied, a minidump is
// written into the product's log directory, and, only in the product's host
// process and when the machine's options ask for it, the user is told and the
// host process is started anew before this one ends with exit code -1. After its
// dump the translator throws std::runtime_error("SEH-Exception aufgetreten:
// ErrorCode = <code in hex>"), which every handler of the system that can meet
// it receives in its catch-all; the invalid-parameter handler returns, and the
// runtime function that met the error fails as usual.
//
// How the structured exception reaches the translator on each platform is the
// business of the crash port (platform/Crash.h).
#pragma once

#include <cstdint>

#include "ExceptionTranslatorState.h"
#include "platform/Crash.h"

namespace ExceptionTranslator {

// The dump file name for now (see the format below) into a buffer of 261 wide
// characters: <log directory><category>__<program base name><extension>__V<file
// version>_AppCrashDump_<dd.mm.yyyy.hh.mm.ss>.dmp.txt. A name that would not fit
// 260 characters leaves the buffer empty (no dump is then written) and says so in
// one line at level 2.
void GetMiniDumpFilename(char16_t* pszFileName);

// Writes the minidump of this process for the exception into `pszFileName`:
// first under a temporary name in the same directory, then renamed over the final
// name, so that nobody (the dump history included) sees a half-written dump.
// Nothing happens for an empty name; any failure ends it without a dump.
void CreateMiniDump(platform::ExceptionPointers* pExceptionPointers, const char16_t* pszFileName);

}  // namespace ExceptionTranslator

// The structured-exception translator (see above).
void TranslateSEHExceptionToStdException(std::uint32_t code, platform::ExceptionPointers* pExceptionPointers);

// The invalid-parameter handler: ignores its arguments, captures the place of its
// call as exception pointers (kept until the process ends) and handles it as a
// crash; returns.
void InvalidParameterHandler(const char16_t* expression, const char16_t* function, const char16_t* file,
                             unsigned line, std::uintptr_t reserved);

// 0: "ShowCrashMessage", 1: "ShouldRestartZaViZuvi" of the options key; true only
// in the host process zavizuvi.exe and for a REG_DWORD whose lower 16 bits are not
// all zero. Any other `which` answers false.
bool IsCrashOptionSet(int which);

// The crash message of the host process (MessageBoxW, OK, error icon).
void ShowCrashMessageBox();

// Starts the program file anew (waiting at most 20 seconds until it is ready);
// the caller then ends this process.
void RestartHostProcess();

// The translator for the calling thread while the scope lives. Afterwards the
// previous translator is put back only when there was one and it was not this
// library's: after a scope opened on a thread without a translator, or on one
// with ours, ours stays installed.
class SeTranslatorScope {
 public:
  SeTranslatorScope();
  ~SeTranslatorScope();
  SeTranslatorScope(const SeTranslatorScope&) = delete;
  SeTranslatorScope& operator=(const SeTranslatorScope&) = delete;

 private:
  platform::SeTranslatorFunction previous_;
};

// The same for the calling thread's invalid-parameter handler.
class InvalidParameterHandlerScope {
 public:
  InvalidParameterHandlerScope();
  ~InvalidParameterHandlerScope();
  InvalidParameterHandlerScope(const InvalidParameterHandlerScope&) = delete;
  InvalidParameterHandlerScope& operator=(const InvalidParameterHandlerScope&) = delete;

 private:
  platform::InvalidParameterFunction previous_;
};

// Installing for good, without a scope: the translator for the calling thread,
// the invalid-parameter handler for the calling thread or for the whole process.
void InstallSeTranslatorForThread();
void InstallInvalidParameterHandlerForThread();
void InstallInvalidParameterHandlerForProcess();
// The thread-local invalid-parameter handler, then the translator, for the
// calling thread; both stay installed.
void InstallHandlersForThread();
