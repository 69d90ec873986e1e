// Crash hooks that keep the installed handlers per fake (one thread in a test),
// write dumps as files of a map, and record every call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Faults.h"
#include "platform/Crash.h"

namespace testsupport {

using platform::Error;

class FakeCrashHooks : public platform::CrashHooks {
 public:
  enum class Op {
    SetSeTranslator,
    SetThreadLocalInvalidParameterHandler,
    SetInvalidParameterHandler,
    LoadDumpWriter,
    CreateDumpFile,  // the path, narrowed
    WriteDump,       // the path of the file, narrowed
    CloseDumpFile,
    ReplaceFile,  // "from>to", narrowed
    DeleteFile,   // the path, narrowed
    Exit,         // the exit code
  };
  friend const char* OpName(Op op);

  // Exit does not end the test program: it records and throws this.
  struct Exited : std::runtime_error {
    explicit Exited(int c) : std::runtime_error("exit"), code(c) {}
    int code;
  };

  FakeCrashHooks() = default;
  ~FakeCrashHooks() override;  // where the captured pointers' type is complete

  platform::SeTranslatorFunction translator = nullptr;
  platform::InvalidParameterFunction threadHandler = nullptr;
  platform::InvalidParameterFunction processHandler = nullptr;

  // Finished files (path narrowed to ANSI -> content); files being written are
  // in `open`. The content names the exception code the dump was given.
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> open;
  bool dumpWriterLoaded = false;
  int exitCode = 0;
  bool exited = false;

  platform::SeTranslatorFunction SetSeTranslator(platform::SeTranslatorFunction t) override;
  platform::InvalidParameterFunction SetThreadLocalInvalidParameterHandler(platform::InvalidParameterFunction h) override;
  platform::InvalidParameterFunction SetInvalidParameterHandler(platform::InvalidParameterFunction h) override;
  platform::ExceptionPointers* CaptureExceptionPointers(void* returnAddress) override;
  Error LoadDumpWriter(platform::DumpWriter& writer) override;
  void UnloadDumpWriter(platform::DumpWriter writer) override;
  Error CreateDumpFile(const std::u16string& path, platform::DumpFile& file) override;
  Error WriteDump(platform::DumpWriter writer, platform::DumpFile file, std::uint32_t dumpType, std::uint32_t threadId,
                  platform::ExceptionPointers* pointers) override;
  Error CloseDumpFile(platform::DumpFile file) override;
  Error ReplaceFile(const std::u16string& from, const std::u16string& to) override;
  Error DeleteFile(const std::u16string& path) override;
  [[noreturn]] void Exit(int code) override;

  // Exception pointers as the adapter would hand them to the translator.
  static platform::ExceptionPointers* PointersFor(std::uint32_t code);

  Faults<Op> faults;

 private:
  // Captured pointers live as long as the fake (the adapters keep them forever).
  std::vector<std::shared_ptr<platform::ExceptionPointers>> captured_;
  std::map<std::uintptr_t, std::string> handles_;
  std::uintptr_t next_ = 1;
};

}  // namespace testsupport
