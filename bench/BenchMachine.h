// A fresh simulated machine in a temporary folder with the host adapters installed
// for its lifetime, for benchmarks that call the core directly.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/host/HostFileSystem.h"
#include "platform/host/HostModules.h"
#include "platform/host/HostNamedMutexes.h"
#include "platform/host/HostRegistry.h"
#include "platform/host/HostShellFolders.h"
#include "platform/host/HostSystemFacts.h"
#include "platform/host/HostSystemInfo.h"
#include "platform/host/Machine.h"

namespace benchsupport {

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

  // Installs the trace library as the product's (registered program directory
  // C:\TOVAK) with that configuration file; an empty one leaves the library's
  // defaults. Answers an error text, empty on success. The next trace call binds.
  std::string InstallTraceLibrary(const fs::path& library, const std::string& ini) {
    const fs::path prog = machine.DriveC() / "TOVAK";
    fs::create_directories(prog);
    fs::copy_file(library, prog / "TkUmTraceSystem001.dll", fs::copy_options::overwrite_existing);
    if (!ini.empty()) std::ofstream(prog / "TkUmTraceSystem001.ini") << ini;
    const fs::path reg = root / "settings.reg";
    std::ofstream(reg) << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TOVAK WeXo Compact]\n"
                          "\"ProgKey\"=\"C:\\\\TOVAK\"\n";
    std::string error;
    if (!platform::host::ImportRegFile(machine, reg, true, error)) return error;
    return std::string();
  }
};

}  // namespace benchsupport
