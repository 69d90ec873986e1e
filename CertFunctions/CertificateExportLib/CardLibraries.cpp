#include "CardLibraries.h"

#include <cstring>
#include <string>

#include "ConfigDb.h"
#include "ConfigDbInternal.h"
#include "ExceptionTranslator.h"
#include "platform/Modules.h"
#include "text/Text.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace {

constexpr char16_t kCategory[] = u"WeXo.Cert.Export";
constexpr char16_t kSourceFile[] = u"CertFunctions\\CertificateExportLib\\CertificateStore";
constexpr char kComponent[] = "Z3310804";
constexpr char kAsn1Library[] = "TRUVKAAsn1N003.dll";
constexpr char16_t kBaseLibrary[] = u"TRUVKAbase002.dll";
constexpr unsigned kPathSize = 260;  // path buffers with their terminating zero

constexpr int kAsn1NotLoaded = 1;
constexpr int kBaseNotLoaded = -1;
constexpr int kBaseExportMissing = -2;
constexpr int kNoCertificateRead = 13;  // the chain's start: nothing has answered yet
constexpr int kNullBuffer = 1150;
constexpr std::uint32_t kUsableWithRemark = 260;

using platform::Error;
using platform::ModuleHandle;
namespace err = platform::err;

// Call shapes of the ASN.1 library's exports that this program calls.
using SetCertificateFn = std::uint32_t (*)(std::uint32_t* handle, const std::uint8_t* der, std::uint32_t length,
                                           std::uint32_t flags);
using GetTextFn = std::uint32_t (*)(std::uint32_t handle, char* text, std::uint32_t* size);
using FreeCertMemoryFn = std::uint32_t (*)(std::uint32_t handle);

// The ASN.1 library's exports in the order they are resolved. The trace line of a
// missing one names the export, except for GetSubjectGender, whose line has always
// said "SubjectGender".
struct Asn1Export {
  const char* name;
  const char* nameInLine;
};
constexpr Asn1Export kAsn1Exports[] = {
    {"SetCertificate", "SetCertificate"},
    {"freeCertMemory", "freeCertMemory"},
    {"GetKeyModulusLen", "GetKeyModulusLen"},
    {"GetSubjectEmailAddress", "GetSubjectEmailAddress"},
    {"GetSubjectGivenName", "GetSubjectGivenName"},
    {"GetSubjectSurName", "GetSubjectSurName"},
    {"GetSubjectCommonName", "GetSubjectCommonName"},
    {"GetSubjectGender", "SubjectGender"},
    {"GetKeyModulus", "GetKeyModulus"},
    {"GetKeyExponentLen", "GetKeyExponentLen"},
    {"GetKeyExponent", "GetKeyExponent"},
    {"GetIssuerCommonName", "GetIssuerCommonName"},
    {"GetInfoSerialNr", "GetInfoSerialNr"},
    {"GetSubjectSerialNr", "GetSubjectSerialNr"},
    {"GetInfoNotAfterYear", "GetInfoNotAfterYear"},
    {"GetInfoNotAfterMonth", "GetInfoNotAfterMonth"},
    {"GetInfoNotAfterDay", "GetInfoNotAfterDay"},
    {"GetInfoNotAfterHour", "GetInfoNotAfterHour"},
    {"GetInfoNotAfterMinute", "GetInfoNotAfterMinute"},
    {"GetInfoNotAfterSecond", "GetInfoNotAfterSecond"},
};
constexpr std::size_t kAsn1ExportCount = sizeof(kAsn1Exports) / sizeof(kAsn1Exports[0]);
enum Asn1Entry : std::size_t {
  kSetCertificate = 0,
  kFreeCertMemory = 1,
  kGetIssuerCommonName = 11,
  kGetInfoSerialNr = 12,
  kGetSubjectSerialNr = 13,
};

// Resolved but never called by this program.
constexpr const char* kBaseExports[] = {
    "TRUVKAbase_IsChipcardInserted", "TRUVKAbase_ReadCertificates", "TRUVKAbase_Universal",
    "TRUVKAbase_GetErrorText",       "TRUVKAbase_GetApplication",   "TRUVKAbase_CryptOnCard",
};
constexpr std::size_t kBaseExportCount = sizeof(kBaseExports) / sizeof(kBaseExports[0]);

