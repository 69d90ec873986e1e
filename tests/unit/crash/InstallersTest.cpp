// Where the system installs the translator and the invalid-parameter handlers:
// the import passes and the settings reader for their duration (a foreign
// handler is back afterwards), the card library bindings and the card helper's
// entry points for good.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CardLibraries.h"
#include "CertificateINISettings.h"
#include "CertificateStore.h"
#include "ConfigDb.h"
#include "CryptFuncs.h"
#include "ExceptionTranslator.h"
#include "FakeMachine.h"
#include "ZAMO_HelperLib.h"
#include "ZAMO_Kwpl.h"
#include "text/Text.h"

namespace {

using ExceptionTranslator::CrashDumpLogDirectory;
using ExceptionTranslator::ResetExceptionTranslatorStateForTests;
using ExceptionTranslator::TranslatorTraceCategory;

using testsupport::FakeMachine;

// Do-nothing functions whose addresses serve only as recognisable foreign translator and handler
// values. The code under test must either put these back or replace them.
void ForeignTranslator(std::uint32_t, platform::ExceptionPointers*) {}
void ForeignHandler(const char16_t*, const char16_t*, const char16_t*, unsigned, std::uintptr_t) {}

// On construction this resets the config database, the card libraries, the translator state and
// the helper trace category. On destruction it resets the translator and the helper category
// again. Each case therefore starts with none of our handlers installed and no category chosen,
// and m.crash exposes the simulated crash hooks.
struct Machine : FakeMachine {
  Machine() {
    configdb::ResetForTests();
    cardlibraries::ResetForTests();
    ResetExceptionTranslatorStateForTests();
    ZAMO_Helper::ResetHelperTraceCategoryForTests();
  }
  ~Machine() {
    ResetExceptionTranslatorStateForTests();
    ZAMO_Helper::ResetHelperTraceCategoryForTests();
  }
};

// Each call runs twice. On a clean machine, our translator and thread handler must still be
// installed afterwards. With a foreign pair preset, that pair must be back afterwards.
TEST(HandlerInstallers, ScopedCallersPutAForeignHandlerBackAndKeepOursOtherwise) {
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"machine Root pass", [] { PutAllCACertificatesInStore("C:\\pkg\\Root"); }},
      {"user TrustedPublisher pass", [] { PutAllTrustedPublisherCertificatesInUserStore("C:\\pkg\\TrustedPublisher"); }},
      {"settings reader", [] { CertificateSettings().ReadCertificateSettings(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Machine m;
      c.call();
      EXPECT_EQ(m.crash.translator, &TranslateSEHExceptionToStdException);
      EXPECT_EQ(m.crash.threadHandler, &InvalidParameterHandler);
    }
    {
      Machine m;
      m.crash.translator = &ForeignTranslator;
      m.crash.threadHandler = &ForeignHandler;
      c.call();
      EXPECT_EQ(m.crash.translator, &ForeignTranslator);
      EXPECT_EQ(m.crash.threadHandler, &ForeignHandler);
      // Installed while the operation ran: ours first, the foreign one put back.
      int setTranslator = 0;
      for (const auto& call : m.crash.faults.calls) setTranslator += call.op == testsupport::FakeCrashHooks::Op::SetSeTranslator;
      // At least two SetSeTranslator calls mean ours was set during the call and the foreign one
      // was set again at the end. A single call could not do both.
      EXPECT_GE(setTranslator, 2);
    }
  }
}

// InitializeDlls must choose the export trace category and replace a foreign translator. It
// installs the invalid-parameter handler process-wide and leaves the per-thread slot at null.
TEST(HandlerInstallers, CardLibraryBindingsTakeTheCategoryAndInstallForGood) {
  Machine m;
  m.crash.translator = &ForeignTranslator;
  InitializeDlls();
  EXPECT_EQ(text::WideToAnsi(TranslatorTraceCategory), "WeXo.Cert.Export");
  EXPECT_EQ(m.crash.processHandler, &InvalidParameterHandler);
  EXPECT_EQ(m.crash.translator, &TranslateSEHExceptionToStdException);
  EXPECT_EQ(m.crash.threadHandler, nullptr) << "the process-wide form, not the thread's";
}

// Unlike the scoped callers above, each helper entry point replaces a foreign translator and
// thread handler and leaves ours in place afterwards. The process-wide handler slot stays null
// throughout.
TEST(HandlerInstallers, CardHelperEntryPointsInstallForTheThreadAndKeepThem) {
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"VH_Initialize", [] { ZAMO_Helper::VH_Initialize(); }},
      {"VH_GetKwplInfo", [] {
         // Zero state and empty strings suffice, because only the handlers installed by the call
         // are checked, not what it reports.
         KwplState state{};
         std::string dll, version;
         ZAMO_Helper::VH_GetKwplInfo(&state, dll, version);
       }},
      {"VH_IsAZamoReaderAvailable", [] { ZAMO_Helper::VH_IsAZamoReaderAvailable(); }},
      {"VH_GetDeviceTypeDetailsForOneReaderA", [] { ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderA(nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.crash.translator = &ForeignTranslator;
    m.crash.threadHandler = &ForeignHandler;
    c.call();
    EXPECT_EQ(m.crash.translator, &TranslateSEHExceptionToStdException);
    EXPECT_EQ(m.crash.threadHandler, &InvalidParameterHandler);
    EXPECT_EQ(m.crash.processHandler, nullptr);
  }
}

}  // namespace
