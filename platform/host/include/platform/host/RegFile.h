// Registry export files (".reg") and the registry tree the simulated machine keeps
// in one of them. Pure text work with no file access, so it can be fuzzed alone.
//
// The format is the one regedit exports and reg import reads:
//
//   Windows Registry Editor Version 5.00        (or REGEDIT4)
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Vendor]        creates the key and its parents
//   @="default value"                           the unnamed value
//   "Name"="text with \"quotes\" and \\"        REG_SZ; \" \\ \n \r are escapes
//   "Count"=dword:0000002a                      REG_DWORD, 1 to 8 hex digits
//   "Blob"=hex:01,02,ff                         REG_BINARY
//   "Path"=hex(2):25,00,41,00,25,00,00,00       any type by number; the bytes as
//                                               stored (strings UTF-16LE; in REGEDIT4
//                                               files hex(1)/(2)/(7) are ANSI bytes)
//   "Old"=-                                     deletes the value
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Gone]         deletes the key and all below it
//   ; comment
//
// Hex data continues on the next line after a trailing backslash. A ';' after a
// complete value starts a comment. An unknown escape such as "\T" loses its
// backslash, as reg import drops it. A file to import is UTF-16LE with a byte order
// mark (as regedit writes them) or, without one, bytes of the ANSI code page
// (Windows-1252): reg import reads UTF-8 bytes as the letters 1252 gives them, and
// takes neither a UTF-8 byte order mark nor UTF-16 without one. The simulated
// machine's own hive file is UTF-8 (see WriteRegFile).
//
// Names and string data are kept as UTF-16, as the registry stores them. Key and
// value names compare without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

constexpr const char16_t* kLocalMachineRoot = u"HKEY_LOCAL_MACHINE";

// Where and why a file could not be read or applied. `line` counts from 1; 0 when
// the problem is not tied to a line.
struct RegFileError {
  std::size_t line = 0;
  std::string message;  // UTF-8, without the file name
  // "<fileName>: line <n>: <message>".
  std::string Describe(const std::string& fileName) const;
};

struct RegValueChange {
  std::size_t line = 0;
  std::u16string name;  // "" for the unnamed (default) value
  bool remove = false;  // "name"=-
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;  // as stored: strings are UTF-16LE
};

struct RegKeyChange {
  std::size_t line = 0;
  std::vector<std::u16string> path;  // root key first, e.g. {"HKEY_LOCAL_MACHINE", "SOFTWARE"}
  bool remove = false;               // [-path]; its values, if any, are ignored
  std::vector<RegValueChange> values;
};

// A parsed file: the sections in file order.
struct RegFileContents {
  std::vector<RegKeyChange> keys;
};

// Parses the bytes of a .reg file. On failure `error` names the first bad line and
// `out` holds only part of the file.
enum class RegFileText {
  kImport,  // a file for reg import: UTF-16LE with byte order mark, else ANSI
  kHive,    // the machine's hive file: UTF-16LE with byte order mark, else UTF-8
};
bool ParseRegFile(std::string_view bytes, RegFileText kind, RegFileContents& out, RegFileError& error);

// The form names take for comparison: upper case of the letters of Windows-1252,
// Latin Extended-A, Greek and Cyrillic, every other code unit unchanged.
std::u16string FoldRegName(std::u16string_view name);

// The 32-bit view of a path below HKEY_LOCAL_MACHINE (no root component): SOFTWARE
// and the keys below it move to SOFTWARE\Wow6432Node, except that key itself and
// what is already below it. So the 32-bit view of SOFTWARE enumerates the keys of
// Wow6432Node, as Windows shows it to 32-bit programs. Other keys (SYSTEM, ...) are
// shared by both views.
void RedirectToView32(std::vector<std::u16string>& pathBelowRoot);

// One hive (HKEY_LOCAL_MACHINE).
class RegHive {
 public:
  struct Value {
    std::u16string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
  };
  struct Key {
    std::u16string name;
    std::vector<Value> values;  // in the order they were first set
    // By folded name, so iteration gives the order Windows enumerates subkeys in.
    std::map<std::u16string, std::unique_ptr<Key>> subkeys;

    const Value* FindValue(std::u16string_view name) const;
    const Key* FindSubkey(std::u16string_view name) const;
  };

  const Key& root() const { return root_; }
  // The key at a path below the root ({} is the root itself); null when missing.
  const Key* Find(const std::vector<std::u16string>& pathBelowRoot) const;

  // Merges a parsed file as reg import does: sections create keys, values are set
  // or deleted, [-key] removes a key with everything below it; deleting what is
  // missing is no error. With `view32`, paths below SOFTWARE are redirected as
  // RedirectToView32 does. Every section must name HKEY_LOCAL_MACHINE; when one
  // does not, nothing is changed and `error` names its line.
  bool Apply(const RegFileContents& contents, bool view32, RegFileError& error);

 private:
  Key root_{kLocalMachineRoot, {}, {}};
};

// The hive as a .reg file: the header, then a section for every key that has
// values or no subkeys (keys with subkeys exist through them), depth first in
// enumeration order; CRLF line ends; hex data wrapped at 80 columns as regedit
// does. Strings that a quoted form cannot carry (no single terminating zero, line
// breaks) are written as hex(1). The text is UTF-8 without byte order mark, or
// UTF-16LE with one when a name or string holds an unpaired surrogate, which
// UTF-8 cannot carry. ParseRegFile reads the result back to the same hive.
std::string WriteRegFile(const RegHive& hive);

}  // namespace platform::host