// Process-wide, unlocked: every call comes from the main thread.
struct State {
  bool ready = false;
  ModuleHandle asn1 = ModuleHandle::None;
  void* asn1Entries[kAsn1ExportCount] = {};
  ModuleHandle base = ModuleHandle::None;
  void* baseEntries[kBaseExportCount] = {};
};
State& Libraries() {
  static State state;
  return state;
}

// An export's address as the function it is: how every caller of GetProcAddress
// works.
template <class Fn>
Fn As(void* address) {
  return reinterpret_cast<Fn>(address);
}

// Whether `directory` (as the configuration service answered for the component)
// is the component's registered program directory. Without a registration the
// service answers the program's own directory, which for this program is a
// download folder: a library found there may have been planted by anyone, and the
// program runs elevated. That counts as "not found".
bool IsRegisteredProgramDirectory(const std::string& directory) {
  return !directory.empty() && directory == configdb::_GetProgDirFromRegistry(kComponent);
}

}  // namespace

void LoadASN1DLL() {
  State& state = Libraries();
  char directory[kPathSize] = {};
  if (CDB_GetProgDir(kComponent, directory, kPathSize, 0) != 0) return;
  if (!IsRegisteredProgramDirectory(directory)) return;

  // Only a full path loads exactly the component's file; a path that does not fit
  // its buffer would be cut to a file of another name. Rather not load at all.
  const std::string path = std::string(directory) + kAsn1Library;
  if (!_IsFullPath(path)) {
    TraceWrite(2, kCategory, u"LoadASN1DLL, <%S> ist kein vollständiger Pfad, die Dll wird nicht geladen!", path);
    return;
  }
  if (path.size() >= kPathSize) {
    TraceWrite(2, kCategory, u"LoadASN1DLL, Pfad <%S> ist länger als %d Zeichen, die Dll wird nicht geladen!",
               path, static_cast<int>(kPathSize - 1));
    return;
  }
  TraceWrite(8, kCategory, u"LoadASN1DLL, dll=<%S>", path);

  platform::Modules& modules = platform::Port<platform::Modules>();
  ModuleHandle module = ModuleHandle::None;
  const Error loadError = modules.LoadLibrary(path, module);
  state.asn1 = module;
  if (loadError != err::kSuccess) {
    TraceWrite(2, kCategory, u"LoadASN1DLL, LoadLibrary <%S> returned NULL, LastError:0x%X", path, loadError);
    return;
  }
  // The handle is a pointer on Windows; the line has always shown its low 32 bits.
  TraceWrite(8, kCategory, u"LoadASN1DLL, LoadLibrary <%S> returned Handle 0x%X", path,
             static_cast<std::uint32_t>(static_cast<std::uintptr_t>(module)));

  for (std::size_t i = 0; i < kAsn1ExportCount; ++i) {
    void* address = nullptr;
    if (Error e = modules.GetProcAddress(module, kAsn1Exports[i].name, address)) {
      address = nullptr;
      TraceWrite(2, kCategory, u"LoadASN1DLL: GetProcAddress(%S) returned NULL, LastError:0x%X",
                 kAsn1Exports[i].nameInLine, e);
    }
    state.asn1Entries[i] = address;
  }
}

int LoadBaseDll() {
  MethodTrace trace(8, kCategory, u"LoadBaseDll", kSourceFile, 308, u"");
  State& state = Libraries();
  if (state.base != ModuleHandle::None) return 0;

  const std::u16string directory = CDB_GetProgDir(std::u16string(u"Z3310804"), false);
  if (!IsRegisteredProgramDirectory(_ConvertToUnicode(directory))) {
    TraceWrite(2, kCategory, u"Fehler beim Laden von <%s%s>, Programmverzeichnis nicht registriert!", directory,
               kBaseLibrary);
    return kBaseNotLoaded;
  }
  const std::u16string path = directory + kBaseLibrary;
  // As for the ASN.1 library: never a bare name (that would be a search), never a
  // path Windows would refuse or cut.
  if (!_IsFullPath(path)) {
    TraceWrite(2, kCategory, u"Fehler beim Laden von <%s>, kein vollständiger Pfad!", path);
    return kBaseNotLoaded;
  }
  if (path.size() >= kPathSize) {
    TraceWrite(2, kCategory, u"Fehler beim Laden von <%s>, Pfad länger als %d Zeichen!", path,
               static_cast<int>(kPathSize - 1));
    return kBaseNotLoaded;
  }
  platform::Modules& modules = platform::Port<platform::Modules>();
  ModuleHandle module = ModuleHandle::None;
  if (Error e = modules.LoadLibraryW(path, module)) {
    TraceWrite(2, kCategory, u"Fehler beim Laden von <%s>, LastError: <0x%08x>!", path, e);
    return kBaseNotLoaded;
  }
  state.base = module;

  int result = 0;
  for (std::size_t i = 0; i < kBaseExportCount; ++i) {
    void* address = nullptr;
    if (Error e = modules.GetProcAddress(module, kBaseExports[i], address)) {
      address = nullptr;
      TraceWrite(2, kCategory, u"Fehler beim Laden von dll-ptr <%S>, LastError: <0x%08x>!", kBaseExports[i], e);
      result = kBaseExportMissing;
    }
    state.baseEntries[i] = address;
  }
  return result;
}

