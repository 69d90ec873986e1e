// Message boxes on a terminal: the box is printed, a Yes/No box reads the answer
// from a line of input.
#pragma once

#include <istream>
#include <mutex>
#include <ostream>

#include "platform/Dialogs.h"

namespace platform::host {

class TerminalDialogs final : public Dialogs {
 public:
  TerminalDialogs(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  // MB_OK: prints and answers IDOK at once. MB_YESNO: asks, answers IDYES for
  // y/yes/j/ja (any case), IDNO for anything else and for the end of input.
  // Other button sets, or an output that cannot be written, answer 0.
  int MessageBoxA(const std::string& text, const std::string& caption, std::uint32_t style) override;
  // The same box; texts beyond the ANSI code page show as '?'.
  int MessageBoxW(const std::u16string& text, const std::u16string& caption, std::uint32_t style) override;

 private:
  std::istream& in_;
  std::ostream& out_;
  std::mutex mutex_;  // one box at a time, as boxes of one thread would be
};

}  // namespace platform::host
