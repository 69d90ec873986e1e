// simwin-reg: the registry of a simulated Windows machine, for people preparing
// a machine and for tests: merges .reg files into it as `reg import` does and
// lists a key as `reg query` does.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host/HostRegistry.h"
#include "platform/host/Machine.h"
#include "platform/host/RegFile.h"
#include "text/Text.h"

namespace fs = std::filesystem;
using platform::host::Machine;
using platform::host::RegHive;

namespace {

constexpr const char* kProgram = "simwin-reg";
// Exit status 1 is for files or keys that cannot be read or written, and 2 is for wrong usage, as
// the usage text promises.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The usage text goes to stdout for --help and to stderr after a usage error.
void Usage(std::ostream& out) {
  out << "usage: " << kProgram << " [--machine DIR] import FILE [/reg:32 | /reg:64]\n"
      << "       " << kProgram << " [--machine DIR] query KEY [/reg:32 | /reg:64]\n"
      << "The registry (HKEY_LOCAL_MACHINE) of a simulated Windows machine, kept in\n"
      << "DIR/registry/HKEY_LOCAL_MACHINE.reg.\n"
      << "\n"
      << "  import FILE    merges a .reg file (\"Windows Registry Editor Version 5.00\" or\n"
      << "                 REGEDIT4; UTF-16LE with byte order mark, else Windows-1252 bytes)\n"
      << "                 into the machine as reg import does\n"
      << "  query KEY      lists the values and subkeys of KEY, e.g. HKLM\\SOFTWARE\\Vendor\n"
      << "  /reg:32        the 32-bit view: keys below SOFTWARE are those under\n"
      << "                 SOFTWARE\\Wow6432Node; /reg:64 (the default) the 64-bit view\n"
      << "  --machine DIR  the machine directory (default: $" << Machine::kEnvVar << ")\n"
      << "  --help         this text\n"
      << "\n"
      << "Exit status 0 on success, 1 when a file or key cannot be read or written, 2 for\n"
      << "wrong usage.\n";
}

// Prints the message and then the whole usage text on stderr, and returns 2, so callers can return
// it directly as the exit status.
int UsageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  Usage(std::cerr);
  return kExitUsage;
}

// Unlike UsageError, this prints only the message and returns 1.
int Failure(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  return kExitFailure;
}

// Compares without regard to case. Each byte is cast to unsigned char because std::tolower of a
// negative char is undefined.
bool SameAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "HKLM\A\B" or "HKEY_LOCAL_MACHINE\A\B" to {"A", "B"}.
bool SplitKey(const std::string& key, std::vector<std::u16string>& path, std::string& problem) {
  // When there is no separator, sep is npos and substr takes the whole text as the root, so "HKLM"
  // alone gives an empty path, the top key of the hive.
  const std::size_t sep = key.find('\\');
  const std::string root = key.substr(0, sep);
  if (!SameAscii(root, "HKLM") && !SameAscii(root, "HKEY_LOCAL_MACHINE")) {
    problem = "the key must begin with HKLM or HKEY_LOCAL_MACHINE, the only hive of the machine: " + key;
    return false;
  }
  if (sep == std::string::npos) return true;
  // Runs of separators count as one, as RegOpenKeyEx takes them.
  const std::string rest = key.substr(sep + 1);
  // Example: for "HKLM\A\\B\", rest is "A\\B\". This pushes "A", skips the empty run between the
  // two separators, pushes "B", and ignores the trailing separator.
  std::size_t start = 0;
  while (start < rest.size()) {
    // find answers npos after the last separator, so min makes the last component end at the end
    // of the text.
    const std::size_t next = std::min(rest.find('\\', start), rest.size());
    // Names go from UTF-8 to UTF-16, the form the hive's paths take.
    if (next > start) path.push_back(text::Utf8ToWide(rest.substr(start, next - start)));
    start = next + 1;
  }
  return true;
}

// The table is indexed by the registry type number, REG_NONE being 0 and REG_QWORD 11. Other
// numbers answer nullptr so that Query can print them in hex.
const char* TypeName(std::uint32_t type) {
  static const char* const kNames[] = {"REG_NONE",
                                       "REG_SZ",
                                       "REG_EXPAND_SZ",
                                       "REG_BINARY",
                                       "REG_DWORD",
                                       "REG_DWORD_BIG_ENDIAN",
                                       "REG_LINK",
                                       "REG_MULTI_SZ",
                                       "REG_RESOURCE_LIST",
                                       "REG_FULL_RESOURCE_DESCRIPTOR",
                                       "REG_RESOURCE_REQUIREMENTS_LIST",
                                       "REG_QWORD"};
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : nullptr;
}

