// Drives the configuration service and the trace binding from the command line, so
// that end-to-end runs can check them against the real platform:
//
//   cdb_probe dirs ID            prints program, data, config, log and user config directories
//   cdb_probe logdir ID N        asks the log directory N times (one component-paths line each)
//   cdb_probe folder TYPE        prints CDB_GetSpecialFolderPath(TYPE)
//   cdb_probe mkdir PATH         CDB_CreateDirectory; exit code 0 when it exists afterwards
//   cdb_probe trace N            writes N trace lines; exit code 3 when tracing is off
//   cdb_probe os                 prints the OS code
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ConfigDb.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace {

void Print(const char* label, const std::string& value) { std::printf("%s=%s\n", label, value.c_str()); }

int Usage() {
  std::fprintf(stderr, "usage: cdb_probe dirs ID | logdir ID N | folder TYPE | mkdir PATH | trace N | os\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "dirs" && argc == 3) {
    const std::string id = argv[2];
    Print("prog", CDB_GetProgDir(id, false));
    Print("data", CDB_GetDataDir(id, true, "Data", "1.0"));
    Print("konfig", CDB_GetKonfigDir(id));
    Print("log", CDB_GetLogDir(id, true));
    Print("userkonfig", CDB_GetKonfigDirCurrentUser(id, true));
    return 0;
  }
  if (command == "logdir" && argc == 4) {
    const int n = std::atoi(argv[3]);
    std::string dir;
    for (int i = 0; i < n; ++i) dir = CDB_GetLogDir(std::string(argv[2]), true);
    Print("log", dir);
    return 0;
  }
  if (command == "folder" && argc == 3) {
    Print("folder", CDB_GetSpecialFolderPath(static_cast<unsigned>(std::atoi(argv[2]))));
    return 0;
  }
  if (command == "mkdir" && argc == 3) return CDB_CreateDirectory(argv[2]) ? 0 : 1;
  if (command == "trace" && argc == 3) {
    if (!TraceShouldTrace(2)) return 3;
    const int n = std::atoi(argv[2]);
    MethodTrace trace(8, u"WeXo.Cert.Export", u"cdb_probe::trace", u"tests\\probe\\cdb_probe", 1, u"");
    for (int i = 0; i < n; ++i) TraceWrite(2, u"WeXo.Cert.Export", u"Probezeile %d von %d: \u00e4\u00f6\u00fc", i + 1, n);
    return 0;
  }
  if (command == "os" && argc == 2) {
    std::printf("os=%d\n", CDB_GetOsVersion());
    return 0;
  }
  return Usage();
}
