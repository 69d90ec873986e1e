// Internals shared by the configuration service's source files.
#pragma once

#include <cstdint>
#include <string>

#include "ConfigDb.h"
#include "platform/Mutexes.h"
#include "text/Format.h"

namespace configdb {

constexpr char kProductKey[] = "SOFTWARE\\TOVAK WeXo Compact";
constexpr char kComponentsRoot[] = "SOFTWARE\\ZOVIZed\\Components\\";
constexpr std::size_t kPathChars = 260;
constexpr int kInfo = 0;
constexpr int kError = 1;

// One per process, zero at start.
struct ServiceState {
  int osCode = 0;
  bool componentPathsActive = false;
  bool alternativeLogDirSet = false;
  bool started = false;
  bool internTraceActive = false;
  std::string componentPathsFile;
  platform::ModuleHandle ownModule = platform::ModuleHandle::None;
  std::string alternativeLogDir;
  std::string internTraceFile;
  CDB_TraceCallbackW callback = nullptr;
  std::string ownModulePath;
  std::string executablePath;
  platform::MutexHandle traceMutex = platform::MutexHandle::None;
  bool traceMutexTried = false;  // the early attempt of the first diagnostic line
  platform::MutexHandle userNameMutex = platform::MutexHandle::None;
};

ServiceState& State();

// Start-up: reads the switches once per process, creates the mutexes, runs the
// one-time directory dump. Cheap after the first call.
void Init();

void TracerWriteV(int level, const char* format, const text::FmtArg* args, std::size_t nargs);
void InternTraceV(const std::string& file, const char* format, const text::FmtArg* args, std::size_t nargs);

// The service's message sink: the registered callback and, when switched on, the
// internal trace file. Formats nothing when neither listens.
template <class... A>
void _TracerWrite(int level, const char* format, const A&... args) {
  const ServiceState& s = State();
  if (s.callback == nullptr && !s.internTraceActive) return;
  const text::FmtArg packed[] = {text::FmtArg(args)..., text::FmtArg(0)};
  TracerWriteV(level, format, packed, sizeof...(A));
}

// Appends one stamped line to a diagnostic file, serialised across processes by
// the trace mutex (bounded wait).
template <class... A>
void _InternTrace(const std::string& file, const char* format, const A&... args) {
  const text::FmtArg packed[] = {text::FmtArg(args)..., text::FmtArg(0)};
  InternTraceV(file, format, packed, sizeof...(A));
}

// One line to the component-paths file, when that output is on.
void WriteComponentPathLine(const char* format, const std::string& compId, const std::string& dir);

// Registry reading (32-bit view).
std::string _ReadStringFromRegistry(const std::string& key, const std::string& valueName);
std::uint32_t _ReadDWORDFromRegistry(const std::string& key, const std::string& valueName);
std::string _GetHighestVersionKey(const std::string& versionsKey);
std::string _GetProgDirFromRegistry(const std::string& compId);
std::string _GetKonfigDirFromRegistry(const std::string& compId);
std::string _GetLogDirFromRegistry(const std::string& compId);
std::string _GetDataDirFromRegistry(const std::string& compId, const std::string& dataSet);
std::string _GetSystemDirFromRegistry();
std::string _GetVersionFromRegistry(const std::string& compId, int versionKind);

std::string _AppendBackslash(std::string path);
bool IsProduct(const std::string& compId);

}  // namespace configdb
