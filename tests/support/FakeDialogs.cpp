/*
 * Message boxes that record each box in `shown` and answer from the `answers` queue; the wide form
 * converts its texts and reuses the narrow one.
 */
#include "FakeDialogs.h"

#include "text/Text.h"

namespace testsupport {

int FakeDialogs::MessageBoxA(const std::string& text, const std::string& caption, std::uint32_t style) {
  shown.push_back({text, caption, style});
  if (!answers.empty()) {
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // The low four style bits select the button set; only Yes/No gets the default No.
  return (style & 0xF) == platform::mb::kYesNo ? platform::mb::kIdNo : platform::mb::kIdOk;
}

int FakeDialogs::MessageBoxW(const std::u16string& text, const std::u16string& caption, std::uint32_t style) {
  const int answer = MessageBoxA(text::WideToUtf8(text), text::WideToUtf8(caption), style);
  // MessageBoxA has just pushed this box, so back() is the one to mark as wide.
  shown.back().wide = true;
  return answer;
}

}  // namespace testsupport
