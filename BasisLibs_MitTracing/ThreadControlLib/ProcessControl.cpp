#include "ProcessControl.h"

#include <cstdint>

#include "platform/Process.h"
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

}  // namespace ThreadControl
