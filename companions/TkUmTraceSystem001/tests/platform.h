// What the tests need from the operating system: loading the library by path and
// starting this test program again as a second writer. platform_posix.cpp and
// platform_win32.cpp implement it; CMake compiles the one of the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tracetest {

// Null on failure, with the system's message in error.
void* OpenLibrary(const std::filesystem::path& file, std::string& error);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

unsigned long CurrentProcessId();
unsigned long CurrentThreadId();

// This test program, started with args; extraEnvironment is added to the child's
// environment only. Answers an opaque handle, or -1.
std::intptr_t StartSelf(const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& extraEnvironment);
// The child's exit code; -1 when it did not end normally, -2 when it had not ended
// after timeoutMs (it is killed then).
int WaitForChild(std::intptr_t child, int timeoutMs = 120000);

// Runs action with the standard error stream going into file (bytes unchanged, as
// the library writes them there).
void CaptureStandardError(const std::filesystem::path& file, const std::function<void()>& action);

// A path as the library takes it (narrow; the test folders have ASCII names).
std::string NarrowPath(const std::filesystem::path& path);

}  // namespace tracetest
