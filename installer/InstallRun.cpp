// The installation run: one question, three import passes, one closing box.
#include <cstdint>
#include <cstring>
#include <string>

#include "CertificateStore.h"
#include "ConfigDb.h"
#include "MessageTexts.h"
#include "ProcessControl.h"
#include "platform/Dialogs.h"
#include "platform/Entry.h"

namespace {

// Returned when no caption text can be read; no box is shown then, because every box in the run
// needs a caption.
constexpr int kExitNoCaption = 13;
// Declining returns 0, the same code as a completed run.
constexpr int kExitDeclined = 0;

}  // namespace

int ProgramMain(platform::ModuleHandle self) {
  char caption[kMessageTextSize] = {};
  char question[kMessageTextSize] = {};
  const std::string programDir = CDB_GetModuleDir(self);
  const bool elevated = ThreadControl::TC_IsProcessElevated();
  auto& dialogs = platform::Port<platform::Dialogs>();

  if (!ReadMessageText(programDir.c_str(), "CAPTION", caption)) return kExitNoCaption;
  // The question text depends on elevation. When no such text is found, the run goes on without
  // asking.
  if (ReadMessageText(programDir.c_str(), elevated ? "PREINSTALLMESSAGE-ADMIN" : "PREINSTALLMESSAGE-USER", question)) {
    const int answer = dialogs.MessageBoxA(question, caption, platform::mb::kYesNo | platform::mb::kIconQuestion);
    if (answer != platform::mb::kIdYes) return kExitDeclined;
  }

  RunInstallationPasses(programDir, elevated);

  char closingText[kMessageTextSize] = {};
  char closingCaption[kMessageTextSize] = {};
  // A missing closing text leaves the zeroed buffer as it was. The box still appears, with empty
  // text, as long as the caption can be read again.
  ReadMessageText(programDir.c_str(), "POSTINSTALLMESSAGE", closingText);
  if (ReadMessageText(programDir.c_str(), "CAPTION", closingCaption))
    dialogs.MessageBoxA(closingText, closingCaption, platform::mb::kOk | platform::mb::kIconInformation);
  return 0;
}
