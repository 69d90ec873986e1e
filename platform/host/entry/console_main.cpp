// The host build's console entry point: the program runs against the simulated
// machine named by SIMWIN_MACHINE and refuses to start without a usable one.
#include "platform/Entry.h"
#include "platform/Process.h"
#include "platform/host/Machine.h"
#include "text/Text.h"

int main(int argc, char** argv) {
  platform::HardenDllSearch();
  if (!platform::host::Machine::Current().usable()) return 1;  // Current() has said why
  // The terminal hands over UTF-8; the program, as on Windows, takes ANSI text
  // (and the machine maps ANSI paths back to the host's UTF-8 names).
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(text::Utf8ToAnsi(argv[i]));
  return ConsoleProgramMain(args);
}
