// Process-wide state of the exception translator, shared by the crash dumps and
// the dump history: the trace category of their lines and the cached log
// directory the dumps go to. Both are written without a lock; the system writes
// them from one thread.
#pragma once

#include <cstddef>

namespace ExceptionTranslator {

// The category of every line of the translator and the dump history, and the
// category part of a dump's file name. Starts as "ExceptionTranslator"; a
// component that installs the handlers may copy its own category into it.
constexpr std::size_t kTranslatorTraceCategorySize = 256;
extern char16_t TranslatorTraceCategory[kTranslatorTraceCategorySize];
// Puts "ExceptionTranslator" back: tests only.
void ResetTranslatorTraceCategoryForTests();

// The log directory of the product (with its trailing backslash), empty until
// first filled.
constexpr std::size_t kCrashDumpLogDirectorySize = 261;
extern char16_t CrashDumpLogDirectory[kCrashDumpLogDirectorySize];
// The cached log directory, filled first when it is empty: CDB_GetLogDir for the
// product with create set. Its result is not checked: on failure the cache stays
// empty (dump names become relative to the current directory) and the next call
// asks again.
const char16_t* GetCrashDumpLogDirectory();
// Empties the cache: tests only.
void ResetCrashDumpLogDirectoryForTests();
// Both back to their initial contents: tests only.
void ResetExceptionTranslatorStateForTests();

}  // namespace ExceptionTranslator
