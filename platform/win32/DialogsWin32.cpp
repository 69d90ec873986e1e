// Dialogs over user32's MessageBoxA and MessageBoxW.
#include <windows.h>

#include "platform/Dialogs.h"

namespace platform {
namespace {

class Win32Dialogs final : public Dialogs {
 public:
  int MessageBoxA(const std::string& text, const std::string& caption, std::uint32_t style) override {
    // No owner window: the program has none, and the box must not be tied to a
    // window of another process.
    return ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), style);
  }

  int MessageBoxW(const std::u16string& text, const std::u16string& caption, std::uint32_t style) override {
    return ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()),
                         reinterpret_cast<const wchar_t*>(caption.c_str()), style);
  }
};

}  // namespace

template <>
Dialogs& DefaultPort<Dialogs>() {
  static Win32Dialogs instance;
  return instance;
}

}  // namespace platform
