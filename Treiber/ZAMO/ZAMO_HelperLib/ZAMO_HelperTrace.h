// The trace category of every line the card environment helper writes.
#pragma once

#include <cstddef>

namespace ZAMO_Helper {

constexpr std::size_t kHelperTraceCategoryChars = 64;

// "ZAMO.Help.Lib" until the helper is initialised, which switches it to the
// certificate library's category so that the helper's lines appear beside the
// caller's. Written without a lock: the helper runs on one thread.
extern char16_t HelperTraceCategory[kHelperTraceCategoryChars];

// Puts the initial category back: tests only.
void ResetHelperTraceCategoryForTests();

}  // namespace ZAMO_Helper
