// The helper's two entry points on a fake machine: which source decides the
// provider (KWPL, then the card in the maker's reader, then the Vuvid card), what
// the caller's buffers receive, the result line, and what initialising the helper
// changes, the configuration service's messages included.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ConfigDb.h"
#include "ConfigDbInternal.h"
#include "FakeMachine.h"
#include "ZAMO_HelperLib.h"
#include "ZAMO_Kwpl.h"
#include "text/Text.h"

namespace {

using testsupport::FakeMachine;
using testsupport::TraceLine;
using Bytes = std::vector<std::uint8_t>;
namespace reg = platform::reg;

// Ends in a backslash, so Card appends the card name directly to form the card's key.
constexpr char kCalais[] = "SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\";
// KwplActive writes its values under this key and under two of its subkeys.
constexpr char kKwplVersion[] = "SOFTWARE\\Wow6432Node\\ZOVIZeD\\Components\\Z3310706\\Versions\\1.0";
constexpr char kMsKsp[] = "Microsoft Smart Card Key Storage Provider";
constexpr char kMsCsp[] = "Microsoft Base Smart Card Crypto Provider";
// Prefix of the entry point's own trace lines, which LinesOf filters on.
constexpr char kFunction[] = "ZAMO_Helper::VH_GetActiveCryptoProvider";
const std::u16string kMakerReader = u"TOVAK Virtueller Kartenleser 0";
// Answered by the maker's reader for attribute 0x0007AA04.
const Bytes kIdentifier = {0x79, 0x2A, 0x20, 0xF7, 0x41, 0x05, 0x70, 0x49,
                           0xA8, 0xF8, 0x04, 0xB5, 0xBE, 0xDD, 0xAD, 0x64};
// Card registers it with an all-0xFF mask, so a reader's card matches only when its ATR begins
// with these 20 bytes; kOtherAtr already differs in its second byte.
const Bytes kKanzleiAtr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                           0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};
const Bytes kOtherAtr = {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80};

std::string N(const std::u16string& s) { return text::WideToAnsi(s); }

