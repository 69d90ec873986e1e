// Process-wide state of the exception translator: its trace category and the
// cached log directory for dumps. Written without a lock: the system installs
// the handlers and handles crashes on one thread.
#pragma once

#include <cstddef>

constexpr std::size_t kTranslatorTraceCategorySize = 256;
constexpr std::size_t kCrashDumpLogDirectorySize = 261;

// Initially "ExceptionTranslator"; a component that installs the handlers may
// copy its own category in (the card library bindings write "WeXo.Cert.Export").
// Every trace line of the translator and the dump history, and the category part
// of dump file names, use it.
extern char16_t TranslatorTraceCategory[kTranslatorTraceCategorySize];

// The log directory of component Z3310804, with its trailing backslash; empty
// until first filled (and again after a failed attempt).
extern char16_t CrashDumpLogDirectory[kCrashDumpLogDirectorySize];

// Fills CrashDumpLogDirectory through the configuration service when it is
// empty (creating the directory). The result is not checked: on failure it stays
// empty and the next call tries again.
void FillCrashDumpLogDirectory();

// Both buffers back to their initial contents.
void ResetExceptionTranslatorStateForTests();
