// Entry and exit lines of a traced function, with its running time.
//
//   MethodTrace trace(8, u"WeXo.Cert.Export", u"ExportCertificatesToStore",
//                     u"CertFunctions\\CertificateExportLib\\CertificateStore", 457, u"");
//
// Does nothing unless the category is traced at least at level 2. When the scope is
// left by an exception, the entry line (if held back) and the exit line with an
// unwinding note are written at level 1, so that errors-only tracing still shows
// which functions an exception passed through.
#pragma once

#include <cstdint>
#include <string>

class MethodTrace {
 public:
  MethodTrace(std::uint16_t level, const char16_t* category, const char16_t* functionName,
              const char16_t* sourceFile, std::int32_t line, const char16_t* extraText);
  virtual ~MethodTrace();

  MethodTrace(const MethodTrace&) = delete;
  MethodTrace& operator=(const MethodTrace&) = delete;

 private:
  bool active_ = false;
  bool entryWritten_ = false;
  std::uint16_t level_ = 0;
  std::int64_t startTime_ = 0;  // 100-ns ticks since 1970-01-01 UTC
  std::string category_;
  std::string functionName_;
  std::string returnText_;
  std::string pendingEntryLine_;
};
