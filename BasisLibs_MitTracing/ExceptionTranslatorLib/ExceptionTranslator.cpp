/*
 * Routes structured exceptions and invalid-parameter errors into one crash path, HandleCrash.
 * HandleCrash tidies the dump history, builds the dump name and writes the minidump. Depending on
 * two registry options, it then shows a message and restarts the host process. The dump name and
 * the trace category come from the shared state in ExceptionTranslatorState, whose log directory
 * GetMiniDumpFilename fills first. CreateMiniDump writes under a temporary name and renames only a
 * finished dump, while the scope classes and Install functions register the two handlers with the
 * crash port.
 */
#include "ExceptionTranslator.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ConfigDb.h"
#include "DumpHistorie.h"
#include "ExceptionTranslatorState.h"
#include "ProcessControl.h"
#include "platform/Crash.h"
#include "platform/Dialogs.h"
#include "platform/Modules.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/SystemFacts.h"
#include "text/Format.h"
#include "text/Text.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

using ExceptionTranslator::CrashDumpLogDirectory;
using ExceptionTranslator::TranslatorTraceCategory;

namespace {

constexpr char16_t kSourceFile[] = u"BasisLibs_MitTracing\\ExceptionTranslatorLib\\ExceptionTranslator";
constexpr std::size_t kFileNameSize = 261;  // 260 characters and the zero
constexpr std::size_t kNamePartSize = 256;  // base name and extension, each
constexpr char kHostProcessFile[] = "\\zavizuvi.exe";
constexpr char16_t kOptionsKey[] = u"Software\\TOVAK WeXo compact\\Options";

void HandleCrash(const char16_t* announcement, platform::ExceptionPointers* pointers) {
  // An empty category skips the announcement line; the dump is written either way.
  if (TranslatorTraceCategory[0] != u'\0') {
    TraceWrite(TRACE_EXCEPTION, TranslatorTraceCategory, announcement,
               platform::Port<platform::SystemFacts>().CurrentThreadId());
  }
  // The history is tidied before the new dump exists, so the new dump is never counted or deleted
  // in this round.
  ExceptionTranslator::ClearDumpHistories();
  char16_t fileName[kFileNameSize] = {};
  // If the name comes back empty here, CreateMiniDump returns at once.
  ExceptionTranslator::GetMiniDumpFilename(fileName);
  ExceptionTranslator::CreateMiniDump(pointers, fileName);
  // The message box comes before the restart, so the user sees it while this process still runs.
  if (IsCrashOptionSet(0)) ShowCrashMessageBox();
  if (IsCrashOptionSet(1)) {
    RestartHostProcess();
    // The process ends here with -1; without option 1, HandleCrash returns to its caller.
    platform::Port<platform::CrashHooks>().Exit(-1);
  }
}

// Base name and extension of a path as the C runtime's _wsplitpath_s gives them:
// the extension from the last dot of the file name on, each cut to 255 characters.
void SplitFileName(const std::u16string& path, std::u16string& baseName, std::u16string& extension) {
  // Backslash, slash and colon all end the directory part. Example: "C:\P\zavizuvi.exe" gives base
  // "zavizuvi" and extension ".exe", "C:\P\tool" gives base "tool" and no extension, and ".cfg"
  // gives an empty base.
  const std::size_t slash = path.find_last_of(u"\\/:");
  const std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = file.rfind(u'.');
  baseName = file.substr(0, dot);
  extension = dot == std::u16string::npos ? std::u16string() : file.substr(dot);
  if (baseName.size() >= kNamePartSize) baseName.resize(kNamePartSize - 1);
  if (extension.size() >= kNamePartSize) extension.resize(kNamePartSize - 1);
}

// The temporary name of a dump being written: in the dump's directory, of this
// process and thread, and matched by neither mask of the dump history.
std::u16string TemporaryDumpName(const std::u16string& fileName) {
  const std::size_t slash = fileName.find_last_of(u"\\/");
  // The directory keeps its trailing separator; a name without any separator yields a temporary
  // name in the current directory.
  const std::u16string directory = slash == std::u16string::npos ? std::u16string() : fileName.substr(0, slash + 1);
  auto& facts = platform::Port<platform::SystemFacts>();
  return directory + text::WFormat(u"~CrashDump_%u_%u.tmp", facts.CurrentProcessId(), facts.CurrentThreadId());
}

std::string ProgramFileA() {
  std::string path;
  // A nonzero result counts as failure and yields an empty path; a longer path is cut to 260
  // bytes.
  if (platform::Port<platform::Modules>().GetModuleFileName(platform::ModuleHandle::None, path) != 0) path.clear();
  if (path.size() > 260) path.resize(260);
  return path;
}

}  // namespace

