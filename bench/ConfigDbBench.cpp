// Cost of a directory query of the configuration service on the simulated machine
// (every switch off, nothing registered: the whole fallback chain runs against the
// file system), and of one enabled trace line through the trace library binding
// into the installed library's log file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "BenchMachine.h"
#include "ConfigDb.h"
#include "platform/host/HostRegistry.h"
#include "tracing/Trace.h"
#include "tracing/TraceLibrary.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::BenchMachine;

void BM_CDB_GetLogDir_Product(benchmark::State& state) {
  BenchMachine m;
  configdb::ResetForTests();
  CDB_GetLogDir(std::string(kProductComponentId), true);  // start-up and directory creation once
  for (auto _ : state) benchmark::DoNotOptimize(CDB_GetLogDir(std::string(kProductComponentId), true));
  configdb::ResetForTests();
}
BENCHMARK(BM_CDB_GetLogDir_Product);

#ifdef CERTINST_TRACE_LIBRARY
// The installed library, registered as the product's program directory, with every
// level switched on for the category.
void BM_TraceWrite_IntoInstalledLibrary(benchmark::State& state) {
  BenchMachine m;
  const fs::path prog = m.machine.DriveC() / "TOVAK";
  const std::string error = m.InstallTraceLibrary(CERTINST_TRACE_LIBRARY, "[Trace]\nLevel=16\nFile=bench.log\n");
  if (!error.empty()) state.SkipWithError(error.c_str());
  configdb::ResetForTests();
  tracebinding::ResetForTests();
  if (!TraceShouldTrace(8)) state.SkipWithError("the trace library was not bound");
  const char* path = "C:\\Program Files\\pkg\\Root";
  for (auto _ : state) TraceWrite(8, u"WeXo.Cert.Export", u"Pfad <%S> ist erreichbar.", path);
  state.counters["log_bytes"] = static_cast<double>(fs::file_size(prog / "bench.log"));
  tracebinding::ResetForTests();
  configdb::ResetForTests();
}
BENCHMARK(BM_TraceWrite_IntoInstalledLibrary);
#endif

}  // namespace
