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
#include "tracing/Trace.h"

namespace {

constexpr std::size_t kFolderPathSize = 260;
constexpr int kExitNoCaption = 13;
constexpr int kExitDeclined = 0;

using PassOperation = void (*)(const char*);

struct Pass {
  const char* folder;
  PassOperation elevated;
  PassOperation limited;
};

constexpr Pass kPasses[] = {
    {"Root", PutAllCACertificatesInStore, PutAllCACertificatesInUserStore},
    {"Intermediate", PutAllIntermediateCACertificatesInStore, PutAllIntermediateCACertificatesInUserStore},
    {"TrustedPublisher", PutAllTrustedPublisherCertificatesInStore, PutAllTrustedPublisherCertificatesInUserStore},
};

}  // namespace

int ProgramMain(platform::ModuleHandle self) {
  char caption[kMessageTextSize] = {};
  char question[kMessageTextSize] = {};
  const std::string programDir = CDB_GetModuleDir(self);
  const bool elevated = ThreadControl::TC_IsProcessElevated();
  auto& dialogs = platform::Port<platform::Dialogs>();

  if (!ReadMessageText(programDir.c_str(), "CAPTION", caption)) return kExitNoCaption;
  if (ReadMessageText(programDir.c_str(), elevated ? "PREINSTALLMESSAGE-ADMIN" : "PREINSTALLMESSAGE-USER", question)) {
    const int answer = dialogs.MessageBoxA(question, caption, platform::mb::kYesNo | platform::mb::kIconQuestion);
    if (answer != platform::mb::kIdYes) return kExitDeclined;
  }

  for (const Pass& pass : kPasses) {
    const std::string folderPath = programDir + pass.folder;
    if (folderPath.size() >= kFolderPathSize) {
      // Longer than any folder path the import can search: skip this pass only.
      TraceWrite(2, u"WeXo.Cert.Export", u"Ordnerpfad zu lang, Import übersprungen: <%S>", folderPath);
      continue;
    }
    (elevated ? pass.elevated : pass.limited)(folderPath.c_str());
  }

  char closingText[kMessageTextSize] = {};
  char closingCaption[kMessageTextSize] = {};
  ReadMessageText(programDir.c_str(), "POSTINSTALLMESSAGE", closingText);
  if (ReadMessageText(programDir.c_str(), "CAPTION", closingCaption))
    dialogs.MessageBoxA(closingText, closingCaption, platform::mb::kOk | platform::mb::kIconInformation);
  return 0;
}
