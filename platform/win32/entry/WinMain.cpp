// The Windows GUI entry point: harden the DLL search before anything else can load
// a library, then run the program. Command line and show state are ignored.
#include <windows.h>

#include "platform/Entry.h"
#include "platform/Process.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  platform::HardenDllSearch();
  return ProgramMain(static_cast<platform::ModuleHandle>(reinterpret_cast<std::uintptr_t>(instance)));
}
