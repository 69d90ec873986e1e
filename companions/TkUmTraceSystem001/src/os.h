// The few operating system services the trace library needs. os_win32.cpp and
// os_posix.cpp implement them; CMake compiles the one of the target. Paths are
// UTF-8 here on both systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tkum::os {

// Line end of the text files.
extern const char kLineEnd[];

// Folder of the library file itself (not of the program), without a trailing
// separator; empty when it cannot be found.
std::string LibraryDirectory();

bool IsAbsolutePath(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);

// Value of an environment variable; false when it is not set.
bool GetEnvironment(const std::string& name, std::string& value);

// Whole file into bytes; false when it cannot be read or exceeds maxBytes.
bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes);

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();

unsigned long ProcessId();
unsigned long ThreadId();

using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// Opens for appending (created when missing); other writers and readers may keep
// the file open at the same time. kNoFile on failure.
FileHandle OpenForAppend(const std::string& path);
// Appends one or more whole lines with one write call (looping only on a short
// write), so that the appends of several processes do not tear lines.
bool Append(FileHandle file, const char* data, std::size_t size);
void Close(FileHandle file);

// The standard error stream; the bytes are Windows-1252.
void WriteStandardError(const char* data, std::size_t size);

// True while the process is ending and other threads may have been stopped in the
// middle of a call (then nothing may be locked or freed any more).
bool ProcessIsExiting();

}  // namespace tkum::os
