// Cost of tracing in the common case that it is switched off, and of a method trace
// into a library that keeps nothing. Targets (host build): a switched-off TraceWrite
// under 5 ns, a switched-off MethodTrace under 100 ns.
#include <benchmark/benchmark.h>

#include "RecordingTraceLibrary.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace {

using testsupport::DroppingTraceLibrary;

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
