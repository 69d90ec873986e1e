// The host build's crash dump: a text report in the simulated machine's files,
// written from a real fault.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "HostTestSupport.h"
#include "platform/host/HostCrash.h"

namespace {

using platform::host::HostCrashHooks;
using hosttest::TempMachine;

// The translator is a plain function pointer with no context, so it reaches the hooks and reports
// its result through globals.
HostCrashHooks* g_hooks = nullptr;
// Set to "yes" only when the dump was written and the rename succeeded.
std::string g_written;
// Volatile, so the compiler cannot see the null pointer and fold or drop the store; the write must
// fault at run time.
volatile int* volatile g_null = nullptr;

// Writes the report as the exception translator does: temporary file, rename.
void WritingTranslator(std::uint32_t, platform::ExceptionPointers* pointers) {
  // The file is closed before ReplaceFile, and the temporary name is renamed only after a
  // successful write. The final throw is what the test catches.
  platform::DumpWriter writer{};
  platform::DumpFile file{};
  if (g_hooks->LoadDumpWriter(writer) != 0) throw std::runtime_error("no writer");
  if (g_hooks->CreateDumpFile(u"C:\\Log\\~dump.tmp", file) != 0) throw std::runtime_error("no file");
  // 7 is the thread id the report shows as "thread 7"; the test expects kWithDataSegs to appear as
  // "dump type 1".
  const platform::Error written = g_hooks->WriteDump(writer, file, platform::dump::kWithDataSegs, 7, pointers);
  g_hooks->CloseDumpFile(file);
  if (written == 0 && g_hooks->ReplaceFile(u"C:\\Log\\~dump.tmp", u"C:\\Log\\crash.dmp.txt") == 0) g_written = "yes";
  g_hooks->UnloadDumpWriter(writer);
  throw std::runtime_error("translated");
}

// Not caught by the sanitizers of the host-asan build first.
__attribute__((noinline, no_sanitize("address", "undefined"))) void FaultHere() { *g_null = 3; }

TEST(HostCrashReport, NamesTheSignalAddressRegistersAndBacktrace) {
  TempMachine m;
  std::filesystem::create_directories(m.machine().ToHostPath(std::string("C:\\Log")));
  HostCrashHooks hooks(&m.machine());
  g_hooks = &hooks;
  g_written.clear();
  // The previous translator is kept and put back afterwards, so later tests run with whatever was
  // set before.
  const auto previous = hooks.SetSeTranslator(&WritingTranslator);
  std::string caught;
  try {
    FaultHere();
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  hooks.SetSeTranslator(previous);
  EXPECT_EQ(caught, "translated");
  ASSERT_EQ(g_written, "yes");
  const std::string report = hosttest::ReadFile(m.machine().ToHostPath(std::string("C:\\Log\\crash.dmp.txt")));
  for (const char* part : {"exception code 0xC0000005, signal 11 (", "fault address (nil)", "thread 7, dump type 1",
                           "  rip     0x", "  rsp     0x", "backtrace"}) {
    EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
  }
  // The instruction is the faulting one, inside FaultHere.
  const std::size_t at = report.find("instruction 0x");
  ASSERT_NE(at, std::string::npos);
  // "instruction " is 12 characters, so the substring starts at "0x", which stoull in base 16
  // accepts.
  const auto ip = std::stoull(report.substr(at + 12), nullptr, 16);
  const auto begin = reinterpret_cast<std::uintptr_t>(&FaultHere);
  EXPECT_GE(ip, begin);
  // noinline keeps FaultHere a separate function, so the faulting store lies within its first 64
  // bytes.
  EXPECT_LT(ip, begin + 64);
  // The temporary file was renamed, not copied.
  EXPECT_FALSE(std::filesystem::exists(m.machine().ToHostPath(std::string("C:\\Log\\~dump.tmp"))));
}

TEST(HostCrashReport, ReplacesAnEarlierFileAndAnswersWindowsErrors) {
  TempMachine m;
  HostCrashHooks hooks(&m.machine());
  platform::DumpFile file{};
  // A missing directory and a missing file answer different Windows errors.
  EXPECT_EQ(hooks.CreateDumpFile(u"C:\\NoSuchDir\\x.tmp", file), platform::err::kPathNotFound);
  EXPECT_EQ(hooks.DeleteFile(u"C:\\x.tmp"), platform::err::kFileNotFound);
  std::filesystem::create_directories(m.machine().ToHostPath(std::string("C:\\Log")));
  hosttest::WriteFile(m.machine().ToHostPath(std::string("C:\\Log\\a")), "new");
  hosttest::WriteFile(m.machine().ToHostPath(std::string("C:\\Log\\b")), "old");
  // Returns 0, and b takes a's content.
  EXPECT_EQ(hooks.ReplaceFile(u"C:\\Log\\a", u"C:\\Log\\b"), 0u);
  EXPECT_EQ(hosttest::ReadFile(m.machine().ToHostPath(std::string("C:\\Log\\b"))), "new");
}

}  // namespace
