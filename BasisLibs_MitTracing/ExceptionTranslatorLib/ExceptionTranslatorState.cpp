/*
 * Defines the two shared buffers, the trace category and the cached log directory. It also defines
 * the resets that tests use to return both to their initial contents.
 */
#include "ExceptionTranslatorState.h"

#include <algorithm>
#include <iterator>

#include "ConfigDb.h"

namespace ExceptionTranslator {

namespace {
constexpr char16_t kInitialCategory[] = u"ExceptionTranslator";
constexpr char16_t kProductComponentIdW[] = u"Z3310804";
}  // namespace

char16_t TranslatorTraceCategory[kTranslatorTraceCategorySize] = u"ExceptionTranslator";
char16_t CrashDumpLogDirectory[kCrashDumpLogDirectorySize] = u"";

void ResetTranslatorTraceCategoryForTests() {
  std::fill(std::begin(TranslatorTraceCategory), std::end(TranslatorTraceCategory), u'\0');
  // The whole buffer is zeroed first, so no characters of a longer category remain after the
  // copied name and its terminator.
  std::copy(std::begin(kInitialCategory), std::end(kInitialCategory), TranslatorTraceCategory);
}

const char16_t* GetCrashDumpLogDirectory() {
  // An empty first character means the cache is not yet filled; a directory that stays empty makes
  // every later call ask CDB_GetLogDir again.
  if (CrashDumpLogDirectory[0] == u'\0') {
    CDB_GetLogDir(kProductComponentIdW, CrashDumpLogDirectory, kCrashDumpLogDirectorySize, 1);
  }
  return CrashDumpLogDirectory;
}

void ResetCrashDumpLogDirectoryForTests() {
  std::fill(std::begin(CrashDumpLogDirectory), std::end(CrashDumpLogDirectory), u'\0');
}

void ResetExceptionTranslatorStateForTests() {
  ResetTranslatorTraceCategoryForTests();
  ResetCrashDumpLogDirectoryForTests();
}

}  // namespace ExceptionTranslator
