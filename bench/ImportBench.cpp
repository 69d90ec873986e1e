// The store writer's import of a folder of N distinct certificates against the bare
// sequence of port calls it makes per certificate (create context, open store,
// friendly name, add, close, free), on one simulated machine, elevated: machine
// Root store, replacing, so every round does the same work on both sides. Ours runs
// with tracing off (no trace library installed) and with the installed library at
// level 16 writing its log file.
//
//   import_bench [--certs=<folder with 10/ 100/ 1000/>] [--machine-in=<folder>] [--card-component]
//                [google benchmark options]
//
// Without the card base component on the machine the store writer looks for its
// libraries again for every certificate (it picks up a component installed
// meanwhile); --card-component installs them in the program directory, so they
// are loaded once, as on a machine where the component is installed.
//
// The machine lives in the system's temporary folder unless --machine-in names
// another (a RAM disk such as /dev/shm takes the disk's latency out of the host
// store's writes, which fsync every file, and so shows the CPU cost of each side).
//
// Each benchmark reports the time of one round; per certificate is that / N
// (scripts/bench.sh prints the table).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "CertificateStore.h"
#include "ConfigDb.h"
#include "platform/CertStores.h"
#include "platform/host/Machine.h"
#include "platform/host/HostRegistry.h"
#include "tracing/Trace.h"
#include "tracing/TraceLibrary.h"

namespace {

namespace fs = std::filesystem;
namespace err = platform::err;

constexpr int kCounts[] = {10, 100, 1000};

struct Folder {
  int count = 0;
  std::string windowsPath;                     // C:\bench\<count>
  std::vector<std::vector<std::uint8_t>> ders;  // the same certificates, read once
};

fs::path g_root;
std::vector<Folder> g_folders;

const Folder& FolderOf(int count) {
  for (const Folder& f : g_folders)
    if (f.count == count) return f;
  std::abort();
}

fs::path ProgramDir() { return platform::host::Machine::Current().DriveC() / "TOVAK"; }

// Off: no trace library where the binding looks. Level 16: the installed library,
// every line of every category into its log file beside it.
bool UseTracing(bool traced, benchmark::State& state) {
  std::error_code ec;
  fs::remove(ProgramDir() / "TkUmTraceSystem001.dll", ec);
  if (traced) {
#ifdef CERTINST_TRACE_LIBRARY
    fs::copy_file(CERTINST_TRACE_LIBRARY, ProgramDir() / "TkUmTraceSystem001.dll",
                  fs::copy_options::overwrite_existing);
#endif
  }
  configdb::ResetForTests();
  tracebinding::ResetForTests();
  if (TraceShouldTrace(16) != traced) {
    state.SkipWithError(traced ? "the trace library was not bound" : "a trace library is bound");
    return false;
  }
  return true;
}

std::size_t StoredCertificates() {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(platform::host::Machine::Current().CertStoresRoot() / "LocalMachine" / "Root", ec),
       end;
       !ec && it != end; it.increment(ec))
    n += it->path().extension() == ".der";
  return n;
}

void BM_Bare(benchmark::State& state) {
  const Folder& folder = FolderOf(static_cast<int>(state.range(0)));
  if (!UseTracing(false, state)) return;
  auto& certs = platform::Port<platform::CertStores>();
  static const char16_t kFriendlyName[] = u"TOVAK eG";
  for (auto _ : state) {
    for (const auto& der : folder.ders) {
      platform::CertContext context = platform::CertContext::None;
      platform::CertStore store = platform::CertStore::None;
      platform::Error e = certs.CreateCertificateContext(platform::cert::kX509AsnEncoding, der.data(), der.size(),
                                                         context);
      if (e == err::kSuccess) e = certs.OpenSystemStore(platform::cert::kSystemStoreLocalMachine, u"Root", store);
      if (e == err::kSuccess)
        e = certs.SetBlobProperty(context, platform::cert::kFriendlyNamePropId, 0, kFriendlyName,
                                  sizeof kFriendlyName);
      if (e == err::kSuccess)
        e = certs.AddCertificateContextToStore(store, context, platform::cert::kAddReplaceExisting);
      certs.CloseStore(store, 0);
      certs.FreeCertificateContext(context);
      if (e != err::kSuccess) {
        state.SkipWithError("a port call failed");
        return;
      }
    }
  }
  state.counters["certificates"] = static_cast<double>(folder.count);
}

