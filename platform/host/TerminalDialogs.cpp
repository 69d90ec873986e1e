/*
 * Shows message boxes on the terminal as an optional icon label, the caption and the text, each
 * converted to UTF-8. An OK box only prints and answers IDOK. A yes/no box prompts and reads one
 * line from `in_`. Other button styles answer 0 without printing. The wide call converts to ANSI
 * and takes the same path.
 */
#include "platform/host/TerminalDialogs.h"

#include <cctype>
#include <string>

#include "text/Text.h"

namespace platform::host {

namespace {

// Buttons sit in the low four bits of the style and the icon in the next four, so each is compared
// after masking.
constexpr std::uint32_t kButtonMask = 0xF;
constexpr std::uint32_t kIconMask = 0xF0;

const char* IconLabel(std::uint32_t style) {
  switch (style & kIconMask) {
    case mb::kIconError: return "[error] ";
    case mb::kIconQuestion: return "[question] ";
    case mb::kIconInformation: return "[information] ";
    default: return "";
  }
}

// Terminal text: UTF-8, and Windows line ends without their carriage return.
std::string ForTerminal(const std::string& ansi) {
  // Converted first, so the '\r' removal below works on UTF-8 bytes.
  std::string utf8 = text::AnsiToUtf8(ansi);
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    if (c != '\r') out += c;
  }
  return out;
}

// Also lowercases, so " YES\n" becomes "yes".
std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out = s.substr(b, e - b);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

int TerminalDialogs::MessageBoxA(const std::string& text, const std::string& caption, std::uint32_t style) {
  const std::uint32_t buttons = style & kButtonMask;
  if (buttons != mb::kOk && buttons != mb::kYesNo) return 0;

  // Held across printing and reading, so concurrent boxes neither interleave their text nor take
  // each other's answers.
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << IconLabel(style) << ForTerminal(caption) << '\n' << ForTerminal(text) << '\n';
  if (buttons == mb::kOk) {
    out_.flush();
    // A failed output stream answers 0 rather than IDOK.
    return out_ ? mb::kIdOk : 0;
  }
  // German and English answers both count: the program speaks either language.
  out_ << "[j/n, y/n] " << std::flush;
  if (!out_) return 0;
  std::string line;
  // End of input or a failed read counts as No.
  if (!std::getline(in_, line)) return mb::kIdNo;
  const std::string answer = Trimmed(line);
  // Any other reply, including an empty line, is No.
  if (answer == "y" || answer == "yes" || answer == "j" || answer == "ja") return mb::kIdYes;
  return mb::kIdNo;
}

int TerminalDialogs::MessageBoxW(const std::u16string& text, const std::u16string& caption, std::uint32_t style) {
  return MessageBoxA(text::WideToAnsi(text), text::WideToAnsi(caption), style);
}

}  // namespace platform::host
