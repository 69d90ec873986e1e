// Message boxes, the only user interface of the program.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Ports.h"

namespace platform {

namespace mb {
constexpr std::uint32_t kOk = 0x0;              // MB_OK
constexpr std::uint32_t kYesNo = 0x4;           // MB_YESNO
constexpr std::uint32_t kIconQuestion = 0x20;   // MB_ICONQUESTION
constexpr std::uint32_t kIconInformation = 0x40;  // MB_ICONINFORMATION
constexpr std::uint32_t kIconError = 0x10;      // MB_ICONERROR
constexpr int kIdOk = 1;                        // IDOK
constexpr int kIdYes = 6;                       // IDYES
constexpr int kIdNo = 7;                        // IDNO
}  // namespace mb

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // MessageBoxA without owner window: ANSI texts, returns the button pressed
  // (mb::kIdYes, ...) or 0 when the box could not be shown.
  virtual int MessageBoxA(const std::string& text, const std::string& caption, std::uint32_t style) = 0;
  // MessageBoxW without owner window: UTF-16 texts; otherwise as MessageBoxA.
  virtual int MessageBoxW(const std::u16string& text, const std::u16string& caption, std::uint32_t style) = 0;
};

template <>
Dialogs& DefaultPort<Dialogs>();

}  // namespace platform
