#include "ExceptionTranslatorState.h"

#include <cstring>

#include "ConfigDb.h"

namespace {
constexpr char16_t kInitialCategory[] = u"ExceptionTranslator";
constexpr char16_t kProductComponent[] = u"Z3310804";
}  // namespace

char16_t TranslatorTraceCategory[kTranslatorTraceCategorySize] = u"ExceptionTranslator";
char16_t CrashDumpLogDirectory[kCrashDumpLogDirectorySize] = u"";

void FillCrashDumpLogDirectory() {
  if (CrashDumpLogDirectory[0] != u'\0') return;
  CDB_GetLogDir(kProductComponent, CrashDumpLogDirectory, kCrashDumpLogDirectorySize, 1);
}

void ResetExceptionTranslatorStateForTests() {
  std::memset(TranslatorTraceCategory, 0, sizeof TranslatorTraceCategory);
  std::memcpy(TranslatorTraceCategory, kInitialCategory, sizeof kInitialCategory);
  std::memset(CrashDumpLogDirectory, 0, sizeof CrashDumpLogDirectory);
}
