// The host build's entry point: the program runs against the simulated machine
// named by SIMWIN_MACHINE and refuses to start without a usable one.
#include <cstdio>

#include "platform/Entry.h"
#include "platform/Process.h"
#include "platform/host/Machine.h"

int main() {
  platform::HardenDllSearch();
  if (!platform::host::Machine::Current().usable()) return 2;  // Current() has said why
  return ProgramMain(platform::ModuleHandle::None);
}
