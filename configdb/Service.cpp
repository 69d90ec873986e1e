// Start-up of the configuration service, its message sink and diagnostic files.
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "ConfigDbInternal.h"
#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/Mutexes.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/SystemFacts.h"
#include "text/Text.h"

namespace configdb {

namespace {

constexpr char kTraceMutexName[] = "CDB_MUTEX_INTERN_TRACE";
constexpr char kUserNameMutexName[] = "CDB_MUTEX_GETUSERNAME";
constexpr std::uint32_t kTraceMutexWaitMs = 1000;

// Compares byte by byte through tolower, so case is ignored only for letters the C locale folds.
// The length test comes first, so "EIN" matches "ein" but "ein " with a trailing space does not.
// The cast to unsigned char keeps bytes above 127 valid arguments for tolower.
bool EqualsIgnoreCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A switch value as text, from the open product key (buffer of 260 bytes; the
// type is not looked at). Answers the registry's error, 0 on success.
platform::Error ReadSwitch(platform::RegKey key, const char* name, std::string& value) {
  // Zeroed so that a value shorter than the buffer is already terminated.
  char buffer[kPathChars] = {};
  std::uint32_t type = 0, size = sizeof buffer;
  const platform::Error e = platform::Port<platform::Registry>().QueryValue(key, name, type, buffer, size);
  // Forces a terminator into the last byte, so a value that fills the whole buffer without one
  // still yields a bounded string.
  buffer[kPathChars - 1] = '\0';
  // On any error the value is emptied, so a value from an earlier read never carries over into the
  // caller's test of the next switch.
  value = e == platform::err::kSuccess ? std::string(buffer) : std::string();
  return e;
}

std::string FileInDirectory(std::string dir, const char* fileName) {
  return _AppendBackslash(std::move(dir)) + fileName;
}

// Creates or opens a named mutex without a message; the handle stays None on failure.
void AcquireMutexHandle(const char* name, platform::MutexHandle& handle) {
  auto& mutexes = platform::Port<platform::NamedMutexes>();
  platform::Error e = mutexes.CreateMutex(name, true, handle);
  // Another user's process made it with a DACL that forbids creating: open it.
  if (e == platform::err::kAccessDenied) e = mutexes.OpenMutex(name, handle);
  // Any failure, including a failed open after access was denied, leaves the handle at None, so
  // the caller can see that no mutex is held.
  if (e != platform::err::kSuccess) handle = platform::MutexHandle::None;
}

void SetUpMutex(const char* name, platform::MutexHandle& handle) {
  auto& mutexes = platform::Port<platform::NamedMutexes>();
  // A handle obtained earlier, for example by the early acquire in InternTraceV, is kept and only
  // reported as created.
  if (handle != platform::MutexHandle::None) {
    _TracerWrite(kInfo, "Init: Der Mutex <%s> konnte erfolgreich erzeugt werden", name);
    return;
  }
  platform::Error e = mutexes.CreateMutex(name, true, handle);
  if (e == platform::err::kSuccess) {
    _TracerWrite(kInfo, "Init: Der Mutex <%s> konnte erfolgreich erzeugt werden", name);
    return;
  }
  // Another user's process made it with a DACL that forbids creating: open it.
  if (e == platform::err::kAccessDenied) e = mutexes.OpenMutex(name, handle);
  // A failure is only traced: start-up goes on and the handle stays None.
  if (e != platform::err::kSuccess) {
    handle = platform::MutexHandle::None;
    _TracerWrite(kError, "Init: Fehler <%d> beim Erzeugen des Mutex <%s>!", e, name);
  }
}

}  // namespace

// One state object for the whole module, built on first use; every function here reads and writes
// it through this accessor.
ServiceState& State() {
  static ServiceState state;
  return state;
}

// Exact, case-sensitive comparison with the product's component id.
bool IsProduct(const std::string& compId) { return compId == kProductComponentId; }

// An empty path stays empty instead of becoming a lone backslash.
std::string _AppendBackslash(std::string path) {
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path;
}

void Init() {
  ServiceState& s = State();
  // The registry switches are read only on the first call; later calls only repeat the
  // component-path notice at the end.
  if (!s.started) {
    s.ownModule = platform::Port<platform::Modules>().ThisModule();
    auto& registry = platform::Port<platform::Registry>();
    std::string dumpFile;
    platform::RegKey key = platform::RegKey::None;
    const platform::Error openError =
        registry.OpenLocalMachineKey(kProductKey, platform::reg::kKeyRead | platform::reg::kWow64_32Key, key);
    if (openError != platform::err::kSuccess) {
      _TracerWrite(kError, "Init: Fehler <%d> beim Öffnen des Registry-Pfades <%s>!", openError, kProductKey);
    } else {
      std::string value, dir;
      platform::Error e;

      // A failed read is traced at info level only; ReadSwitch then leaves value empty, so the
      // switch counts as off.
      if ((e = ReadSwitch(key, "LogVia_InternTrace", value)))
        _TracerWrite(kInfo, "Init: Fehler <%d> beim Lesen des Eintrags \"LogVia_InternTrace\"!", e);
      // Each switch is on only for the text "ein" in any letter case, and its output file is used
      // only if the named directory exists.
      if (EqualsIgnoreCase(value, "ein")) {
        if ((e = ReadSwitch(key, "LogVia_InternTraceDirectory", dir))) {
          _TracerWrite(kError, "Init: Fehler <%d> beim Lesen des Eintrags \"LogVia_InternTraceDirectory\"!", e);
        } else if (_PathExists(dir)) {
          s.internTraceFile = FileInDirectory(dir, "ConfigDB_Intern.txt");
          s.internTraceActive = true;
        } else {
          _TracerWrite(kError, "Init: Verzeichnis <%s> existiert nicht, um internes Log auszugeben!", dir);
        }
      }

      if ((e = ReadSwitch(key, "ConfigDBTracingDirsActive", value)))
        _TracerWrite(kInfo, "Init: Fehler <%d> beim Lesen des Eintrags \"ConfigDBTracingDirsActive\"!", e);
      if (EqualsIgnoreCase(value, "ein")) {
        if ((e = ReadSwitch(key, "ConfigDBTracingDirsDirectory", dir))) {
          _TracerWrite(kError, "Init: Fehler <%d> beim Lesen des Eintrags \"ConfigDBTracingDirsDirectory\"!", e);
        } else if (_PathExists(dir)) {
          // Unlike the other two file names, this one stays local: the path dump below is written
          // once, by this start-up only.
          dumpFile = FileInDirectory(dir, (std::string(kProductComponentId) + "_TracingDirs.txt").c_str());
        } else {
          _TracerWrite(kError, "Init: Verzeichnis <%s> existiert nicht, um alle Pfade für die %s auszugeben!", dir,
                       kProductComponentId);
        }
      }

      if ((e = ReadSwitch(key, "ConfigDBLibDirsActive", value)))
        _TracerWrite(kInfo, "Init: Fehler <%d> beim Lesen des Eintrags \"ConfigDBLibDirsActive\"!", e);
      if (EqualsIgnoreCase(value, "ein")) {
        if ((e = ReadSwitch(key, "ConfigDBLibDirsDirectory", dir))) {
          _TracerWrite(kError, "Init: Fehler <%d> beim Lesen des Eintrags \"ConfigDBLibDirsDirectory\"!", e);
        } else if (_PathExists(dir)) {
          s.componentPathsFile = FileInDirectory(dir, "ConfigDB_Lib_Dirs.txt");
          s.componentPathsActive = true;
        } else {
          _TracerWrite(kError, "Init: Verzeichnis <%s> existiert nicht, um Pfade für Komponenten auszugeben!", dir);
        }
      }

      // This entry has no on/off switch: an existing directory alone sets the alternative log
      // path. A failed read leaves dir empty, which _PathExists rejects.
      if ((e = ReadSwitch(key, "ConfigDBLogDirZ3310804", dir)))
        _TracerWrite(kInfo, "Init: Fehler <%d> beim Lesen des Eintrags \"ConfigDBLogDirZ3310804\"!", e);
      if (_PathExists(dir)) {
        s.alternativeLogDir = _AppendBackslash(dir);
        s.alternativeLogDirSet = true;
      } else {
        _TracerWrite(kError,
                     "Init: Verzeichnis <%s> existiert nicht, um als alternativer Log-Pfad für die Komponente %s "
                     "zurückgegeben zu werden!",
                     dir, kProductComponentId);
      }
      if ((e = registry.CloseKey(key))) _TracerWrite(kError, "Init: Fehler <%d> beim Aufruf von ::RegCloseKey!", e);
    }

    // The trace mutex is set up only when at least one diagnostic file is in use; the user-name
    // mutex is set up on every start-up.
    if (s.internTraceActive || !dumpFile.empty() || s.componentPathsActive) SetUpMutex(kTraceMutexName, s.traceMutex);
    SetUpMutex(kUserNameMutexName, s.userNameMutex);
    // Marked as started before the path queries below, so any call to Init made from within them
    // skips this whole block.
    s.started = true;

    if (!dumpFile.empty()) {
      _TracerWrite(kInfo, "Init: Pfade für %s werden einmalig nach <%s> ausgegeben", kProductComponentId, dumpFile);
      const std::string product = kProductComponentId;
      const std::string prog = CDB_GetProgDir(product, false);
      const std::string data = CDB_GetDataDir(product, true, "Data", "1.0");
      const std::string konfig = CDB_GetKonfigDir(product);
      const std::string log = CDB_GetLogDir(product, true);
      const std::string userKonfig = CDB_GetKonfigDirCurrentUser(product, true);
      _InternTrace(dumpFile, "Programm <%s>", prog);
      _InternTrace(dumpFile, "Daten <%s>", data);
      _InternTrace(dumpFile, "Konfig <%s>", konfig);
      _InternTrace(dumpFile, "Log <%s>", log);
      _InternTrace(dumpFile, "Konfig Benutzer <%s>", userKonfig);
    }
  }
  // This sits outside the once-only block, so every Init call repeats the notice while component
  // paths are being written.
  if (s.componentPathsActive)
    _TracerWrite(kInfo, "Init: Pfade für alle Komponenten werden bei jeder Abfrage nach <%s> ausgegeben",
                 s.componentPathsFile);
}

// Formats the message once and copies it to the internal trace file when that is active. It then
// hands the message to the registered callback. Failures go to the debugger output and, if a
// callback is set, to it at error level.
void TracerWriteV(int level, const char* format, const text::FmtArg* args, std::size_t nargs) {
  ServiceState& s = State();
  auto& facts = platform::Port<platform::SystemFacts>();
  // Read once, so the whole call uses one callback even if another is registered meanwhile.
  const CDB_TraceCallbackW callback = s.callback;
  // A first pass with no buffer only measures the length. A length below 1 covers both a format
  // error and an empty message, and the two are reported alike.
  const int length = text::FormatNarrowV(nullptr, 0, format, args, nargs);
  if (length < 1) {
    facts.OutputDebugString("ERROR - _TracerWrite: Fehler im Format des Tracing-Strings!");
    if (callback) callback(kError, u"Fehler im Format des Tracing-Strings!");
    return;
  }
  try {
    // Two bytes of slack beyond the measured length hold the terminator; the resize then drops it,
    // so message holds exactly length characters.
    std::string message(static_cast<std::size_t>(length) + 2, '\0');
    text::FormatNarrowV(&message[0], message.size(), format, args, nargs);
    message.resize(static_cast<std::size_t>(length));
    // Any level other than kError is labelled INFO in the internal trace.
    if (s.internTraceActive) _InternTrace(s.internTraceFile, "%s - %s", level == kError ? "ERROR" : "INFO", message);
    if (callback) {
      // The runtime's locale is never changed: each byte becomes the character of
      // the same value, so this conversion cannot fail.
      const std::u16string wide = text::CrtToWide(message);
      // Only the low byte of the level reaches the callback.
      callback(level & 0xFF, wide.c_str());
    }
  } catch (const std::bad_alloc&) {
    facts.OutputDebugString("ERROR - _TracerWrite: Fehler im Erzeugen des Tracing-Strings!");
    if (callback) callback(kError, u"Fehler im Erzeugen des Tracing-Strings!");
  } catch (...) {
    facts.OutputDebugString("ERROR - _TracerWrite: Exception gefangen!");
    if (callback) callback(kError, u"Exception gefangen!");
  }
}

// Appends one time-stamped line to the given file: day.month.year,
// hour:minute:second.milliseconds, then the process and thread ids in brackets.
void InternTraceV(const std::string& file, const char* format, const text::FmtArg* args, std::size_t nargs) {
  // An empty file name means the output is switched off, so nothing is formatted or written.
  if (file.empty()) return;
  auto& facts = platform::Port<platform::SystemFacts>();
  std::string textPart;
  const int length = text::FormatNarrowV(nullptr, 0, format, args, nargs);
  // Uses the same measure-then-format pattern. With a length of 0 or below, textPart stays empty
  // and the placeholder line below records that length instead.
  if (length > 0) {
    textPart.assign(static_cast<std::size_t>(length) + 1, '\0');
    text::FormatNarrowV(&textPart[0], textPart.size(), format, args, nargs);
    textPart.resize(static_cast<std::size_t>(length));
  }
  const platform::LocalTime t = platform::Port<platform::SystemInfo>().GetLocalTime();
  const std::uint32_t pid = facts.CurrentProcessId(), tid = facts.CurrentThreadId();
  const std::string line =
      length > 0
          ? text::NFormat("%02d.%02d.%04d %02d:%02d:%02d.%03d [%d] [%d] %s\n", t.day, t.month, t.year, t.hour,
                          t.minute, t.second, t.milliseconds, pid, tid, textPart)
          : text::NFormat(
                "%02d.%02d.%04d %02d:%02d:%02d.%03d [%d] [%d] ---------- (Keine Info zum Ausgeben verfügbar, "
                "iFormatLen <%d>)\n",
                t.day, t.month, t.year, t.hour, t.minute, t.second, t.milliseconds, pid, tid, length);

  auto& mutexes = platform::Port<platform::NamedMutexes>();
  auto& files = platform::Port<platform::FileSystem>();
  ServiceState& s = State();
  // Start-up already writes to the internal trace file while it reads the other
  // switches, before it sets up the mutexes: take the trace mutex now, so that
  // those lines are serialised with other processes too instead of being written
  // unguarded (where a concurrent writer's open fails and its line is lost).
  if (s.traceMutex == platform::MutexHandle::None && !s.traceMutexTried) {
    // Set before the attempt, so a failed acquire is not retried on every trace line.
    s.traceMutexTried = true;
    AcquireMutexHandle(kTraceMutexName, s.traceMutex);
  }
  platform::Error waitError = platform::err::kSuccess;
  const std::uint32_t waited = mutexes.Wait(State().traceMutex, kTraceMutexWaitMs, waitError);
  // An abandoned mutex is owned by this thread all the same, so both results write the line and
  // then release the mutex.
  if (waited == platform::wait::kObject0 || waited == platform::wait::kAbandoned) {
    files.AppendToFile(file, line);
    mutexes.Release(State().traceMutex);
  } else if (waited == platform::wait::kTimeout) {
    // Written anyway, marked, so that a hung holder cannot swallow diagnostics.
    files.AppendToFile(file, "-----> _InternTrace: Timeout bei WaitForSingleObject, eigentliche Trace-Zeile folgt:" + line);
  } else {
    // Any other wait result still writes the line, prefixed with the wait error; the mutex is not
    // released because it was not obtained.
    files.AppendToFile(file, text::NFormat("------> _InternTrace: Error <0x%08x> bei WaitForSingleObject, eigentliche "
                                           "Trace-Zeile folgt:",
                                           waitError) +
                                 line);
  }
}

// Passes compId and then dir, in that order, to the caller's format, and only while component-path
// output is active.
void WriteComponentPathLine(const char* format, const std::string& compId, const std::string& dir) {
  const ServiceState& s = State();
  if (s.componentPathsActive) _InternTrace(s.componentPathsFile, format, compId, dir);
}

// Replaces the whole shared state with a default-constructed one, including the started flag, the
// callback and the cached values.
void ResetForTests() { State() = ServiceState(); }

}  // namespace configdb

// Returns the callback it replaces, so a caller can restore it later. Passing null stops delivery,
// since TracerWriteV tests the callback before each call.
CDB_TraceCallbackW CDB_SetTraceCallbackW(CDB_TraceCallbackW callback) {
  const CDB_TraceCallbackW previous = configdb::State().callback;
  configdb::State().callback = callback;
  return previous;
}

bool CDB_IsTraceCallbackSet() { return configdb::State().callback != nullptr; }
