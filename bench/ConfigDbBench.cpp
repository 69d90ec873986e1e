// Cost of a directory query of the configuration service on the simulated machine
// (every switch off, nothing registered: the whole fallback chain runs against the
// file system), and of one enabled trace line through the trace library binding
// into the installed library's log file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ConfigDb.h"
#include "platform/host/HostFileSystem.h"
#include "platform/host/HostModules.h"
#include "platform/host/HostNamedMutexes.h"
#include "platform/host/HostRegistry.h"
#include "platform/host/HostShellFolders.h"
#include "platform/host/HostSystemFacts.h"
#include "platform/host/HostSystemInfo.h"
#include "platform/host/Machine.h"
#include "tracing/Trace.h"
#include "tracing/TraceLibrary.h"

namespace {

namespace fs = std::filesystem;

// A fresh simulated machine with the host adapters installed for its lifetime.
struct BenchMachine {
  BenchMachine()
      : root(fs::temp_directory_path() / ("cdb-bench-" + std::to_string(std::random_device()()))),
        machine((fs::create_directories(root), root)),
        files(machine),
        registry(machine),
        shell(machine),
        facts(machine, platform::OsVersion{10, 0, 19045, 2, 0, 1}),
        mutexes(machine),
        modules(machine),
        system(0x0409) {
    machine.Prepare();
  }
  ~BenchMachine() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  platform::host::Machine machine;
  platform::host::HostFileSystem files;
  platform::host::HostRegistry registry;
  platform::host::HostShellFolders shell;
  platform::host::HostSystemFacts facts;
  platform::host::HostNamedMutexes mutexes;
  platform::host::HostModules modules;
  platform::host::HostSystemInfo system;
  platform::ScopedPort<platform::FileSystem> s1{files};
  platform::ScopedPort<platform::Registry> s2{registry};
  platform::ScopedPort<platform::ShellFolders> s3{shell};
  platform::ScopedPort<platform::SystemFacts> s4{facts};
  platform::ScopedPort<platform::NamedMutexes> s5{mutexes};
  platform::ScopedPort<platform::Modules> s6{modules};
  platform::ScopedPort<platform::SystemInfo> s7{system};
};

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
  fs::create_directories(prog);
  fs::copy_file(CERTINST_TRACE_LIBRARY, prog / "TkUmTraceSystem001.dll", fs::copy_options::overwrite_existing);
  std::ofstream(prog / "TkUmTraceSystem001.ini") << "[Trace]\nLevel=16\nFile=bench.log\n";
  const fs::path reg = m.root / "settings.reg";
  std::ofstream(reg) << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TOVAK WeXo Compact]\n"
                        "\"ProgKey\"=\"C:\\\\TOVAK\"\n";
  std::string error;
  if (!platform::host::ImportRegFile(m.machine, reg, true, error)) state.SkipWithError(error.c_str());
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