namespace ExceptionTranslator {

void GetMiniDumpFilename(char16_t* pszFileName) {
  MethodTrace trace(8, TranslatorTraceCategory, u"ExceptionTranslator::GetMiniDumpFilename", kSourceFile, 199, u"");
  // Emptied first, so every early return leaves an empty name behind.
  pszFileName[0] = u'\0';
  // Fills the log directory cache; the name below reads the cache directly through
  // CrashDumpLogDirectory.
  GetCrashDumpLogDirectory();

  std::u16string program;
  if (platform::Port<platform::Modules>().GetModuleFileNameW(platform::ModuleHandle::None, program) != 0 ||
      program.size() > 260) {
    program.clear();
  }
  std::u16string baseName, extension;
  if (!program.empty()) SplitFileName(program, baseName, extension);

  const platform::LocalTime now = platform::Port<platform::SystemInfo>().GetLocalTime();
  const std::u16string version = CDB_GetOsBuildNr(_GetThisModuleFileName());

  // Example: directory D, category "Cat", program "app.exe" and version "7" give D +
  // "Cat__app.exe__V7_AppCrashDump_" + stamp + ".dmp.txt". The stamp puts the day first, which is
  // the order ScanTimeStamp reads.
  const std::u16string name =
      text::WFormat(u"%s%s__%s%s__V%s", CrashDumpLogDirectory, TranslatorTraceCategory, baseName, extension, version) +
      u"_AppCrashDump_" +
      text::WFormat(u"%02d.%02d.%04d.%02d.%02d.%02d", now.day, now.month, now.year, now.hour, now.minute,
                    now.second) +
      u".dmp.txt";
  if (name.size() >= kFileNameSize) {
    // No shortened name: a dump that the history does not recognise would never
    // be tidied away.
    TraceWrite(TRACE_ERROR, TranslatorTraceCategory,
               u"Dump-Dateiname wäre %d Zeichen lang (höchstens 260): es wird kein Dump geschrieben! <%s>",
               static_cast<int>(name.size()), name);
    return;
  }
  // Copies the terminating zero too; the length check above keeps this within 261 characters.
  std::memcpy(pszFileName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  TraceWrite(TRACE_EXCEPTION, TranslatorTraceCategory, u"Dump-Dateiname erzeugt: <%s>", pszFileName);
}

void CreateMiniDump(platform::ExceptionPointers* pExceptionPointers, const char16_t* pszFileName) {
  MethodTrace trace(8, TranslatorTraceCategory, u"ExceptionTranslator::CreateMiniDump", kSourceFile, 110, u"");
  // For a null or empty name nothing is loaded or written.
  if (pszFileName == nullptr || *pszFileName == u'\0') return;
  auto& hooks = platform::Port<platform::CrashHooks>();
  platform::DumpWriter writer = platform::DumpWriter::None;
  // A writer that cannot be loaded needs no unloading, so this returns before the try.
  if (hooks.LoadDumpWriter(writer) != 0) return;
  try {
    const std::u16string finalName(pszFileName);
    const std::u16string temporary = TemporaryDumpName(finalName);
    platform::DumpFile file = platform::DumpFile::None;
    if (hooks.CreateDumpFile(temporary, file) == 0) {
      const platform::Error written =
          hooks.WriteDump(writer, file, platform::dump::kWithDataSegs,
                          platform::Port<platform::SystemFacts>().CurrentThreadId(), pExceptionPointers);
      // The file is closed before the rename, whether the write succeeded or not.
      hooks.CloseDumpFile(file);
      platform::Error placed = written;
      // Only a finished dump replaces the final name. A failed write or rename deletes the
      // temporary file and traces the error code; a temporary file that cannot be created is not
      // traced.
      if (written == 0) placed = hooks.ReplaceFile(temporary, finalName);
      if (placed != 0) {
        hooks.DeleteFile(temporary);
        TraceWrite(TRACE_ERROR, TranslatorTraceCategory, u"Fehler <%d> beim Schreiben des Dumps <%s>!",
                   static_cast<int>(placed), finalName);
      }
    }
  } catch (...) {
  }
  // Also reached after any exception inside the try, so a loaded writer is unloaded in every case.
  hooks.UnloadDumpWriter(writer);
}

}  // namespace ExceptionTranslator

void TranslateSEHExceptionToStdException(std::uint32_t code, platform::ExceptionPointers* pExceptionPointers) {
  HandleCrash(u"TranslateSEHExceptionToStdException -> Exception aufgetreten! Thread-ID <%d> - MiniDump wird erzeugt!",
              pExceptionPointers);
  char message[257];
  text::FormatNarrow(message, sizeof message, "SEH-Exception aufgetreten: ErrorCode = %x", code);
  // Reached only when HandleCrash returned, that is, without the restart option. Code 255 gives
  // "SEH-Exception aufgetreten: ErrorCode = ff".
  throw std::runtime_error(message);
}

void InvalidParameterHandler(const char16_t*, const char16_t*, const char16_t*, unsigned, std::uintptr_t) {
  platform::ExceptionPointers* pointers =
      platform::Port<platform::CrashHooks>().CaptureExceptionPointers(__builtin_return_address(0));
  HandleCrash(u"InvalidParameterHandler -> Exception aufgetreten! Thread-ID <%d> - MiniDump wird erzeugt!", pointers);
}

bool IsCrashOptionSet(int which) {
  // Any other index has no value name and answers false without reading anything.
  const char16_t* valueName = which == 0 ? u"ShowCrashMessage" : which == 1 ? u"ShouldRestartZaViZuvi" : nullptr;
  if (valueName == nullptr) return false;
  std::string program = ProgramFileA();
  for (char& c : program) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The path is lowercased first, so the check ignores case; the leading backslash makes a file
  // name without a directory fail.
  if (program.find(kHostProcessFile) == std::string::npos) return false;

  auto& registry = platform::Port<platform::Registry>();
  platform::RegKey key = platform::RegKey::None;
  // The system reads the machine's registry in its 32-bit view.
  if (registry.OpenLocalMachineKeyW(kOptionsKey, platform::reg::kQueryValue | platform::reg::kWow64_32Key, key) != 0) {
    return false;
  }
  // Up to 10 bytes are read; the buffer starts zeroed, so a failed read leaves low16 at 0.
  std::uint8_t data[10] = {};
  std::uint32_t size = sizeof data;
  std::uint32_t type = 0;
  const platform::Error e = registry.QueryValueW(key, valueName, type, data, size);
  // The key is closed before the result is judged, on success and failure alike.
  registry.CloseKey(key);
  // Only the first two bytes decide, read little-endian. Example: a DWORD of 0x00010000 has the
  // bytes 00 00 01 00, so low16 is 0 and the option counts as off.
  const unsigned low16 = data[0] | (data[1] << 8);
  return e == 0 && type == platform::reg::kTypeDword && low16 != 0;
}

void ShowCrashMessageBox() {
  char16_t message[1025] = {};
  const std::u16string text =
      u"Der Kartenwerk-Prozess ZaviZuvi.exe hat eine Ausnahmesituation verursacht.\nEs wird eine sog. "
      u"Mini-Dump-Datei zu Analysezwecken ins Kartenwerk-Logverzeichnis geschrieben.";
  std::memcpy(message, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  platform::Port<platform::Dialogs>().MessageBoxW(message, u" ZaviZuvi-Prozess muss neu gestartet werden ",
                                                  platform::mb::kIconError | platform::mb::kOk);
}

void RestartHostProcess() {
  TraceWriteText(TRACE_INFO, TranslatorTraceCategory, u"ZaViZuvi wird neu gestartet!");
  const std::string program = ProgramFileA();
  // Without a program path nothing is started, yet HandleCrash still ends the process.
  if (program.empty()) return;
  ThreadControl::TC_StartProcessAsyncA(program.c_str());
}

// Keeps the translator that was installed before, which the destructor may restore.
SeTranslatorScope::SeTranslatorScope()
    : previous_(platform::Port<platform::CrashHooks>().SetSeTranslator(&TranslateSEHExceptionToStdException)) {}

SeTranslatorScope::~SeTranslatorScope() {
  // With nested scopes on one thread, the inner one sees ours as previous and leaves it in place.
  // The outer one restores the original when that was not null.
  if (previous_ != nullptr && previous_ != &TranslateSEHExceptionToStdException) {
    platform::Port<platform::CrashHooks>().SetSeTranslator(previous_);
  }
}

InvalidParameterHandlerScope::InvalidParameterHandlerScope()
    : previous_(platform::Port<platform::CrashHooks>().SetThreadLocalInvalidParameterHandler(&InvalidParameterHandler)) {}

InvalidParameterHandlerScope::~InvalidParameterHandlerScope() {
  // The same rule as for the translator scope.
  if (previous_ != nullptr && previous_ != &InvalidParameterHandler) {
    platform::Port<platform::CrashHooks>().SetThreadLocalInvalidParameterHandler(previous_);
  }
}

void InstallSeTranslatorForThread() {
  platform::Port<platform::CrashHooks>().SetSeTranslator(&TranslateSEHExceptionToStdException);
}

void InstallInvalidParameterHandlerForThread() {
  platform::Port<platform::CrashHooks>().SetThreadLocalInvalidParameterHandler(&InvalidParameterHandler);
}

void InstallInvalidParameterHandlerForProcess() {
  platform::Port<platform::CrashHooks>().SetInvalidParameterHandler(&InvalidParameterHandler);
}

void InstallHandlersForThread() {
  InstallInvalidParameterHandlerForThread();
  InstallSeTranslatorForThread();
}
