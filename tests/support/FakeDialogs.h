// Message boxes that record what they show and answer from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/Dialogs.h"

namespace testsupport {

class FakeDialogs : public platform::Dialogs {
 public:
  struct Box {
    std::string text;
    std::string caption;
    std::uint32_t style;
    bool wide = false;
  };
  // Answers given in turn; without one, Yes/No boxes answer No and others OK.
  std::deque<int> answers;
  std::vector<Box> shown;

  int MessageBoxA(const std::string& text, const std::string& caption, std::uint32_t style) override;
  // Recorded in `shown` too, with the texts in UTF-8 and `wide` set.
  int MessageBoxW(const std::u16string& text, const std::u16string& caption, std::uint32_t style) override;
};

}  // namespace testsupport
