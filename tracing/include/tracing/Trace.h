// The trace writer: level, category and text in, one call of the trace library out.
// Each function returns at once when tracing is off; nothing here writes anywhere
// by itself.
#pragma once

#include <cstddef>

#include "text/Format.h"
#include "tracing/TraceLibrary.h"

// Trace levels: smaller numbers mark the more important lines.
enum TraceLevel : int {
  TRACE_EXCEPTION = 1,
  TRACE_ERROR = 2,
  TRACE_WARNING = 4,
  TRACE_INFO = 8,
  TRACE_DETAIL = 16,
};

// Limits of the narrow texts handed to the library (bytes, without the zero).
constexpr std::size_t kTraceCategoryMaxBytes = 127;
constexpr std::size_t kTraceTextMaxBytes = 4095;

bool TraceShouldTrace(int level);
bool TraceShouldTraceCategory(int level, const char* category);
bool TraceShouldTraceCategory(int level, const char16_t* category);

void TraceWriteText(int level, const char16_t* category, const char16_t* text);
void TraceWriteNarrow(int level, const char* category, const char* text);

// Formats and writes; the arguments are only looked at after the level test.
void TraceWriteFormatted(int level, const char16_t* category, const char16_t* format, const text::FmtArg* args,
                         std::size_t nargs);

// Wide printf format with Windows conventions ("%s" wide, "%S" narrow).
template <class... A>
inline void TraceWrite(int level, const char16_t* category, const char16_t* format, const A&... args) {
  if (category == nullptr || *category == u'\0' || format == nullptr || !TraceShouldTrace(level)) return;
  const text::FmtArg packed[] = {text::FmtArg(args)..., text::FmtArg(0)};
  TraceWriteFormatted(level, category, format, packed, sizeof...(A));
}
