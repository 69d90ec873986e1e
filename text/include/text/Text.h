// Narrow and wide texts and the conversions the system uses between them.
//
// Narrow text: std::string bytes in the ANSI code page (Windows-1252).
// Wide text:   UTF-16 as char16_t / std::u16string on both builds (never wchar_t,
//              which is 32 bits wide on Linux).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// Length of a zero-terminated wide text; 0 for null.
std::size_t WideLength(const char16_t* s) noexcept;

// --- C runtime conversions in the default "C" locale -------------------------------
// The system never changes the runtime locale, so wcstombs/mbstowcs map each code
// unit up to U+00FF to the byte of the same value and back.

// Wide to narrow as wcstombs does in the "C" locale, cut to at most maxBytes bytes.
// A text that holds any character above U+00FF cannot be converted: returns false
// and leaves `out` empty.
bool CrtWideToNarrow(std::u16string_view in, std::size_t maxBytes, std::string& out);
// The same into a caller's buffer of `cap` bytes (cap >= 1): at most cap-1 bytes and
// a terminating zero. On failure the buffer holds the empty text. Never allocates,
// for the hot paths of tracing. Returns the number of bytes written (0 on failure).
std::size_t CrtWideToNarrowBuffer(std::u16string_view in, char* out, std::size_t cap) noexcept;
// The same, giving the empty text on failure (what the trace writer wants).
std::string CrtToNarrow(std::u16string_view in, std::size_t maxBytes = kNoLimit);
// Narrow to wide as mbstowcs does in the "C" locale: byte b becomes U+00bb.
std::u16string CrtToWide(std::string_view in);

// --- ANSI code page (Windows-1252) --------------------------------------------------
// MultiByteToWideChar(CP_ACP): bytes 0x80..0x9F map to their Windows-1252 characters;
// the five bytes Windows-1252 leaves undefined map to U+0081 etc. as Windows does.
std::u16string AnsiToWide(std::string_view in);
// WideCharToMultiByte(CP_ACP) with the default character: anything not in
// Windows-1252 becomes '?'.
std::string WideToAnsi(std::u16string_view in);

// --- UTF-8, for the host build's terminal and file names ------------------------------
std::string AnsiToUtf8(std::string_view in);
// Characters outside Windows-1252 become '?'. Invalid UTF-8 bytes are taken as
// Windows-1252 bytes, so that already-ANSI text survives unchanged.
std::string Utf8ToAnsi(std::string_view in);
std::string WideToUtf8(std::u16string_view in);
std::u16string Utf8ToWide(std::string_view in);

}  // namespace text
