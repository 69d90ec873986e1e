// Loading a library by its full path: platform_posix.cpp and platform_win32.cpp;
// CMake compiles the one of the target.
#pragma once

#include <string>

namespace asn1test {

// Null on failure, with the system's message in error.
void* OpenLibrary(const std::string& path, std::string& error);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace asn1test
