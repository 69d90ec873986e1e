// The host build's console entry point: the program runs against the simulated
// machine named by SIMWIN_MACHINE and refuses to start without a usable one.
#include "platform/Entry.h"
#include "platform/Process.h"
#include "platform/host/Machine.h"

int main(int argc, char** argv) {
  platform::HardenDllSearch();
  if (!platform::host::Machine::Current().usable()) return 1;  // Current() has said why
  return ConsoleProgramMain(std::vector<std::string>(argv, argv + argc));
}
