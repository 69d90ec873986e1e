// Process control of the basis libraries.
#pragma once

#include <cstdint>
#include <string>

namespace ThreadControl {

// Result codes of a process start.
constexpr std::uint32_t TC_RESULT_OK = 0;
constexpr std::uint32_t TC_RESULT_INVALID_ARGUMENTS = 1000;  // no name and no parameters, too long, not absolute
constexpr std::uint32_t TC_RESULT_CREATE_FAILED = 1002;      // CreateProcess failed
constexpr std::uint32_t TC_RESULT_EXCEPTION = 1003;          // an exception during the start

// True when the current process token is elevated; false when it is not and when
// the token cannot be queried (the failure is traced).
bool TC_IsProcessElevated();

// Starts the program `path` (narrow, ANSI; absolute; null: none) without
// parameters and without waiting for it to end; waits at most 20 seconds until
// it is ready for input. Answers one of the result codes above.
std::uint32_t TC_StartProcessAsyncA(const char* path);

// Narrow to wide as the C runtime converts in its unchanged "C" locale: each byte
// becomes the character of the same value. Empty on failure (traced).
std::u16string ConvertToUnicode(const std::string& text);

}  // namespace ThreadControl
