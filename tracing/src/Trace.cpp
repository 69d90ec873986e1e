/*
 * Routes trace requests to the bound trace library, which decides by level and category whether a
 * line is written. Each write first asks the library whether its level is traced. It then converts
 * wide category and text to narrow strings in stack buffers capped at kTraceCategoryMaxBytes and
 * kTraceTextMaxBytes and passes them to HandOver. Formatted writes measure the text first, format
 * it into a stack or heap buffer, and swallow any exception.
 */
#include "tracing/Trace.h"

#include <memory>
#include <new>
#include <string_view>

#include "text/Text.h"

namespace {

// Formatted texts of up to 4095 characters plus the terminator fit on the stack; longer ones go to
// the heap.
constexpr std::size_t kFormatBufferChars = 4096;

std::u16string_view View(const char16_t* s) { return {s, text::WideLength(s)}; }

// The last step of every write, after the level test: one library call, unless the
// category came out empty.
void HandOver(int level, const char* category, const char* text) {
  if (*category == '\0') return;
  if (TraceLibrary* lib = BoundTraceLibrary()) lib->Write(level, category, text);
}

}  // namespace

bool TraceShouldTrace(int level) {
  TraceLibrary* lib = BoundTraceLibrary();
  // Without a bound library nothing is traced at any level.
  return lib != nullptr && lib->ShouldTrace(level);
}

bool TraceShouldTraceCategory(int level, const char* category) {
  if (category == nullptr || *category == '\0') return false;
  TraceLibrary* lib = BoundTraceLibrary();
  return lib != nullptr && lib->ShouldTraceCategory(level, category);
}

bool TraceShouldTraceCategory(int level, const char16_t* category) {
  if (category == nullptr || *category == u'\0') return false;
  char narrow[kTraceTextMaxBytes + 1];
  // A conversion that yields no characters counts as a category that is not traced.
  if (text::CrtWideToNarrowBuffer(View(category), narrow, sizeof narrow) == 0) return false;
  return TraceShouldTraceCategory(level, narrow);
}

void TraceWriteNarrow(int level, const char* category, const char* text) {
  // An empty narrow category passes this test and is dropped later in HandOver.
  if (!TraceShouldTrace(level) || category == nullptr || text == nullptr) return;
  HandOver(level, category, text);
}

void TraceWriteText(int level, const char16_t* category, const char16_t* text) {
  if (!TraceShouldTrace(level) || category == nullptr || *category == u'\0' || text == nullptr) return;
  char narrowCategory[kTraceCategoryMaxBytes + 2];
  char narrowText[kTraceTextMaxBytes + 2];
  text::CrtWideToNarrowBuffer(View(category), narrowCategory, kTraceCategoryMaxBytes + 1);
  text::CrtWideToNarrowBuffer(View(text), narrowText, kTraceTextMaxBytes + 1);
  HandOver(level, narrowCategory, narrowText);
}

void TraceWriteFormatted(int level, const char16_t* category, const char16_t* format, const text::FmtArg* args,
                         std::size_t nargs) {
  try {
    char16_t fixed[kFormatBufferChars];
    std::unique_ptr<char16_t[]> heap;
    std::u16string_view formatted;
    // This first pass, with no buffer, only measures the text, and a negative count leaves it
    // empty. For example, a count of 5000 is at least 4096, so 5001 characters are taken from the
    // heap.
    const int count = text::FormatWideV(nullptr, 0, format, args, nargs);
    if (count >= 0) {
      char16_t* buffer = fixed;
      if (static_cast<std::size_t>(count) >= kFormatBufferChars) {
        heap.reset(new char16_t[static_cast<std::size_t>(count) + 1]);
        buffer = heap.get();
      }
      const int written = text::FormatWideV(buffer, static_cast<std::size_t>(count) + 1, format, args, nargs);
      // If the second pass writes a different count, formatted stays empty.
      if (written == count) formatted = std::u16string_view(buffer, static_cast<std::size_t>(count));
    }
    // A text that cannot be formatted is written empty.
    char narrowCategory[kTraceCategoryMaxBytes + 2];
    char narrowText[kTraceTextMaxBytes + 2];
    text::CrtWideToNarrowBuffer(formatted, narrowText, kTraceTextMaxBytes + 1);
    text::CrtWideToNarrowBuffer(View(category), narrowCategory, kTraceCategoryMaxBytes + 1);
    HandOver(level, narrowCategory, narrowText);
  } catch (...) {
    // Tracing must never change the traced program's path.
  }
}