// Each Machine resets the global state of the helper and of the configuration service, so every
// row of a table test starts alike, and it turns on the fake registry's separateViews on an Intel
// machine.
struct Machine : FakeMachine {
  Machine() {
    configdb::ResetForTests();
    ZAMO_Helper::ResetKwplForTests();
    ZAMO_Helper::ResetHelperTraceCategoryForTests();
    ZAMO_Helper::VhInitialized = 0;
    registry.separateViews = true;
    facts.nativeArchitecture = platform::arch::kIntel;
  }
  // Every key and smart card context the helper opened must be closed by the end of the row; the
  // second reset keeps one test's configuration state from reaching the next.
  ~Machine() {
    EXPECT_EQ(registry.openKeys(), 0) << "a key was left open";
    EXPECT_EQ(smartCards.openContexts(), 0) << "a context was left open";
    configdb::ResetForTests();
  }
  // Empty provider names leave their value out; an ATR gets a mask of 0xFF bytes of its own
  // length.
  void Card(const std::string& name, const std::string& ksp, const std::string& csp, const Bytes& atr = {}) {
    const std::string key = kCalais + name;
    registry.AddKey(key);
    if (!ksp.empty()) registry.SetString(key, "Smart Card Key Storage Provider", ksp);
    if (!csp.empty()) registry.SetString(key, "Crypto Provider", csp);
    if (!atr.empty()) {
      registry.SetValue(key, "ATR", reg::kTypeBinary, atr);
      registry.SetValue(key, "ATRMask", reg::kTypeBinary, Bytes(atr.size(), 0xFF));
    }
  }
  // The two directory values and the DLL name join to the path of the file added last, so the
  // component is both registered and present on disk.
  void KwplActive() {
    registry.SetString(kKwplVersion, "CompVersion", "1.0.3");
    registry.SetString(std::string(kKwplVersion) + "\\ProtectedDirectories", "FixedProgDir", "C:\\Programme\\TOVAK");
    registry.SetString(std::string(kKwplVersion) + "\\ProtectedDirectories", "ProgDir", "KWPL");
    registry.SetString(std::string(kKwplVersion) + "\\Settings", "WtsTPSCAPIName", "tpscapi.dll");
    files.AddFile("C:\\Programme\\TOVAK\\KWPL\\tpscapi.dll", "MZ");
  }
  // removed marks the card as taken out; the identifier attribute is set either way.
  void MakerReader(const Bytes& atr, bool removed = false) {
    auto& r = smartCards.AddReaderWithCard(kMakerReader, atr);
    r.removed = removed;
    r.attributes[0x0007AA04] = kIdentifier;
  }
  // rfind(prefix, 0) == 0 holds only when the text starts with prefix.
  std::vector<TraceLine> LinesOf(const std::string& prefix) const {
    std::vector<TraceLine> out;
    for (const auto& l : trace.lines())
      if (l.text.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
};

struct Answer {
  std::uint8_t result = 0;
  CryptoProvider provider = ProviderNone;
  CryptoProviderMutation mutation = MutationNone;
  std::string ksp, csp;
};

// Both sizes go in as 256 and come back as the helper wrote them; each name is read with that
// length, so a size of 0 gives an empty name.
Answer Ask() {
  Answer a;
  char16_t ksp[256], csp[256];
  std::uint32_t kspSize = 256, cspSize = 256;
  a.result = ZAMO_Helper::VH_GetActiveCryptoProvider(&a.provider, &a.mutation, ksp, &kspSize, csp, &cspSize);
  a.ksp = N(std::u16string(ksp, kspSize));
  a.csp = N(std::u16string(csp, cspSize));
  return a;
}

TEST(ActiveProvider, SourcesInTheirFixedOrder) {
  struct Row {
    const char* name;
    std::function<void(Machine&)> setUp;
    std::uint8_t result;
    CryptoProvider provider;
    std::string ksp, csp;
    // Connect calls of the fake smart cards; 0 shows the maker's reader was never asked.
    std::size_t connects;  // to the maker's reader
  };
  const std::vector<Row> rows = {
      {"KWPL active: the first card with a provider, the reader not asked",
       [](Machine& m) {
         // The three cards enumerate as A, B, then the Kanzlei card; A's "Other KSP" gives no
         // provider, so B's CSP decides, and with KWPL active the reader is not connected.
         m.KwplActive();
         m.Card("TOVAK Chipkarte A", "Other KSP", "");
         m.Card("TOVAK Chipkarte B", "", kMsCsp);
         m.Card("TOVAK Chipkarte Vuvid Kanzlei", kMsKsp, "", kKanzleiAtr);
         m.MakerReader(kKanzleiAtr);
       },
       1, ProviderMsCspMinidriver, "", kMsCsp, 0},
      {"KWPL active without a card of the maker: the Vuvid card, unregistered",
       [](Machine& m) {
         m.KwplActive();
         // The only card's name lacks the maker's prefix, so it does not count; the fallback card
         // is not registered, which gives result 0.
         m.Card("Fremdkarte", kMsKsp, kMsCsp);
       },
       0, ProviderNone, "", "", 0},
      {"the reader's card matches the Kanzlei card",
       [](Machine& m) {
         // The reader's ATR equals the Kanzlei pattern, so that entry's KSP gives the CNG provider
         // after one Connect.
         m.Card("TOVAK Chipkarte Vuvid", "", "Tovak CSP");
         m.Card("TOVAK Chipkarte Vuvid Kanzlei", kMsKsp, "", kKanzleiAtr);
         m.MakerReader(kKanzleiAtr);
       },
       1, ProviderMsCngMinidriver, kMsKsp, "", 1},
      {"the reader's card matches nothing: the Vuvid card",
       [](Machine& m) {
         m.Card("TOVAK Chipkarte Vuvid", "", "Tovak CSP");
         m.Card("TOVAK Chipkarte Vuvid Kanzlei", kMsKsp, "", kKanzleiAtr);
         // No pattern matches kOtherAtr, so the answer falls back to the first card and its CSP.
         m.MakerReader(kOtherAtr);
       },
       1, ProviderTovakCsp, "", "Tovak CSP", 1},
      {"the reader's card matches a card without a provider: the Vuvid card",
       [](Machine& m) {
         // The Kanzlei entry matches, but its "Other KSP" gives no provider, so the fallback card
         // with both Microsoft names decides.
         m.Card("TOVAK Chipkarte Vuvid", kMsKsp, kMsCsp);
         m.Card("TOVAK Chipkarte Vuvid Kanzlei", "Other KSP", "", kKanzleiAtr);
         m.MakerReader(kKanzleiAtr);
       },
       1, ProviderMsCspAndCngMinidriver, kMsKsp, kMsCsp, 1},
      {"removed card, no ATR: the Vuvid card",
       [](Machine& m) {
         m.Card("TOVAK Chipkarte Vuvid", "", "Tovak CSP");
         m.Card("TOVAK Chipkarte Vuvid Kanzlei", kMsKsp, "", kKanzleiAtr);
         // With the card removed no ATR is read; the row expects two Connect calls and then the
         // fallback.
         m.MakerReader(kKanzleiAtr, true);
       },
       1, ProviderTovakCsp, "", "Tovak CSP", 2},
      {"no reader: the Vuvid card",
       [](Machine& m) {
         m.Card("TOVAK Chipkarte Vuvid", kMsKsp, kMsCsp);
         m.Card("TOVAK Chipkarte Vuvid Kanzlei", kMsKsp, "", kKanzleiAtr);
       },
       1, ProviderMsCspAndCngMinidriver, kMsKsp, kMsCsp, 0},
      {"nothing at all", [](Machine&) {}, 0, ProviderNone, "", "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh Machine per row, so one row's registry, cards and trace never reach the next.
    Machine m;
    row.setUp(m);
    const Answer a = Ask();
    EXPECT_EQ(a.result, row.result);
    EXPECT_EQ(a.provider, row.provider);
    EXPECT_EQ(a.ksp, row.ksp);
    EXPECT_EQ(a.csp, row.csp);
    EXPECT_EQ(m.smartCards.faults.Count(testsupport::FakeSmartCards::Op::Connect), row.connects);
    // The result line only with a provider.
    EXPECT_EQ(m.LinesOf(std::string(kFunction) + "::Aktive(r)").size(), row.result == 1 ? 1u : 0u);
  }
}

// The result line is written at level 8 in the helper's category; the mutation reads wdk when the
// module value holds truvkascmt.dll in any letter case, bare or after a path.
TEST(ActiveProvider, ResultLineNamesProviderAndMutation) {
  struct Row {
    std::string module, ksp, csp;
    std::string line;
  };
  const Row rows[] = {
      {"msclmd.dll", "", "Tovak CSP", "<Tovak CSP> Mutation: <normal>"},
      {"C:\\Windows\\System32\\truvkascmt.dll", kMsKsp, "", "<Microsoft CNG mit Minitreiber> Mutation: <wdk>"},
      {"", "", kMsCsp, "<Microsoft CSP mit Minitreiber> Mutation: <normal>"},
      {"TRUVKASCMT.DLL", kMsKsp, kMsCsp, "<Microsoft CSP und CNG mit Minitreiber> Mutation: <wdk>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    Machine m;
    m.Card("TOVAK Chipkarte Vuvid", row.ksp, row.csp);
    // Without a module value the mutation is normal, as in the third row.
    if (!row.module.empty())
      m.registry.SetString(std::string(kCalais) + "TOVAK Chipkarte Vuvid", "80000001", row.module);
    // ASSERT inside the loop ends the whole test, so a failing row stops the rows after it.
    ASSERT_EQ(Ask().result, 1);
    EXPECT_EQ(m.LinesOf(std::string(kFunction) + "::Aktive(r)"),
              (std::vector<TraceLine>{
                  {8, "ZAMO.Help.Lib", std::string(kFunction) + "::Aktive(r) CryptoProvider: " + row.line}}));
  }
}

TEST(ActiveProvider, NameBuffers) {
  // A CSP name of nine characters, and one of ten, against a buffer of ten.
  struct Row {
    const char* name;
    std::string csp;
    bool nullBuffer;
    std::uint32_t capacity;
    std::string delivered;
    std::uint32_t size;
  };
  // A name is delivered only with room for its terminating zero: nine characters fit a capacity of
  // 10, while ten leave an empty buffer with size 0; capacity 0 leaves the buffer alone, and a
  // null buffer leaves the size as it was.
  const Row rows[] = {
      {"nine characters fit", "Tovak CSP", false, 10, "Tovak CSP", 9},
      {"ten characters do not", "TOVAK CSP ", false, 10, "", 0},
      {"size 0: buffer untouched", "Tovak CSP", false, 0, "untouched", 0},
      {"null buffer: size untouched", "Tovak CSP", true, 10, "untouched", 10},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m;
    m.Card("TOVAK Chipkarte Vuvid", kMsKsp, row.csp);
    // The buffer holds "untouched" followed by zeros, so c_str shows exactly what the helper
    // wrote; the helper is told the row's capacity, not 16.
    std::u16string buffer = u"untouched";
    buffer.resize(16);
    std::uint32_t size = row.capacity;
    CryptoProvider provider = ProviderNone;
    CryptoProviderMutation mutation = MutationNone;
    // KSP buffer and size are both null, so the KSP name is not asked for at all.
    const std::uint8_t result = ZAMO_Helper::VH_GetActiveCryptoProvider(
        &provider, &mutation, nullptr, nullptr, row.nullBuffer ? nullptr : &buffer[0], &size);
    // Provider and mutation come whatever the buffers.
    EXPECT_EQ(result, 1);
    EXPECT_NE(provider, ProviderNone);
    EXPECT_EQ(mutation, MutationNormal);
    EXPECT_EQ(N(buffer.c_str()), row.delivered);
    EXPECT_EQ(size, row.size);
  }
}

// Provider is checked before mutation: the first call, with both null, names the provider, the
// second names the mutation and the third the provider again, each with a level-2 line and result
// 0, and the pointer that was given keeps its value.
TEST(ActiveProvider, RequiredPointersAreTestedFirst) {
  Machine m;
  m.Card("TOVAK Chipkarte Vuvid", "", "Tovak CSP");
  CryptoProvider provider = ProviderTovakCsp;
  CryptoProviderMutation mutation = MutationWdk;
  EXPECT_EQ(ZAMO_Helper::VH_GetActiveCryptoProvider(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ZAMO_Helper::VH_GetActiveCryptoProvider(&provider, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ZAMO_Helper::VH_GetActiveCryptoProvider(nullptr, &mutation, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(provider, ProviderTovakCsp);
  EXPECT_EQ(mutation, MutationWdk);
  const std::string p = std::string(kFunction) + "::Der Parameter <PE_WEXO_CryptoProvider> ist NULL!";
  const std::string q = std::string(kFunction) + "::Der Parameter <PE_WEXO_CryptoProviderMutation> ist NULL!";
  EXPECT_EQ(m.LinesOf(kFunction), (std::vector<TraceLine>{{2, "ZAMO.Help.Lib", p},
                                                          {2, "ZAMO.Help.Lib", q},
                                                          {2, "ZAMO.Help.Lib", p}}));
  // Nothing was looked at.
  EXPECT_TRUE(m.smartCards.faults.calls.empty());
  // accessSeen lists the access of each key opened, so an empty list means the registry was not
  // read.
  EXPECT_EQ(m.registry.accessSeen.size(), 0u);
}

// VH_Initialize switches the helper's category, traces one entry and exit pair at level 16, and
// routes the configuration service's messages into the trace.
TEST(ActiveProvider, InitialiseSwitchesTheCategoryAndForwardsTheServiceMessages) {
  Machine m;
  // Machine's reset leaves no callback set, which the forwarding checked below relies on.
  ASSERT_FALSE(CDB_IsTraceCallbackSet());
  EXPECT_EQ(ZAMO_Helper::VH_Initialize(), 1);
  EXPECT_EQ(ZAMO_Helper::VhInitialized, 1);
  EXPECT_EQ(N(ZAMO_Helper::HelperTraceCategory), "WeXo.Cert.Export");
  const std::vector<TraceLine> pair = {
      {16, "WeXo.Cert.Export", "---> Beginn: ZAMO_Helper::VH_Initialize (322) Treiber\\ZAMO\\ZAMO_HelperLib\\ZAMO_HelperLib"},
  };
  ASSERT_EQ(m.trace.lines().size(), 2u);
  EXPECT_EQ(m.trace.lines()[0], pair[0]);
  // Only the start of the exit line is compared.
  EXPECT_EQ(m.trace.lines()[1].text.rfind("<--- Ende: ZAMO_Helper::VH_Initialize", 0), 0u);

  // The service's messages now reach the trace: errors at level 2, the rest at 16.
  configdb::_TracerWrite(configdb::kError, "Fehler <%d>", 5);
  configdb::_TracerWrite(configdb::kInfo, "Hinweis");
  const auto& lines = m.trace.lines();
  // Two method lines from VH_Initialize, plus one line for each service message.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].level, 2);
  EXPECT_EQ(lines[2].category, "WeXo.Cert.Export");
  EXPECT_NE(lines[2].text.find("Fehler <5>"), std::string::npos) << lines[2].text;
  EXPECT_EQ(lines[3].level, 16);
  EXPECT_NE(lines[3].text.find("Hinweis"), std::string::npos) << lines[3].text;

  // A second call adds one more method trace pair and keeps a callback set by someone else.
  auto foreign = [](int, const char16_t*) {};
  CDB_SetTraceCallbackW(foreign);
  EXPECT_EQ(ZAMO_Helper::VH_Initialize(), 1);
  // The four lines so far, plus the second entry and exit pair.
  EXPECT_EQ(m.trace.lines().size(), 6u);
  // Setting null hands back the callback then in place, as the test expects, so getting foreign
  // back shows VH_Initialize left it; the null also clears it again.
  EXPECT_EQ(CDB_SetTraceCallbackW(nullptr), static_cast<CDB_TraceCallbackW>(foreign));
}

// From a fresh machine with VhInitialized 0, a callback set beforehand is also left in place.
TEST(ActiveProvider, InitialiseLeavesACallbackAlreadySet) {
  Machine m;
  auto foreign = [](int, const char16_t*) {};
  CDB_SetTraceCallbackW(foreign);
  EXPECT_EQ(ZAMO_Helper::VH_Initialize(), 1);
  EXPECT_EQ(CDB_SetTraceCallbackW(nullptr), static_cast<CDB_TraceCallbackW>(foreign));
}

}  // namespace
