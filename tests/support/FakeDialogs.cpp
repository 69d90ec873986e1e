#include "FakeDialogs.h"

namespace testsupport {

int FakeDialogs::MessageBoxA(const std::string& text, const std::string& caption, std::uint32_t style) {
  shown.push_back({text, caption, style});
  if (!answers.empty()) {
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  return (style & 0xF) == platform::mb::kYesNo ? platform::mb::kIdNo : platform::mb::kIdOk;
}

}  // namespace testsupport
