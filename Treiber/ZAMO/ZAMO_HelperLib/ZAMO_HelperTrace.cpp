/*
 * Holds the helper's trace category, starting as "ZAMO.Help.Lib", and restores that text on
 * request.
 */
#include "ZAMO_HelperTrace.h"

#include <algorithm>
#include <iterator>

namespace ZAMO_Helper {

namespace {
constexpr char16_t kInitialCategory[] = u"ZAMO.Help.Lib";
}  // namespace

char16_t HelperTraceCategory[kHelperTraceCategoryChars] = u"ZAMO.Help.Lib";

void ResetHelperTraceCategoryForTests() {
  // Zeroing all 64 chars before the copy leaves the whole buffer exactly as at start-up, its tail
  // included.
  std::fill(std::begin(HelperTraceCategory), std::end(HelperTraceCategory), u'\0');
  std::copy(std::begin(kInitialCategory), std::end(kInitialCategory), HelperTraceCategory);
}

}  // namespace ZAMO_Helper
