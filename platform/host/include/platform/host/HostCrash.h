// Crash hooks of the host build: POSIX signals instead of structured exceptions,
// and a text report instead of a minidump, in the simulated machine's files.
#pragma once

#include "platform/Crash.h"
#include "platform/host/Machine.h"

namespace platform::host {

class HostCrashHooks final : public CrashHooks {
 public:
  // Without a machine, the process's (Machine::Current) is looked up when a dump
  // is written, not before: installing the hooks must not need one.
  explicit HostCrashHooks(const Machine* machine = nullptr) : machine_(machine) {}

  SeTranslatorFunction SetSeTranslator(SeTranslatorFunction translator) override;
  InvalidParameterFunction SetThreadLocalInvalidParameterHandler(InvalidParameterFunction handler) override;
  InvalidParameterFunction SetInvalidParameterHandler(InvalidParameterFunction handler) override;
  ExceptionPointers* CaptureExceptionPointers(void* returnAddress) override;
  Error LoadDumpWriter(DumpWriter& writer) override;
  void UnloadDumpWriter(DumpWriter writer) override;
  Error CreateDumpFile(const std::u16string& path, DumpFile& file) override;
  Error WriteDump(DumpWriter writer, DumpFile file, std::uint32_t dumpType, std::uint32_t threadId,
                  ExceptionPointers* pointers) override;
  Error CloseDumpFile(DumpFile file) override;
  Error ReplaceFile(const std::u16string& from, const std::u16string& to) override;
  Error DeleteFile(const std::u16string& path) override;
  [[noreturn]] void Exit(int code) override;

 private:
  const Machine& machine() const { return machine_ != nullptr ? *machine_ : Machine::Current(); }
  const Machine* machine_;
};

}  // namespace platform::host
