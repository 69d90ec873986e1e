#include "ProcessControl.h"

#include <cstdint>

#include "ProcessControlInt.h"
#include "platform/Process.h"
#include "text/Text.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace {
constexpr char16_t kCategory[] = u"WeXo.ThreadControl";
constexpr char16_t kSourceFile[] = u"BasisLibs_MitTracing\\ThreadControlLib\\ProcessControl";
}  // namespace

namespace ThreadControl {

bool TC_IsProcessElevated() {
  MethodTrace trace(16, kCategory, u"ThreadControl::TC_IsProcessElevated", kSourceFile, 598, u"");
  auto& tokens = platform::Port<platform::ProcessToken>();
  platform::TokenHandle token = platform::TokenHandle::None;
  if (platform::Error e = tokens.OpenProcessToken(platform::token::kQuery, token)) {
    TraceWrite(2, kCategory, u"OpenProcessToken() für den aktuellen Prozess schlug mit Fehler <%d> fehl!", e);
    return false;
  }
  bool elevated = false;
  std::uint32_t isElevated = 0;
  if (platform::Error e = tokens.GetTokenElevation(token, isElevated)) {
    TraceWrite(2, kCategory, u"GetTokenInformation() für den aktuellen Prozesshandle schlug mit Fehler <%d> fehl!", e);
  } else {
    elevated = isElevated != 0;
  }
  tokens.CloseToken(token);
  return elevated;
}

std::u16string ConvertToUnicode(const std::string& text) {
  // mbstowcs in the runtime's "C" locale, which nothing here changes: each byte
  // becomes the character of the same value, so every byte converts. A count
  // that differs from the text's is what a failing conversion would show.
  std::u16string wide = text::CrtToWide(text);
  if (wide.size() != text.size()) {
    TraceWrite(2, kCategory, u"ConvertToUnicode: Fehler beim Konvertieren des Strings <%S>!", text);
    return std::u16string();
  }
  return wide;
}

std::uint32_t TC_StartProcessAsyncA(const char* path) {
  MethodTrace trace(16, kCategory, u"ThreadControl::TC_StartProcessAsyncA", kSourceFile, 475, u"");
  if (path == nullptr) return _StartProcess(nullptr, nullptr, nullptr);
  // A failed conversion gives an empty name, which is then refused as not absolute.
  const std::u16string name = ConvertToUnicode(path);
  return _StartProcess(name.c_str(), nullptr, nullptr);
}

}  // namespace ThreadControl
