// Entry and exit lines of a traced function, with its running time.
//
//   MethodTrace trace(8, u"WeXo.Cert.Export", u"ExportCertificatesToStore",
//                     u"CertFunctions\\CertificateExportLib\\CertificateStore", 457, u"");
//
// Does nothing unless the category is traced at least at level 2. When the scope is
// left by an exception, the entry line (if held back) and the exit line with an
// unwinding note are written at level 1, so that errors-only tracing still shows
// which functions an exception passed through.
//
// Function name, source file and extra text must outlive the object (callers pass
// literals); the category is copied at entry, as components overwrite their
// category buffers.
//
// Cost: with tracing switched off the object asks one or two questions and keeps
// nothing; at errors-only levels it keeps the pointers and the clock reading and
// formats the held-back entry line only if an exception unwinds the scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tracing/TraceLibrary.h"

class MethodTrace {
 public:
  MethodTrace(std::uint16_t level, const char16_t* category, const char16_t* functionName,
              const char16_t* sourceFile, std::int32_t line, const char16_t* extraText) {
    if (category == nullptr || *category == u'\0' || functionName == nullptr || sourceFile == nullptr ||
        extraText == nullptr)
      return;
    if (TraceLibrary* library = BoundTraceLibrary()) Begin(*library, level, category, functionName, sourceFile, line, extraText);
  }
  virtual ~MethodTrace() {
    if (active_) End();
  }

  MethodTrace(const MethodTrace&) = delete;
  MethodTrace& operator=(const MethodTrace&) = delete;

 private:
  // Room for every category of this system; a longer one goes to the heap.
  static constexpr std::size_t kInlineCategoryBytes = 64;

  void Begin(TraceLibrary& library, std::uint16_t level, const char16_t* category, const char16_t* functionName,
             const char16_t* sourceFile, std::int32_t line, const char16_t* extraText);
  void End() noexcept;
  const char* Category() const { return longCategory_ ? longCategory_.get() : category_; }

  bool active_ = false;
  bool entryWritten_ = false;
  // The entry line was held back without asking the category at the object's level;
  // unwinding asks then.
  bool entryUndecided_ = false;
  std::uint16_t level_ = 0;
  std::int32_t line_ = 0;
  std::int64_t startTime_ = 0;  // file time of entry; read only when a line may be written
  const char16_t* functionName_ = nullptr;
  const char16_t* sourceFile_ = nullptr;
  const char16_t* extraText_ = nullptr;
  std::unique_ptr<char[]> longCategory_;
  char category_[kInlineCategoryBytes];
};
