// Starting another program: create the process, wait until it is ready for input,
// close the handles. The calls and answers are kernel32's and user32's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"
#include "platform/Mutexes.h"  // the wait results (platform::wait)
#include "platform/Ports.h"

namespace platform {

enum class ProcessHandle : std::uintptr_t { None = 0 };
enum class ThreadHandle : std::uintptr_t { None = 0 };

// The parts of a STARTUPINFOW a caller may set; a default object is the
// zero-filled record (only its size set), which starts the program as Windows
// would by itself.
struct StartupInfo {
  std::uint32_t flags = 0;       // dwFlags (STARTF_...)
  std::uint16_t showWindow = 0;  // wShowWindow, taken with STARTF_USESHOWWINDOW (1)
  std::u16string desktop;        // lpDesktop; empty: none given
  std::u16string title;          // lpTitle; empty: none given
};

struct ProcessInformation {
  ProcessHandle process = ProcessHandle::None;
  ThreadHandle thread = ThreadHandle::None;
  std::uint32_t processId = 0;
  std::uint32_t threadId = 0;
};

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // CreateProcessW(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup,
  // &info): 0 and both handles, or the last error (err::kElevationRequired for a
  // program whose manifest asks for rights the caller lacks, err::kFileNotFound
  // for a missing program, ...). The program is the command line's first
  // argument, quoted or up to the first blank.
  virtual Error CreateProcess(const std::u16string& commandLine, const StartupInfo& startup,
                              ProcessInformation& info) = 0;
  // WaitForInputIdle(process, milliseconds): wait::kObject0, wait::kTimeout, or
  // wait::kFailed with the last error in `lastError` (err::kNotGuiProcess for a
  // process without a message loop, err::kInvalidHandle for a closed handle).
  // `lastError` is 0 with the other answers.
  virtual std::uint32_t WaitForInputIdle(ProcessHandle process, std::uint32_t milliseconds, Error& lastError) = 0;
  // CloseHandle on either handle of a started process; closing does not end it.
  virtual Error CloseHandle(ProcessHandle process) = 0;
  virtual Error CloseHandle(ThreadHandle thread) = 0;
};

template <>
ProcessStarter& DefaultPort<ProcessStarter>();

}  // namespace platform
