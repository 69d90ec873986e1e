// The programs' own entries, called by the platform's entry points after
// HardenDllSearch. Their return value is the process exit code.
#pragma once

#include <string>
#include <vector>

#include "platform/Modules.h"

// The installer: a window program (WinMain on Windows, main on the host).
int ProgramMain(platform::ModuleHandle self);

// A console program (main on both): its command line, the program first, as
// narrow texts in the ANSI code page.
int ConsoleProgramMain(const std::vector<std::string>& args);
