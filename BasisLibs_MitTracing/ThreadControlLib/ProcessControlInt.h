// The process start behind TC_StartProcessAsyncA.
#pragma once

#include <cstdint>

#include "platform/ProcessStart.h"

namespace ThreadControl {

// Starts `name` (wide, absolute, quoted or not; null: none) with `parameters`
// (null: none) and the start-up information `startup` (null: a zero-filled one of
// its own). Never waits for the process to end; waits up to 20 seconds until it
// is ready for input. Answers 0, 1000, 1002 or 1003 (ProcessControl.h).
std::uint32_t _StartProcess(const char16_t* name, const char16_t* parameters, const platform::StartupInfo* startup);

}  // namespace ThreadControl
