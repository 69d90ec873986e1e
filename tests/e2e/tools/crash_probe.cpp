// crash_probe: the product's exception translator in a program of its own, with
// faults on purpose, and a reader of the dumps it writes.
//
//   crash_probe av [thread]   under the translator and invalid-parameter scopes
//                             (on a new thread with "thread"): a write through a
//                             null pointer in a called function, inside
//                             try/catch(...); prints what the catch received and
//                             "goes on"; exit 0. Run as zavizuvi.exe with both
//                             crash options set it shows the crash box and ends
//                             with exit code -1 instead.
//   crash_probe iph           the C runtime's report of an invalid parameter: with
//                             a foreign handler of the thread's own, the handler
//                             the runtime holds is called as a release runtime
//                             calls it (no texts), once under the scopes and once
//                             after them (where it prints "foreign handler");
//                             then "goes on"; exit 0
//   crash_probe read FILE     reads the minidump FILE back with dbghelp: prints
//                             "exception code 0x%08X thread %u" from its exception
//                             stream; exit 0, or 1 when it is not a readable dump
//   crash_probe               (no arguments, as the restart of the host process
//                             starts it) leaves "started.txt" beside itself; exit 2
#include <windows.h>
#include <dbghelp.h>

#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <thread>

#include "ExceptionTranslator.h"
#include "ToolSupport.h"

namespace {

volatile int* volatile g_null = nullptr;

__attribute__((noinline)) void WriteThroughNull() { *g_null = 42; }

std::string Caught() {
  try {
    WriteThroughNull();
    return "nothing";
  } catch (const std::exception& e) {
    return std::string("std::exception: ") + e.what();
  } catch (...) {
    return "something else";
  }
}

int AccessViolation(bool onThread) {
  std::string caught;
  auto run = [&caught] {
    SeTranslatorScope translator;
    InvalidParameterHandlerScope invalidParameter;
    caught = Caught();
  };
  if (onThread) {
    std::thread t(run);
    t.join();
  } else {
    run();
  }
  e2e::out("caught: " + caught + "\ngoes on\n");
  return 0;
}

// Wine's msvcrt.dll never reports an invalid parameter to a handler (its checked
// functions only answer EINVAL), so the probe makes the report itself, through
// the handler the runtime holds: that is the call msvcrt.dll makes on Windows.
void ReportInvalidParameter() {
  _invalid_parameter_handler held = _get_invalid_parameter_handler();
  if (held != nullptr) held(nullptr, nullptr, nullptr, 0, 0);
}

void ForeignHandler(const char16_t*, const char16_t*, const char16_t*, unsigned, std::uintptr_t) {
  e2e::out("foreign handler\n");
}

int InvalidParameter() {
  auto& hooks = platform::Port<platform::CrashHooks>();
  hooks.SetThreadLocalInvalidParameterHandler(&ForeignHandler);
  {
    SeTranslatorScope translator;
    InvalidParameterHandlerScope invalidParameter;
    ReportInvalidParameter();
  }
  // The scope put the foreign handler back.
  ReportInvalidParameter();
  e2e::out("goes on\n");
  return 0;
}

int Read(const std::wstring& path) {
  // From the system directory at run time: an import would load a dbghelp.dll
  // planted beside this program before main.
  HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto read = dbghelp ? reinterpret_cast<decltype(&MiniDumpReadDumpStream)>(
                            reinterpret_cast<void (*)()>(GetProcAddress(dbghelp, "MiniDumpReadDumpStream")))
                      : nullptr;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    e2e::out(e2e::lastError("CreateFileW"));
    return 1;
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  void* base = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  int rc = 1;
  PMINIDUMP_DIRECTORY directory = nullptr;
  void* stream = nullptr;
  ULONG size = 0;
  if (base == nullptr) {
    e2e::out(e2e::lastError("MapViewOfFile"));
  } else if (read == nullptr) {
    e2e::out("no MiniDumpReadDumpStream in the system's dbghelp.dll\n");
  } else if (!read(base, ExceptionStream, &directory, &stream, &size) || stream == nullptr) {
    e2e::out("no exception stream\n");
  } else {
    const auto* exception = static_cast<const MINIDUMP_EXCEPTION_STREAM*>(stream);
    char line[96];
    std::snprintf(line, sizeof line, "exception code 0x%08lX thread %lu\n",
                  static_cast<unsigned long>(exception->ExceptionRecord.ExceptionCode),
                  static_cast<unsigned long>(exception->ThreadId));
    e2e::out(line);
    rc = 0;
  }
  if (base) UnmapViewOfFile(base);
  if (mapping) CloseHandle(mapping);
  CloseHandle(file);
  return rc;
}

}  // namespace

int main() {
  std::vector<std::wstring> args = e2e::arguments();
  if (args.size() >= 2 && args[1] == L"av") return AccessViolation(args.size() == 3 && args[2] == L"thread");
  if (args.size() == 2 && args[1] == L"iph") return InvalidParameter();
  if (args.size() == 3 && args[1] == L"read") return Read(args[2]);
  if (args.size() == 1) {
    // The mark a restart leaves: the host process is started again without arguments.
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring mark(path, n);
    mark.erase(mark.find_last_of(L'\\') + 1);
    mark += L"started.txt";
    HANDLE file = CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  e2e::err("usage: crash_probe av [thread] | iph | read FILE\n");
  return 2;
}