// Reads little-endian byte pairs. Bytes 41 00 42 00 give u"AB", and an odd last byte is dropped.
std::u16string Utf16(const std::vector<std::uint8_t>& data) {
  std::u16string out(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  return out;
}

// The data as reg query shows it.
std::string DataText(const RegHive::Value& value) {
  const std::vector<std::uint8_t>& d = value.data;
  char buffer[32];
  switch (value.type) {
    // For REG_SZ and REG_EXPAND_SZ the text ends at the first zero, so the terminator and anything
    // after it are not shown.
    case 1:
    case 2: {
      std::u16string s = Utf16(d);
      s.erase(std::min(s.find(u'\0'), s.size()));
      return text::WideToUtf8(s);
    }
    // For REG_MULTI_SZ the trailing zeros are stripped and inner zeros are shown as \0. For
    // example, "a\0b\0\0" becomes a\0b.
    case 7: {
      std::u16string s = Utf16(d);
      while (!s.empty() && s.back() == u'\0') s.pop_back();
      std::string out;
      for (char16_t c : s) out += c == u'\0' ? std::string("\\0") : text::WideToUtf8(std::u16string(1, c));
      return out;
    }
    // A little-endian REG_DWORD: bytes 01 00 00 00 give 0x1. d[3] is made unsigned before the
    // shift by 24 so that a byte of 0x80 or more does not overflow a signed int. Data of the wrong
    // length breaks out to the hex dump.
    case 4:
      if (d.size() != 4) break;
      std::snprintf(buffer, sizeof buffer, "0x%x",
                    static_cast<unsigned>(d[0] | d[1] << 8 | d[2] << 16 | static_cast<unsigned>(d[3]) << 24));
      return buffer;
    case 11:
      if (d.size() != 8) break;
      {
        unsigned long long v = 0;
        // A REG_QWORD is built from the highest byte (index 7) down to the lowest.
        for (int i = 7; i >= 0; --i) v = v << 8 | d[static_cast<std::size_t>(i)];
        std::snprintf(buffer, sizeof buffer, "0x%llx", v);
      }
      return buffer;
    default:
      break;
  }
  // All other types, and DWORD or QWORD data of the wrong length, are shown as upper-case hex:
  // bytes 0A FF give 0AFF, and empty data gives an empty text.
  std::string out;
  for (std::uint8_t b : d) {
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    out += buffer;
  }
  return out;
}

int Query(const Machine& machine, const std::string& keyArg, bool view32) {
  std::vector<std::u16string> path;
  std::string problem;
  // A malformed key is a usage error (2), not a failure.
  if (!SplitKey(keyArg, path, problem)) return UsageError(problem);
  // The shown name is built before the redirection, so messages and listings name the key as the
  // user gave it.
  std::string shown = "HKEY_LOCAL_MACHINE";
  for (const std::u16string& name : path) shown += "\\" + text::WideToUtf8(name);
  if (view32) platform::host::RedirectToView32(path);

  RegHive hive;
  // The hive is loaded from the machine directory afresh for each query.
  if (!platform::host::LoadLocalMachineHive(machine, hive, problem)) return Failure(problem);
  const RegHive::Key* key = hive.Find(path);
  if (key == nullptr) return Failure("no key " + shown + (view32 ? " in the 32-bit view" : ""));

  std::cout << "\n" << shown << "\n";
  for (const RegHive::Value& value : key->values) {
    const char* typeName = TypeName(value.type);
    std::string type = typeName ? typeName : "";
    // Type numbers without a name are printed in hex, e.g. 0x2a.
    if (!typeName) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "0x%x", value.type);
      type = buffer;
    }
    // A value with an empty name is the key's default value.
    const std::string name = value.name.empty() ? "(Default)" : text::WideToUtf8(value.name);
    std::cout << "    " << name << "    " << type << "    " << DataText(value) << "\n";
  }
  // A blank line separates the values from the subkeys only when there are subkeys.
  if (!key->subkeys.empty()) std::cout << "\n";
  for (const auto& entry : key->subkeys) std::cout << shown << "\\" << text::WideToUtf8(entry.second->name) << "\n";
  // The flush comes before the stream check, so that a failed write (for example a closed pipe)
  // gives exit status 1.
  std::cout.flush();
  return std::cout ? 0 : Failure("cannot write the listing");
}

}  // namespace

int main(int argc, char** argv) {
  std::string machineDir;
  bool machineGiven = false;
  std::vector<std::string> positional;
  bool view32 = false;
  // Options may appear before or after the command and its argument.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Help is answered as soon as it is seen. Arguments that are still unread are not checked.
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      Usage(std::cout);
      return 0;
    }
    if (arg == "--machine") {
      if (i + 1 >= argc) return UsageError("--machine needs a directory");
      machineDir = argv[++i];
      machineGiven = true;
    } else if (arg.compare(0, 10, "--machine=") == 0) {
      machineDir = arg.substr(10);
      machineGiven = true;
    } else if (SameAscii(arg, "/reg:32") || SameAscii(arg, "/reg:64")) {
      view32 = SameAscii(arg, "/reg:32");
    } else if (arg.size() > 1 && (arg[0] == '-' || (arg[0] == '/' && positional.empty()))) {
      return UsageError("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return UsageError("no command");
  const std::string command = positional[0];
  if (command != "import" && command != "query") return UsageError("unknown command " + command);
  if (positional.size() != 2) return UsageError(command + " takes exactly one " + (command == "import" ? "FILE" : "KEY"));

  // $kEnvVar is used only when --machine was not given, and an empty value counts as unset.
  if (!machineGiven) {
    const char* env = std::getenv(Machine::kEnvVar);
    if (env == nullptr || *env == '\0') {
      return UsageError(std::string("no machine: give --machine DIR or set ") + Machine::kEnvVar);
    }
    machineDir = env;
  }
  std::error_code ec;
  // The error_code overload does not throw. A path that cannot be examined counts as no directory.
  if (!fs::is_directory(machineDir, ec)) return Failure("machine directory " + machineDir + " does not exist");
  const Machine machine{fs::path(machineDir)};

  // Every command other than query that reaches this point is import.
  if (command == "query") return Query(machine, positional[1], view32);
  std::string error;
  if (!platform::host::ImportRegFile(machine, positional[1], view32, error)) return Failure(error);
  std::cout << "imported " << positional[1] << (view32 ? " (32-bit view)" : "") << " into "
            << platform::host::LocalMachineHivePath(machine).string() << "\n";
  return 0;
}