int InitializeDlls() {
  MethodTrace trace(8, kCategory, u"InitializeDlls", kSourceFile, 400, u"");
  State& state = Libraries();
  if (state.ready) return 0;

  std::memcpy(ExceptionTranslator::TranslatorTraceCategory, kCategory, sizeof kCategory);
  InstallInvalidParameterHandlerForProcess();
  InstallSeTranslatorForThread();

  LoadASN1DLL();
  if (state.asn1 == ModuleHandle::None) {
    TraceWrite(2, kCategory, u"ASN1-Dll konnte nicht geladen werden!");
    TraceWrite(2, kCategory, u"Base-Dll konnte nicht geladen werden!");
    return kAsn1NotLoaded;
  }
  const int base = LoadBaseDll();
  if (base != 0) {
    TraceWrite(2, kCategory, u"Base-Dll konnte nicht geladen werden!");
    return base;
  }
  state.ready = true;
  return 0;
}

int GetIssuerAndSerial(const std::uint8_t* certificate, std::size_t size, char* issuerCommonName,
                       std::uint32_t* issuerSize, char* serialNumber, std::uint32_t* serialSize, char* userId,
                       std::uint32_t* userIdSize) {
  MethodTrace trace(8, kCategory, u"GetIssuerAndSerial", kSourceFile, 1068, u"");
  InitializeDlls();
  // The library would write through every one of these.
  if (issuerCommonName == nullptr || serialNumber == nullptr || userId == nullptr || issuerSize == nullptr ||
      serialSize == nullptr || userIdSize == nullptr) {
    return kNullBuffer;
  }
  issuerCommonName[0] = '\0';
  serialNumber[0] = '\0';
  std::uint32_t handle = 0;

  const State& state = Libraries();
  std::uint32_t code = kNoCertificateRead;
  if (auto setCertificate = As<SetCertificateFn>(state.asn1Entries[kSetCertificate])) {
    code = setCertificate(&handle, certificate, static_cast<std::uint32_t>(size), 0);
  }
  TraceWrite(8, kCategory, u"GetIssuerAndSerial, pSetCertificate liefert 0x%X", code);

  struct Read {
    Asn1Entry entry;
    char* text;
    std::uint32_t* size;
    const char16_t* line;
  };
  const Read reads[] = {
      {kGetIssuerCommonName, issuerCommonName, issuerSize, u"GetIssuerAndSerial, pGetIssuerCommonName liefert 0x%X"},
      {kGetInfoSerialNr, serialNumber, serialSize, u"GetIssuerAndSerial, pGetInfoSerialNr liefert 0x%X"},
      {kGetSubjectSerialNr, userId, userIdSize, u"GetIssuerAndSerial, pGetSubjectSerialNr liefert 0x%X"},
  };
  for (const Read& read : reads) {
    auto getText = As<GetTextFn>(state.asn1Entries[read.entry]);
    if (getText != nullptr && (code == 0 || code == kUsableWithRemark)) code = getText(handle, read.text, read.size);
    TraceWrite(8, kCategory, read.line, code);
  }

  if (auto freeCertMemory = As<FreeCertMemoryFn>(state.asn1Entries[kFreeCertMemory])) freeCertMemory(handle);
  TraceWrite(8, kCategory, u"GetIssuerAndSerial, pfreeCertMemory liefert 0x%X", code);
  return static_cast<int>(code);
}

namespace cardlibraries {
void ResetForTests() { Libraries() = State{}; }
}  // namespace cardlibraries
