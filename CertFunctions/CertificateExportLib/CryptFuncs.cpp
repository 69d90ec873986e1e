/*
 * Keeps one process-wide critical section that serialises certificate imports, with traced entry
 * and exit, and provides two certificate helpers. One widens narrow text byte by byte into a
 * CRT-allocated wide string; the other is the friendly-name setter for types 1, 2 and 9, which
 * uses it.
 */
#include "CryptFuncs.h"

#include <cstring>

#include "platform/Sync.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace {

constexpr char16_t kCategory[] = u"WeXo.Cert.CryptLib";
constexpr char16_t kSourceFile[] = u"CertFunctions\\CertificateExportLib\\CryptFuncs";
constexpr char16_t kHolder[] = u"ExportCertificatesToStore";  // the one operation that holds the section

// This flag only decides whether the "initialised" trace line is written; SyncSection creates the
// section once whatever the flag says.
bool g_syncSectionCreated = false;

platform::CriticalSection& SyncSection() {
  // Never destroyed: a thread may still leave it while the process ends.
  static platform::CriticalSection* section = new platform::CriticalSection();
  return *section;
}

}  // namespace

void EnterSyncSection() {
  MethodTrace trace(8, kCategory, u"EnterSyncSection", kSourceFile, 30, u"");
  TraceWrite(16, kCategory, u"Versuche, critical section in Funktion <%s> zu betreten...", kHolder);
  // Calling SyncSection here creates the section on first use; after a reset of the flag only this
  // trace line is repeated.
  if (!g_syncSectionCreated) {
    SyncSection();
    g_syncSectionCreated = true;
    TraceWrite(16, kCategory, u"critical section initialisiert von <%s>...", kHolder);
  }
  SyncSection().Enter();
  TraceWrite(16, kCategory, u"critical section betreten von Funktion <%s>...", kHolder);
}

void LeaveSyncSection() {
  MethodTrace trace(8, kCategory, u"LeaveSyncSection", kSourceFile, 45, u"");
  SyncSection().Leave();
  TraceWrite(16, kCategory, u"critical section verlassen von Funktion <%s>...", kHolder);
}

void ResetSyncSectionForTests() { g_syncSectionCreated = false; }

CrtWideText Create_Wsz_String(const char* text) {
  MethodTrace trace(8, kCategory, u"Create_Wsz_String", kSourceFile, 1612, u"");
  if (text == nullptr || *text == '\0') return nullptr;
  const std::size_t length = std::strlen(text);
  // One 16-bit unit per byte plus the terminator: a 3-byte text takes 8 bytes.
  auto* wide = static_cast<char16_t*>(std::malloc(2 * length + 2));
  if (wide == nullptr) return nullptr;
  // The runtime's locale is never changed: each byte becomes the character of the
  // same value.
  for (std::size_t i = 0; i < length; ++i) wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  wide[length] = u'\0';
  return CrtWideText(wide);
}

namespace CryptoFuncs {

void SetFriendlyName(platform::CertContext context, int certType) {
  MethodTrace trace(8, kCategory, u"SetFriendlyName", kSourceFile, 1561, u"");
  if (certType != 1 && certType != 2 && certType != 9) return;
  CrtWideText name = Create_Wsz_String(kFriendlyName);
  // The byte count includes the terminator and matches the allocation: a name of n characters
  // gives 2n + 2 bytes.
  const std::size_t bytes = 2 * (std::strlen(kFriendlyName) + 1);
  if (platform::Error e = platform::Port<platform::CertStores>().SetBlobProperty(
          context, platform::cert::kFriendlyNamePropId, 0, name.get(), bytes)) {
    TraceWrite(2, kCategory, u"CryptoFuncs::SetFriendlyName() -> Fehler <%d>", e);
  }
}

}  // namespace CryptoFuncs
