// Building the lines. Everything written by one call is built here in full before
// any lock is taken, so the writers only append finished bytes.
//
//   2026-12-12 17:58:01.123 [pid 1234 tid 5678] L8 WeXo.Cert.Export: text
#pragma once

#include <cstddef>
#include <string>

namespace tkum {

// Hex dumps show at most this many bytes.
constexpr std::size_t kMaxDumpBytes = 65536;

// "function (sourceFile:line): " or the pieces of it that are given; empty when
// neither function nor file is given.
std::string FormatLocation(const char* sourceFile, int line, const char* function);

// One line with line end. Line breaks inside the text become "\n", trailing ones
// are dropped; all other bytes stay as they are.
std::string FormatLine(int level, const char* category, const std::string& location, const char* text);

// A caption line and one line per 16 bytes, each with the full prefix so that
// every line of the file can be searched and sorted alike.
std::string FormatDump(int level, const char* category, const std::string& location, const char* caption,
                       const void* data, std::size_t size);

}  // namespace tkum
