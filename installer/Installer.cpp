// Program entry of the certificate installer. The installation run (question,
// three import passes, closing box) is built on top of the certificate store
// library, which is not part of the program yet: until then the program ends at
// once with exit code 0 and touches nothing.
#include "platform/Entry.h"

int ProgramMain(platform::ModuleHandle) { return 0; }
