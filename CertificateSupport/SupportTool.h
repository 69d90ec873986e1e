// The support tool: verbs for the people who install and support the product,
// run from a console. The core parses the command line, runs the verb and writes
// to the streams it is given, so tests drive it against the fakes; the programs
// (CertificateSupport.exe, certificate-support) only hand over their arguments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace CertificateSupport {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the verb ran and failed, or its input was unusable
constexpr int kExitUsage = 2;    // the command line was wrong; the usage text went to `err`

// Largest certificate file the tool reads, as the folder import of the installer.
constexpr std::size_t kMaxCertificateBytes = 4096;

// Runs one command line. `args` are the arguments after the program; `program` is
// the program's path or name as started, shown in the usage text. Results are
// appended to `out` (plain text), messages for a person to `err`. Answers the exit
// code. Plain strings rather than streams: the C++ stream library would triple the
// size of the shipped program.
int Run(const std::string& program, const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace CertificateSupport
