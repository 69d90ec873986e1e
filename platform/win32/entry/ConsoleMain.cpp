// The Windows console entry point: harden the DLL search before anything else can
// load a library, then run the program with its command line (ANSI, as the C
// runtime hands it to main).
#include "platform/Entry.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
  platform::HardenDllSearch();
  return ConsoleProgramMain(std::vector<std::string>(argv, argv + argc));
}
