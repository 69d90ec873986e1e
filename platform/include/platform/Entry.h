// The program's own entry, called by the platform's entry point (WinMain on
// Windows, main on the host) after HardenDllSearch. Its return value is the
// process exit code.
#pragma once

#include "platform/Modules.h"

int ProgramMain(platform::ModuleHandle self);
