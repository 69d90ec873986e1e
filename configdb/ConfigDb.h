// Configuration directory service: the directories of the maker's components.
// Directory results are narrow texts that end with a backslash when not empty.
#pragma once

#include <string>

#include "platform/Modules.h"

// Directory of a loaded module (None: the process executable), drive and directory
// of its file with the trailing backslash; empty when the module's file name
// cannot be read. The executable's and this service's own answers are cached.
std::string CDB_GetModuleDir(platform::ModuleHandle module);

namespace configdb {
// Forgets the cached module paths (tests only).
void ResetForTests();
}  // namespace configdb
