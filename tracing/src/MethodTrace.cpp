#include "tracing/MethodTrace.h"

#include <exception>
#include <string>

#include "platform/System.h"
#include "text/Format.h"
#include "text/Text.h"
#include "tracing/Trace.h"

namespace {

std::int64_t Now() { return platform::Port<platform::SystemInfo>().PreciseFileTime(); }

std::string Narrow(const char16_t* s) {
  return text::CrtToNarrow(std::u16string_view(s, text::WideLength(s)), kTraceTextMaxBytes);
}

constexpr const char* kUnwindingNote = "Fehlerinfo: StackUnwinding ~MethodTrace: Es ist eine Exception aufgetreten";

}  // namespace

void MethodTrace::Begin(TraceLibrary& library, std::uint16_t level, const char16_t* category,
                        const char16_t* functionName, const char16_t* sourceFile, std::int32_t line,
                        const char16_t* extraText) {
  // Every line of this object goes through TraceWriteNarrow, which drops a line whose
  // level is not traced at all; lines are written at the object's level or at 1.
  if (!library.ShouldTrace(1) && !library.ShouldTrace(level)) return;

  // The category in the C locale's narrow form: a character above U+00FF has no byte,
  // and then the whole text is empty and nothing is traced.
  std::size_t i = 0;
  for (; category[i] != u'\0' && i < kInlineCategoryBytes - 1; ++i) {
    if (category[i] > 0xFF) return;
    category_[i] = static_cast<char>(static_cast<unsigned char>(category[i]));
  }
  category_[i] = '\0';
  if (category[i] != u'\0') {
    const std::size_t length = text::WideLength(category);
    for (std::size_t k = i; k < length; ++k)
      if (category[k] > 0xFF) return;
    const std::size_t n = length < kTraceTextMaxBytes ? length : kTraceTextMaxBytes;
    longCategory_.reset(new char[n + 1]);
    for (std::size_t k = 0; k < n; ++k) longCategory_[k] = static_cast<char>(static_cast<unsigned char>(category[k]));
    longCategory_[n] = '\0';
  }

  const int gateLevel = level < 2 ? level : 2;
  if (!library.ShouldTraceCategory(gateLevel, Category())) return;

  active_ = true;
  level_ = level;
  line_ = line;
  functionName_ = functionName;
  sourceFile_ = sourceFile;
  extraText_ = extraText;
  startTime_ = Now();

  if (!library.ShouldTrace(level_)) {
    // The entry line could not be written now; whether it is held back for an
    // exception is the category's answer at this level, asked only if one comes.
    entryUndecided_ = true;
    return;
  }
  if (!library.ShouldTraceCategory(level_, Category())) return;  // held back
  std::string entry = "---> Beginn: " + Narrow(functionName_);
  if (line_ > 0) entry += text::NFormat(" (%d)", line_);
  const std::string extra = Narrow(extraText_);
  if (!extra.empty()) entry += " '" + extra + "'";
  entry += " " + Narrow(sourceFile_);
  TraceWriteNarrow(level_, Category(), entry.c_str());
  entryWritten_ = true;
}

void MethodTrace::End() noexcept {
  try {
    int level = level_;
    const char* returnText = nullptr;
    if (std::uncaught_exceptions() != 0) {
      level = 1;
      const bool heldBack = !entryWritten_ && !(entryUndecided_ && TraceShouldTraceCategory(level_, Category()));
      if (heldBack && TraceShouldTraceCategory(1, Category())) {
        // The line as it would have been kept at entry, with the local time of entry.
        const platform::LocalTime t = platform::Port<platform::SystemInfo>().LocalTimeOf(startTime_);
        std::string entry = text::NFormat("---> Beginn (%02d:%02d:%02d.%03d): ", t.hour, t.minute, t.second,
                                          t.milliseconds) +
                            Narrow(functionName_);
        entry += line_ > 0 ? text::NFormat(" (%d) '", line_) : std::string(" '");
        entry += Narrow(extraText_) + "' " + Narrow(sourceFile_);
        TraceWriteNarrow(1, Category(), entry.c_str());
        entryWritten_ = true;
      }
      returnText = kUnwindingNote;
    }
    // A level not traced at all would be dropped by the writer anyway.
    if (TraceShouldTrace(level) && TraceShouldTraceCategory(level, Category())) {
      const long long elapsedMs = (Now() - startTime_) / 10000;
      std::string exitLine = "<--- Ende: " + Narrow(functionName_) + text::NFormat(" (%lld msec)", elapsedMs);
      if (returnText != nullptr) exitLine += std::string("\t Returnwert: ") + returnText;
      TraceWriteNarrow(level, Category(), exitLine.c_str());
    }
  } catch (...) {
    // A destructor running during unwinding must not throw.
  }
}
