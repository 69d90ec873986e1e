// The texts the user sees, from config.ini beside the program.
#pragma once

#include <cstddef>

// Size of every message text buffer, with the terminating zero.
constexpr std::size_t kMessageTextSize = 2048;

// Reads one text of the section for the system language ("MESSAGES" on a German
// system, "MESSAGES_Eng" otherwise) from programDir + "config.ini". Every '$'
// becomes a line feed. Found: the text (at most 2047 bytes) is in outText, which
// must hold kMessageTextSize bytes. Not found (no file, section or key, or a path
// too long): outText is left as it was.
bool ReadMessageText(const char* programDir, const char* key, char* outText);
