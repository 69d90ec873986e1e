// The support tool's program: its command line to the core, the console's streams
// for its output.
#include <cstdio>

#include "SupportTool.h"
#include "platform/Entry.h"

int ConsoleProgramMain(const std::vector<std::string>& args) {
  const std::string program = args.empty() ? std::string() : args[0];
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  std::string out, err;
  const int code = CertificateSupport::Run(program, rest, out, err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return code;
}
