// Cost of tracing in the common case that it is switched off, of a method scope at
// the trace library's default levels (errors and warnings: the entry line is held
// back for an exception that never comes), and of a method trace into a library
// that keeps nothing. Targets (host build): a switched-off TraceWrite or MethodTrace
// at most 5 ns, a MethodTrace at the default levels at most 50 ns.
#include <benchmark/benchmark.h>

#include "BenchMachine.h"
#include "ConfigDb.h"
#include "RecordingTraceLibrary.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace {

using testsupport::DroppingTraceLibrary;

// Answers as the trace library does by default: levels 1, 2 and 4 of every category.
class ErrorsOnlyLibrary : public TraceLibrary {
 public:
  bool ShouldTrace(int level) override { return level <= 4; }
  bool ShouldTraceCategory(int level, const char*) override { return level <= 4; }
  void Write(int, const char*, const char*) override {}
};

void ScopeUnderTest() {
  MethodTrace trace(8, u"WeXo.Cert.Export", u"ExportCertificatesToStore",
                    u"CertFunctions\\CertificateExportLib\\CertificateStore", 457, u"");
  benchmark::DoNotOptimize(&trace);
}

void BM_TraceWrite_LevelOff(benchmark::State& state) {
  DroppingTraceLibrary library(false);
  tracebinding::ScopedLibrary bound(library);
  const char* path = "C:\\Program Files\\pkg\\Root";
  for (auto _ : state) TraceWrite(8, u"WeXo.Cert.Export", u"Pfad <%S> ist erreichbar.", path);
}
BENCHMARK(BM_TraceWrite_LevelOff);

void BM_TraceWrite_NoLibrary(benchmark::State& state) {
  const char* path = "C:\\Program Files\\pkg\\Root";
  for (auto _ : state) TraceWrite(8, u"WeXo.Cert.Export", u"Pfad <%S> ist erreichbar.", path);
}
BENCHMARK(BM_TraceWrite_NoLibrary);

void BM_MethodTrace_Off(benchmark::State& state) {
  DroppingTraceLibrary library(false);
  tracebinding::ScopedLibrary bound(library);
  for (auto _ : state) {
    MethodTrace trace(8, u"WeXo.Cert.Export", u"ExportCertificatesToStore",
                      u"CertFunctions\\CertificateExportLib\\CertificateStore", 457, u"");
    benchmark::DoNotOptimize(&trace);
  }
}
BENCHMARK(BM_MethodTrace_Off);

// No trace library at all (the binding found none): the customer's usual case.
void BM_MethodTrace_NoLibrary(benchmark::State& state) {
  benchsupport::BenchMachine m;  // nothing installed on it
  configdb::ResetForTests();
  tracebinding::ResetForTests();
  if (BoundTraceLibrary() != nullptr) state.SkipWithError("a trace library is bound");
  for (auto _ : state) ScopeUnderTest();
  tracebinding::ResetForTests();
  configdb::ResetForTests();
}
BENCHMARK(BM_MethodTrace_NoLibrary);

void BM_MethodTrace_ErrorsOnlyLibrary(benchmark::State& state) {
  ErrorsOnlyLibrary library;
  tracebinding::ScopedLibrary bound(library);
  for (auto _ : state) ScopeUnderTest();
}
BENCHMARK(BM_MethodTrace_ErrorsOnlyLibrary);

#ifdef CERTINST_TRACE_LIBRARY
// The installed trace library without a configuration file: its defaults.
void BM_MethodTrace_DefaultLevelsInstalledLibrary(benchmark::State& state) {
  benchsupport::BenchMachine m;
  const std::string error = m.InstallTraceLibrary(CERTINST_TRACE_LIBRARY, "");
  if (!error.empty()) state.SkipWithError(error.c_str());
  configdb::ResetForTests();
  tracebinding::ResetForTests();
  if (!TraceShouldTraceCategory(2, "WeXo.Cert.Export") || TraceShouldTraceCategory(8, "WeXo.Cert.Export"))
    state.SkipWithError("the trace library is not at its default levels");
  for (auto _ : state) ScopeUnderTest();
  tracebinding::ResetForTests();
  configdb::ResetForTests();
}
BENCHMARK(BM_MethodTrace_DefaultLevelsInstalledLibrary);
#endif

void BM_MethodTrace_OnIntoDroppingLibrary(benchmark::State& state) {
  DroppingTraceLibrary library(true);
  tracebinding::ScopedLibrary bound(library);
  for (auto _ : state) {
    MethodTrace trace(8, u"WeXo.Cert.Export", u"ExportCertificatesToStore",
                      u"CertFunctions\\CertificateExportLib\\CertificateStore", 457, u"");
    benchmark::DoNotOptimize(&trace);
  }
}
BENCHMARK(BM_MethodTrace_OnIntoDroppingLibrary);

void BM_TraceWrite_OnIntoDroppingLibrary(benchmark::State& state) {
  DroppingTraceLibrary library(true);
  tracebinding::ScopedLibrary bound(library);
  const char* path = "C:\\Program Files\\pkg\\Root";
  for (auto _ : state) TraceWrite(8, u"WeXo.Cert.Export", u"Pfad <%S> ist erreichbar.", path);
}
BENCHMARK(BM_TraceWrite_OnIntoDroppingLibrary);

}  // namespace

BENCHMARK_MAIN();
