// Registry files from outside (fixtures, the simulated machine's hive): any bytes
// must parse without fault, and a hive written back must read back to the same
// hive, so that importing never loses or changes what is already there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/RegFile.h"

using platform::host::ParseRegFile;
using platform::host::RegFileContents;
using platform::host::RegFileError;
using platform::host::RegHive;
using platform::host::RegFileText;
using platform::host::WriteRegFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the view the file is merged in and whether it is read
  // as a file to import or as the machine's hive file.
  const bool view32 = (data[0] & 1) != 0;
  const RegFileText kind = (data[0] & 2) != 0 ? RegFileText::kHive : RegFileText::kImport;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  RegFileContents contents;
  RegFileError error;
  if (!ParseRegFile(bytes, kind, contents, error)) {
    if (error.line == 0 || error.message.empty()) __builtin_trap();
    return 0;
  }
  RegHive hive;
  if (!hive.Apply(contents, view32, error)) return 0;
  const std::string written = WriteRegFile(hive);

  RegFileContents again;
  if (!ParseRegFile(written, RegFileText::kHive, again, error)) __builtin_trap();
  RegHive reread;
  if (!reread.Apply(again, false, error)) __builtin_trap();
  if (WriteRegFile(reread) != written) __builtin_trap();
  return 0;
}