void Ours(benchmark::State& state, bool traced) {
  const Folder& folder = FolderOf(static_cast<int>(state.range(0)));
  if (!UseTracing(traced, state)) return;
  // The library keeps its log open across bindings: measured by growth.
  std::error_code ec;
  const auto logBefore = fs::file_size(ProgramDir() / "bench.log", ec);
  const double logStart = ec ? 0.0 : static_cast<double>(logBefore);
  for (auto _ : state) {
    if (ExportCertificatesToStore(folder.windowsPath.c_str(), kCertTypeRoot, true, true) != err::kSuccess) {
      state.SkipWithError("the import failed");
      return;
    }
  }
  state.counters["certificates"] = static_cast<double>(folder.count);
  if (StoredCertificates() < static_cast<std::size_t>(folder.count)) state.SkipWithError("certificates are missing");
  if (traced) {
    const auto logAfter = fs::file_size(ProgramDir() / "bench.log", ec);
    state.counters["log_bytes_per_round"] =
        ec ? 0.0 : (static_cast<double>(logAfter) - logStart) / static_cast<double>(state.iterations());
  }
}

void BM_Ours(benchmark::State& state) { Ours(state, false); }
void BM_OursTraced16(benchmark::State& state) { Ours(state, true); }

// A fresh simulated machine (elevated, English), the product's program directory
// registered, and the certificate folders copied onto its drive C.
bool PrepareMachine(const fs::path& certs, fs::path base) {
  std::error_code ec;
  if (base.empty()) base = fs::temp_directory_path();
  g_root = base / ("import-bench-" + std::to_string(std::random_device()()));
  fs::create_directories(g_root);
  ::setenv("SIMWIN_MACHINE", g_root.c_str(), 1);
  ::setenv("SIMWIN_ELEVATED", "1", 1);
  ::setenv("SIMWIN_LANGID", "0x0409", 1);
  auto& machine = platform::host::Machine::Current();
  if (!machine.usable()) return false;
  fs::create_directories(ProgramDir());
  std::ofstream(ProgramDir() / "TkUmTraceSystem001.ini") << "[Trace]\nLevel=16\nFile=bench.log\n";
  const fs::path reg = g_root / "settings.reg";
  std::ofstream(reg) << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TOVAK WeXo Compact]\n"
                        "\"ProgKey\"=\"C:\\\\TOVAK\"\n";
  std::string error;
  if (!platform::host::ImportRegFile(machine, reg, true, error)) {
    std::cerr << "import_bench: " << error << "\n";
    return false;
  }
  for (int count : kCounts) {
    Folder f;
    f.count = count;
    f.windowsPath = "C:\\bench\\" + std::to_string(count);
    const fs::path from = certs / std::to_string(count);
    const fs::path to = machine.DriveC() / "bench" / std::to_string(count);
    fs::create_directories(to);
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      fs::copy_file(it->path(), to / it->path().filename(), fs::copy_options::overwrite_existing);
      std::ifstream in(it->path(), std::ios::binary);
      f.ders.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (static_cast<int>(f.ders.size()) != count) {
      std::cerr << "import_bench: " << from << " holds " << f.ders.size() << " certificates, not " << count << "\n";
      return false;
    }
    g_folders.push_back(std::move(f));
  }
  return true;
}

}  // namespace

// The card base component's libraries beside the product's, in its registered
// program directory.
static bool InstallCardComponent() {
#if defined(CERTINST_CARD_BASE_LIBRARY) && defined(CERTINST_CARD_ASN1_LIBRARY)
  std::error_code ec;
  fs::copy_file(CERTINST_CARD_BASE_LIBRARY, ProgramDir() / "TRUVKAbase002.dll", fs::copy_options::overwrite_existing,
                ec);
  if (!ec)
    fs::copy_file(CERTINST_CARD_ASN1_LIBRARY, ProgramDir() / "TRUVKAAsn1N003.dll",
                  fs::copy_options::overwrite_existing, ec);
  if (!ec) return true;
  std::cerr << "import_bench: " << ec.message() << "\n";
#else
  std::cerr << "import_bench: built without the card base component's libraries\n";
#endif
  return false;
}

int main(int argc, char** argv) {
  fs::path certs, machineBase;
  bool cardComponent = false;
#ifdef CERTINST_BENCH_CERTS
  certs = CERTINST_BENCH_CERTS;
#endif
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--certs=", 0) == 0)
      certs = a.substr(8);
    else if (a.rfind("--machine-in=", 0) == 0)
      machineBase = a.substr(13);
    else if (a == "--card-component")
      cardComponent = true;
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (!PrepareMachine(certs, machineBase)) return 1;
  if (cardComponent && !InstallCardComponent()) return 1;
  for (int n : kCounts) {
    benchmark::RegisterBenchmark("BM_Bare", BM_Bare)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Ours", BM_Ours)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_OursTraced16", BM_OursTraced16)->Arg(n)->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
