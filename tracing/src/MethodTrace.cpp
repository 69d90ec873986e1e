#include "tracing/MethodTrace.h"

#include <exception>

#include "platform/System.h"
#include "text/Format.h"
#include "text/Text.h"
#include "tracing/Trace.h"

namespace {

std::int64_t NowSince1970() {
  return platform::Port<platform::SystemInfo>().PreciseFileTime() - platform::kFileTimeUnixEpoch;
}

std::string Narrow(const char16_t* s) {
  return text::CrtToNarrow(std::u16string_view(s, text::WideLength(s)), kTraceTextMaxBytes);
}

constexpr const char* kUnwindingNote = "Fehlerinfo: StackUnwinding ~MethodTrace: Es ist eine Exception aufgetreten";

}  // namespace

MethodTrace::MethodTrace(std::uint16_t level, const char16_t* category, const char16_t* functionName,
                         const char16_t* sourceFile, std::int32_t line, const char16_t* extraText)
    : startTime_(NowSince1970()) {
  if (category == nullptr || *category == u'\0' || functionName == nullptr || sourceFile == nullptr ||
      extraText == nullptr)
    return;
  const int gateLevel = level < 2 ? level : 2;
  if (!TraceShouldTraceCategory(gateLevel, category)) return;

  active_ = true;
  level_ = level;
  category_ = Narrow(category);
  functionName_ = Narrow(functionName);
  const std::string file = Narrow(sourceFile);
  const std::string extra = Narrow(extraText);

  if (TraceShouldTraceCategory(level_, category_.c_str())) {
    std::string entry = "---> Beginn: " + functionName_;
    if (line > 0) entry += text::NFormat(" (%d)", line);
    if (!extra.empty()) entry += " '" + extra + "'";
    entry += " " + file;
    TraceWriteNarrow(level_, category_.c_str(), entry.c_str());
    entryWritten_ = true;
  } else {
    // Kept for the case that an exception leaves the scope: then the entry shows up
    // at level 1 with the time the function was entered.
    const platform::LocalTime t = platform::Port<platform::SystemInfo>().GetLocalTime();
    pendingEntryLine_ = text::NFormat("---> Beginn (%02d:%02d:%02d.%03d): ", t.hour, t.minute, t.second,
                                      t.milliseconds) +
                        functionName_;
    pendingEntryLine_ += line > 0 ? text::NFormat(" (%d) '", line) : std::string(" '");
    pendingEntryLine_ += extra + "' " + file;
  }
}

MethodTrace::~MethodTrace() {
  try {
    if (!active_) return;
    if (std::uncaught_exceptions() != 0) {
      level_ = 1;
      if (!entryWritten_ && TraceShouldTraceCategory(1, category_.c_str())) {
        TraceWriteNarrow(1, category_.c_str(), pendingEntryLine_.c_str());
        entryWritten_ = true;
        pendingEntryLine_.clear();
      }
      returnText_ = kUnwindingNote;
    }
    if (TraceShouldTraceCategory(level_, category_.c_str())) {
      const long long elapsedMs = (NowSince1970() - startTime_) / 10000;
      std::string exitLine = "<--- Ende: " + functionName_ + text::NFormat(" (%lld msec)", elapsedMs);
      if (!returnText_.empty()) exitLine += "\t Returnwert: " + returnText_;
      TraceWriteNarrow(level_, category_.c_str(), exitLine.c_str());
    }
  } catch (...) {
    // A destructor running during unwinding must not throw.
  }
}
