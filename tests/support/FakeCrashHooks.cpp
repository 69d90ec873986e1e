/*
 * A fake of the crash hooks for tests. The three setters store handlers in public fields and
 * return the previous one. Dumps go through handles numbered in handles_: CreateDumpFile empties
 * the path's entry in `open`, WriteDump puts one descriptive line there, and ReplaceFile moves it
 * into `files`. Exit records its code and throws Exited instead of ending the process. Each call
 * consults `faults`, which either supplies the error returned or, for the setters, CloseDumpFile
 * and Exit, is only recorded.
 */
#include "FakeCrashHooks.h"

#include <cstdio>
#include <memory>

#include "text/Text.h"

namespace platform {
// The fake's exception pointers: the code, and where the capture was asked for.
struct ExceptionPointers {
  std::uint32_t code = 0;
  void* address = nullptr;
};
}  // namespace platform

namespace testsupport {

namespace err = platform::err;
using Op = FakeCrashHooks::Op;

FakeCrashHooks::~FakeCrashHooks() = default;

const char* OpName(FakeCrashHooks::Op op) {
  switch (op) {
    case Op::SetSeTranslator: return "SetSeTranslator";
    case Op::SetThreadLocalInvalidParameterHandler: return "SetThreadLocalInvalidParameterHandler";
    case Op::SetInvalidParameterHandler: return "SetInvalidParameterHandler";
    case Op::LoadDumpWriter: return "LoadDumpWriter";
    case Op::CreateDumpFile: return "CreateDumpFile";
    case Op::WriteDump: return "WriteDump";
    case Op::CloseDumpFile: return "CloseDumpFile";
    case Op::ReplaceFile: return "ReplaceFile";
    case Op::DeleteFile: return "DeleteFile";
    case Op::Exit: return "Exit";
  }
  return "?";
}

platform::SeTranslatorFunction FakeCrashHooks::SetSeTranslator(platform::SeTranslatorFunction t) {
  // The fault's result is ignored: the setter cannot fail, so a planned fault is only recorded and
  // the handler is still installed. The other two setters work the same way.
  faults.Take(Op::SetSeTranslator);
  auto previous = translator;
  translator = t;
  return previous;
}

platform::InvalidParameterFunction FakeCrashHooks::SetThreadLocalInvalidParameterHandler(
    platform::InvalidParameterFunction h) {
  faults.Take(Op::SetThreadLocalInvalidParameterHandler);
  auto previous = threadHandler;
  threadHandler = h;
  return previous;
}

platform::InvalidParameterFunction FakeCrashHooks::SetInvalidParameterHandler(platform::InvalidParameterFunction h) {
  faults.Take(Op::SetInvalidParameterHandler);
  auto previous = processHandler;
  processHandler = h;
  return previous;
}

platform::ExceptionPointers* FakeCrashHooks::CaptureExceptionPointers(void* returnAddress) {
  // Each capture is a new object with code 0, held by captured_, so every pointer handed out
  // earlier stays valid for the life of the fake.
  captured_.push_back(std::make_shared<platform::ExceptionPointers>(platform::ExceptionPointers{0, returnAddress}));
  return captured_.back().get();
}

platform::ExceptionPointers* FakeCrashHooks::PointersFor(std::uint32_t code) {
  // One object per thread is reused, so each call overwrites the code seen through any pointer
  // returned before.
  static thread_local platform::ExceptionPointers pointers;
  pointers = platform::ExceptionPointers{code, nullptr};
  return &pointers;
}

Error FakeCrashHooks::LoadDumpWriter(platform::DumpWriter& writer) {
  writer = platform::DumpWriter::None;
  if (Error e = faults.Take(Op::LoadDumpWriter)) return e;
  dumpWriterLoaded = true;
  // Any non-None value will do as the writer; UnloadDumpWriter ignores which writer it is given.
  writer = static_cast<platform::DumpWriter>(1);
  return err::kSuccess;
}

void FakeCrashHooks::UnloadDumpWriter(platform::DumpWriter) { dumpWriterLoaded = false; }

Error FakeCrashHooks::CreateDumpFile(const std::u16string& path, platform::DumpFile& file) {
  file = platform::DumpFile::None;
  const std::string narrow = text::WideToAnsi(path);
  if (Error e = faults.Take(Op::CreateDumpFile, narrow)) return e;
  // Creating again empties any earlier content for the same path.
  open[narrow].clear();  // CREATE_ALWAYS
  // Handles start at 1 and are never reused, so a closed handle cannot refer to a newer file.
  const std::uintptr_t h = next_++;
  handles_[h] = narrow;
  file = static_cast<platform::DumpFile>(h);
  return err::kSuccess;
}

Error FakeCrashHooks::WriteDump(platform::DumpWriter, platform::DumpFile file, std::uint32_t dumpType,
                                std::uint32_t threadId, platform::ExceptionPointers* pointers) {
  const auto it = handles_.find(static_cast<std::uintptr_t>(file));
  if (it == handles_.end()) return err::kInvalidHandle;
  // An unknown handle is answered before the fault is taken, so no planned fault is used up by it;
  // the detail is the file's path.
  if (Error e = faults.Take(Op::WriteDump, it->second)) return e;
  char line[128];
  // With dumpType 2, thread 7 and null pointers this writes "type 2 thread 7 code 0x00000000".
  std::snprintf(line, sizeof line, "type %u thread %u code 0x%08X", dumpType, threadId,
                pointers != nullptr ? pointers->code : 0u);
  // Each write replaces the whole content, so only the last dump on a file remains.
  open[it->second] = line;
  return err::kSuccess;
}

Error FakeCrashHooks::CloseDumpFile(platform::DumpFile file) {
  const auto it = handles_.find(static_cast<std::uintptr_t>(file));
  if (it == handles_.end()) return err::kInvalidHandle;
  // The fault is recorded but cannot fail the close. Closing leaves the content in `open`, where
  // ReplaceFile can still move it.
  faults.Take(Op::CloseDumpFile, it->second);
  handles_.erase(it);
  return err::kSuccess;
}

Error FakeCrashHooks::ReplaceFile(const std::u16string& from, const std::u16string& to) {
  const std::string f = text::WideToAnsi(from), t = text::WideToAnsi(to);
  if (Error e = faults.Take(Op::ReplaceFile, f + ">" + t)) return e;
  // Only content still in `open` can be moved; a finished file in `files` is not a source, and any
  // content already at the target is overwritten.
  const auto it = open.find(f);
  if (it == open.end()) return err::kFileNotFound;
  files[t] = it->second;
  open.erase(it);
  return err::kSuccess;
}

Error FakeCrashHooks::DeleteFile(const std::u16string& path) {
  const std::string narrow = text::WideToAnsi(path);
  if (Error e = faults.Take(Op::DeleteFile, narrow)) return e;
  // The path is removed from both maps, and it is missing only if neither held it.
  if (open.erase(narrow) + files.erase(narrow) == 0) return err::kFileNotFound;
  return err::kSuccess;
}

void FakeCrashHooks::Exit(int code) {
  faults.Take(Op::Exit, std::to_string(code));
  exited = true;
  exitCode = code;
  // Throwing keeps the caller from running on past Exit, as it would not in a real process, while
  // the test can catch Exited and check the code.
  throw Exited(code);
}

}  // namespace testsupport
