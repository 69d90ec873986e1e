// The Calais catalogue against a fake registry: what an entry reads from its
// subkey, the provider and mutation derived from it, ATR matching, the card
// name enumeration and the answer for the active provider, with their trace
// lines, and every key closed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FakeMachine.h"
#include "ZAMO_CalaisSmartCard.h"
#include "ZAMO_HelperLib.h"
#include "text/Text.h"

namespace {

using testsupport::FakeMachine;
using testsupport::TraceLine;
using ZAMO_Helper::CalaisCardData;
using ZAMO_Helper::CalaisSmartCard;
using ZAMO_Helper::CalaisSmartCards;
using RegOp = testsupport::FakeRegistry::Op;
using Bytes = std::vector<std::uint8_t>;
namespace err = platform::err;
namespace reg = platform::reg;

// The helper's default category; Outline expects it on every line.
constexpr char kCategory[] = "ZAMO.Help.Lib";
// No trailing backslash here; Key adds one before the card name.
constexpr char kCalais[] = "SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards";
constexpr char kMsKsp[] = "Microsoft Smart Card Key Storage Provider";
constexpr char kMsCsp[] = "Microsoft Base Smart Card Crypto Provider";
// Prefix of the lines an entry writes; kCatalogue below is the prefix of the catalogue's lines.
constexpr char kEntry[] = "ZAMO_Helper::CalaisSmartCard::";
constexpr char kCatalogue[] = "ZAMO_Helper::CalaisSmartCards::";

std::u16string W(const std::string& s) { return text::AnsiToWide(s); }
std::string N(const std::u16string& s) { return text::WideToAnsi(s); }
std::string Key(const std::string& card) { return std::string(kCalais) + "\\" + card; }

// Resets the category because one test changes it; on destruction every registry key that was
// opened must have been closed.
struct Machine : FakeMachine {
  Machine() { ZAMO_Helper::ResetHelperTraceCategoryForTests(); }
  ~Machine() { EXPECT_EQ(registry.openKeys(), 0) << "a key was left open"; }

  // A card type with the values given; empty texts are left out.
  void AddCard(const std::string& name, const std::string& module, const std::string& ksp, const std::string& csp) {
    // The module name is read from the value named "80000001".
    registry.AddKey(Key(name));
    if (!module.empty()) registry.SetString(Key(name), "80000001", module);
    if (!ksp.empty()) registry.SetString(Key(name), "Smart Card Key Storage Provider", ksp);
    if (!csp.empty()) registry.SetString(Key(name), "Crypto Provider", csp);
  }
  // A type other than binary is stored as given, for the row that shows such a pattern is refused.
  void SetAtr(const std::string& name, Bytes atr, Bytes mask, std::uint32_t type = reg::kTypeBinary) {
    registry.SetValue(Key(name), "ATR", type, std::move(atr));
    registry.SetValue(Key(name), "ATRMask", type, std::move(mask));
  }

  // Lines other than the method trace's entry and exit lines.
  std::vector<TraceLine> Lines() const {
    // Drops the lines starting "---> " and "<--- ", leaving the lines that methods write
    // themselves.
    std::vector<TraceLine> out;
    for (const auto& l : trace.lines())
      if (l.text.rfind("---> ", 0) != 0 && l.text.rfind("<--- ", 0) != 0) out.push_back(l);
    return out;
  }
  // The method trace as "> name (line) level" and "< name level", the other lines as they are.
  std::vector<std::string> Outline() const {
    std::vector<std::string> out;
    for (const auto& l : trace.lines()) {
      EXPECT_EQ(l.category, kCategory) << l.text;
      // The 13 characters of "---> Beginn: " are cut and the text is kept up to the first ')':
      // "X::F (55) Treiber..." at level 16 becomes "> X::F (55) 16".
      if (l.text.rfind("---> Beginn: ", 0) == 0) {
        const std::string rest = l.text.substr(13);
        out.push_back("> " + rest.substr(0, rest.find(')') + 1) + " " + std::to_string(l.level));
        // Each entry line must also name the entry's source path.
        EXPECT_NE(rest.find(" Treiber\\ZAMO\\ZAMO_HelperLib\\ZAMO_CalaisSmartCard"), std::string::npos) << l.text;
      } else if (l.text.rfind("<--- Ende: ", 0) == 0) {
        // The 11 characters of "<--- Ende: " are cut and the text ends before " (", giving "< X::F
        // 16".
        const std::string rest = l.text.substr(11);
        out.push_back("< " + rest.substr(0, rest.find(" (")) + " " + std::to_string(l.level));
      } else {
        out.push_back(l.text);
      }
    }
    return out;
  }
};

// --- one entry: values, provider and mutation --------------------------------------

TEST(CalaisSmartCard, ProviderAndMutationFollowTheRegisteredValues) {
  // The rows show the rules: provider names are compared whole in any letter case, and the Tovak
  // CSP name outweighs the Microsoft ones; the Microsoft KSP alone gives CNG, the Microsoft CSP
  // alone gives CSP and both give the pair; mutation is wdk whenever the module value holds
  // truvkascmt.dll in any case, with a path or a suffix, and normal otherwise, even with no module
  // at all.
  struct Row {
    const char* name;
    std::string module, ksp, csp;
    CryptoProvider provider;
    CryptoProviderMutation mutation;
  };
  const Row rows[] = {
      {"Tovak CSP in any case wins over the Microsoft pair", "C:\\Windows\\System32\\truvkascmt.dll", kMsKsp,
       "tOVAK csp", ProviderTovakCsp, MutationWdk},
      {"Tovak CSP, plain module", "msclmd.dll", "", "Tovak CSP", ProviderTovakCsp, MutationNormal},
      {"both Microsoft providers", "truvkascmt.dll", kMsKsp, kMsCsp, ProviderMsCspAndCngMinidriver, MutationWdk},
      {"key storage provider with another CSP", "msclmd.dll", kMsKsp, "Other CSP", ProviderMsCngMinidriver,
       MutationNormal},
      {"key storage provider in lower case, no CSP", "", "microsoft smart card key storage provider", "",
       ProviderMsCngMinidriver, MutationNormal},
      {"CSP alone", "x\\TRUVKASCMT.DLL.old", "", "MICROSOFT BASE SMART CARD CRYPTO PROVIDER", ProviderMsCspMinidriver,
       MutationWdk},
      {"CSP with another key storage provider", "", "Other KSP", kMsCsp, ProviderMsCspMinidriver, MutationNormal},
      {"neither provider", "truvkascmt.dl", "Other KSP", "Other CSP", ProviderNone, MutationNormal},
      {"no values at all", "", "", "", ProviderNone, MutationNormal},
      {"names with blanks around do not count", "", " Microsoft Smart Card Key Storage Provider", "Tovak CSP ",
       ProviderNone, MutationNormal},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m;
    m.AddCard("TOVAK Chipkarte Vuvid", row.module, row.ksp, row.csp);
    CalaisSmartCard card(u"TOVAK Chipkarte Vuvid");
    EXPECT_EQ(card.Provider(), row.provider);
    EXPECT_EQ(card.Mutation(), row.mutation);
    const CalaisCardData data = card.GetCardData();
    EXPECT_EQ(N(data.ModuleName), row.module);
    EXPECT_EQ(N(data.KspName), row.ksp);
    EXPECT_EQ(N(data.CspName), row.csp);
    // 4 is the ScType of this exact card name, and AtrLength is 0 because no ATR was set.
    EXPECT_EQ(data.ScType, 4);
    EXPECT_EQ(data.AtrLength, 0u);

    const std::string fill = std::string(kEntry) + "FillDataFromCalais::";
    // Opening comes first, then one line for each value present, in the order module, KSP, CSP.
    std::vector<TraceLine> expected = {{8, kCategory, std::string(kEntry) + "OpenRegistry::Das Calais wurde ge\xF6" "ffnet!"}};
    if (!row.module.empty()) expected.push_back({8, kCategory, fill + "ModuleName <" + row.module + ">"});
    if (!row.ksp.empty()) expected.push_back({8, kCategory, fill + "KSP <" + row.ksp + ">"});
    if (!row.csp.empty()) expected.push_back({8, kCategory, fill + "CSP <" + row.csp + ">"});
    EXPECT_EQ(m.Lines(), expected);
    // The card's key is opened once, with query-value access only.
    EXPECT_EQ(m.registry.accessSeen, std::vector<std::uint32_t>{reg::kQueryValue});
  }
}

TEST(CalaisSmartCard, TextValuesThatDoNotFitStayEmpty) {
  Machine m;
  // 127 characters come through whole while 128 leave the KSP empty, and with no KSP the CSP alone
  // decides the provider.
  m.AddCard("TOVAK Chipkarte", std::string(127, 'm'), std::string(128, 'k'), kMsCsp);
  CalaisSmartCard card(u"TOVAK Chipkarte");
  const CalaisCardData data = card.GetCardData();
  EXPECT_EQ(N(data.ModuleName), std::string(127, 'm'));
  EXPECT_EQ(data.KspName, u"");
  EXPECT_EQ(card.Provider(), ProviderMsCspMinidriver);
}

TEST(CalaisSmartCard, ScTypeComesFromTheExactName) {
  struct Row {
    const char* name;
    std::uint16_t scType;
  };
  // The match is exact and case-sensitive: another letter case or an unknown name gives 0xFFFF,
  // and two of these names map to 0.
  const Row rows[] = {
      {"Tovak eKarte R7", 0},
      {"TOVAK Chipkarte", 0},
      {"TOVAK Chipkarte Vuvid", 4},
      {"TOVAK Chipkarte Vuvid Kanzlei", 14},
      {"TOVAK Chipkarte Vuvid intern", 34},
      {"TOVAK Chipkarte Vuvid Server Stick", 24},
      {"TOVAK Chipkarte KWPL", 25},
      {"tovak chipkarte vuvid", 0xFFFF},
      {"TOVAK Chipkarte Vuvid Intern", 0xFFFF},
      {"Unbekannte Karte", 0xFFFF},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m;
    m.AddCard(row.name, "", "", kMsCsp);
    CalaisSmartCard card(W(row.name));
    EXPECT_EQ(card.GetCardData().ScType, row.scType);
    EXPECT_EQ(card.Provider(), ProviderMsCspMinidriver);  // read whatever the type
  }
}

TEST(CalaisSmartCard, EntriesWithoutNameReadNothing) {
  Machine m;
  // A default entry and one named empty behave alike: no registry access, ScType 0xFFFF, and
  // provider and mutation None, where a named entry without values has mutation normal.
  CalaisSmartCard byDefault;
  CalaisSmartCard unnamed(u"");
  for (const CalaisSmartCard* card : {&byDefault, &unnamed}) {
    const CalaisCardData data = card->GetCardData();
    EXPECT_EQ(data.CardName, u"");
    EXPECT_EQ(data.ScType, 0xFFFF);
    EXPECT_EQ(card->Provider(), ProviderNone);
    EXPECT_EQ(card->Mutation(), MutationNone);
  }
  EXPECT_TRUE(m.registry.accessSeen.empty());
  // Asking it to open anyway returns false and traces a level-8 line.
  EXPECT_FALSE(byDefault.OpenRegistry());
  EXPECT_EQ(m.Lines(), (std::vector<TraceLine>{
                           {8, kCategory,
                            std::string(kEntry) +
                                "OpenRegistry::Das Calais konnte nicht ge\xF6" "ffnet werden, da kein CardName definiert ist"}}));
}

// --- ATR patterns -------------------------------------------------------------------

TEST(CalaisSmartCard, AtrMatchesUnderItsMask) {
  // A pattern is kept only when ATR and mask are binary, of one length and at most 36 bytes; a
  // given ATR shorter than the pattern, or any ATR checked against no pattern, gives false with
  // the level-4 "too short" line.
  const std::string tooShort = std::string(kEntry) + "DoesAtrMatch::Das ATR konnte nicht ueberprueft werden oder ist zu kurz!";
  const std::string match = std::string(kEntry) + "DoesAtrMatch::Das ATR matscht";
  struct Row {
    const char* name;
    Bytes atr, mask;
    std::uint32_t type;
    std::uint32_t patternLength;
    Bytes given;
    bool matches;
    std::string line;
  };
  const Bytes atr = {0x3B, 0x8F, 0x80}, mask = {0xFF, 0x00, 0xFF};
  // Each byte is compared only in the bits its mask sets: under mask F0, FE agrees with F0 in the
  // high nibble and EF does not; bytes beyond the pattern are ignored.
  const Row rows[] = {
      {"longer ATR, masked middle byte", atr, mask, reg::kTypeBinary, 3, {0x3B, 0x11, 0x80, 0x01}, true, match},
      {"same length", atr, mask, reg::kTypeBinary, 3, {0x3B, 0x8F, 0x80}, true, match},
      {"shorter ATR", atr, mask, reg::kTypeBinary, 3, {0x3B, 0x11}, false, tooShort},
      {"last byte differs", atr, mask, reg::kTypeBinary, 3, {0x3B, 0x11, 0x81}, false, match + " NICHT"},
      {"first byte differs", atr, mask, reg::kTypeBinary, 3, {0x3A, 0x8F, 0x80}, false, match + " NICHT"},
      {"partial mask", {0x3B, 0xF0}, {0xFF, 0xF0}, reg::kTypeBinary, 2, {0x3B, 0xFE}, true, match},
      {"partial mask, masked bits differ", {0x3B, 0xF0}, {0xFF, 0xF0}, reg::kTypeBinary, 2, {0x3B, 0xEF}, false,
       match + " NICHT"},
      {"ATR 20 bytes, mask 19", Bytes(20, 0x3B), Bytes(19, 0xFF), reg::kTypeBinary, 0, Bytes(20, 0x3B), false,
       tooShort},
      {"36 bytes each", Bytes(36, 0x3B), Bytes(36, 0xFF), reg::kTypeBinary, 36, Bytes(36, 0x3B), true, match},
      {"37 bytes each", Bytes(37, 0x3B), Bytes(37, 0xFF), reg::kTypeBinary, 0, Bytes(37, 0x3B), false, tooShort},
      {"not binary", atr, mask, reg::kTypeSz, 0, atr, false, tooShort},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m;
    m.AddCard("TOVAK Chipkarte Vuvid", "", "", "Tovak CSP");
    m.SetAtr("TOVAK Chipkarte Vuvid", row.atr, row.mask, row.type);
    CalaisSmartCard card(u"TOVAK Chipkarte Vuvid");
    const CalaisCardData data = card.GetCardData();
    // ASSERT in the loop ends the whole test on a failing row.
    ASSERT_EQ(data.AtrLength, row.patternLength);
    if (row.patternLength != 0) {
      EXPECT_EQ(Bytes(data.Atr, data.Atr + data.AtrLength), row.atr);
      EXPECT_EQ(Bytes(data.AtrMask, data.AtrMask + data.AtrLength), row.mask);
    }
    // Cleared so that only the match line of DoesAtrMatch remains.
    m.trace.Clear();
    EXPECT_EQ(card.DoesAtrMatch(row.given.data(), static_cast<std::uint32_t>(row.given.size())), row.matches);
    EXPECT_EQ(m.Lines(), (std::vector<TraceLine>{{4, kCategory, row.line}}));
  }
}

TEST(CalaisSmartCard, AtrWithoutMaskGivesNoPattern) {
  Machine m;
  m.AddCard("TOVAK Chipkarte", "", "", "");
  m.registry.SetValue(Key("TOVAK Chipkarte"), "ATR", reg::kTypeBinary, {0x3B, 0x8F});
  CalaisSmartCard card(u"TOVAK Chipkarte");
  EXPECT_EQ(card.GetCardData().AtrLength, 0u);
}

// --- the catalogue ------------------------------------------------------------------

TEST(CalaisSmartCards, CardNamesAreThoseBeginningWithTheMakersName) {
  // Kept are the names that begin with the maker's five letters in any letter case, with a blank
  // after them or not: "ToVaKx" counts, while "TOV" and "XTOVAK" do not.
  Machine m;
  // 6 + 248 = 254 characters, 255 with the zero; tooLong needs 256 and is left out.
  const std::string longest = "TOVAK " + std::string(248, 'x');  // 254 characters, fits with its zero
  const std::string tooLong = "TOVAK " + std::string(249, 'y');  // 255
  for (const std::string& name : {std::string("Other Card"), std::string("tovak chipkarte vuvid"), std::string("TOV"),
                                  std::string("TOVAK Chipkarte Vuvid Kanzlei"), std::string("ToVaKx"), longest,
                                  tooLong, std::string("XTOVAK")})
    m.AddCard(name, "", "", "");
  m.SetAtr("tovak chipkarte vuvid", {0x3B, 0x01}, {0xFF, 0xFF});
  auto cards = CalaisSmartCards::CreateFromCalais();
  // The fake enumerates sorted without case, as Windows does.
  const std::vector<std::string> names = {"tovak chipkarte vuvid", "TOVAK Chipkarte Vuvid Kanzlei", longest, "ToVaKx"};
  ASSERT_EQ(cards->Size(), names.size());
  std::vector<TraceLine> found;
  for (const auto& name : names)
    found.push_back({8, kCategory, std::string(kCatalogue) + "GetCardNames::CardName <" + name + "> gefunden"});
  std::vector<TraceLine> seen;
  for (const auto& l : m.Lines())
    if (l.text.find("gefunden") != std::string::npos) seen.push_back(l);
  EXPECT_EQ(seen, found);

  // The lower-case name is found but its type is unknown.
  const std::uint8_t atr[] = {0x3B, 0x01};
  // The ATR finds the lower-case entry, but ScType needs the exact name, so it stays 0xFFFF.
  const CalaisSmartCard lowerCase = cards->GetCalaisSmartCardByAtr(atr, sizeof(atr));
  EXPECT_EQ(lowerCase.GetCardData().CardName, u"tovak chipkarte vuvid");
  EXPECT_EQ(lowerCase.GetCardData().ScType, 0xFFFF);
  // The catalogue key is opened first, for enumerating and reading together.
  EXPECT_EQ(m.registry.accessSeen.front(), reg::kEnumerateSubKeys | reg::kQueryValue);
}

TEST(CalaisSmartCards, EntriesKeepTheirOwnDataAndScType) {
  Machine m;
  m.AddCard("tovak chipkarte vuvid", "truvkascmt.dll", kMsKsp, kMsCsp);
  m.AddCard("TOVAK Chipkarte Vuvid Kanzlei", "msclmd.dll", kMsKsp, "");
  // Mask 00 frees the middle byte, so the ATR below, with 0x11 there and one byte longer, still
  // matches.
  m.SetAtr("TOVAK Chipkarte Vuvid Kanzlei", {0x3B, 0x8F, 0x80}, {0xFF, 0x00, 0xFF});
  auto cards = CalaisSmartCards::CreateFromCalais();
  ASSERT_EQ(cards->Size(), 2u);
  const std::uint8_t atr[] = {0x3B, 0x11, 0x80, 0x01};
  const CalaisSmartCard kanzlei = cards->GetCalaisSmartCardByAtr(atr, sizeof(atr));
  EXPECT_EQ(kanzlei.GetCardData().CardName, u"TOVAK Chipkarte Vuvid Kanzlei");
  EXPECT_EQ(kanzlei.GetCardData().ScType, 14);
  // The Microsoft KSP with no CSP gives CNG, and module msclmd.dll gives normal.
  EXPECT_EQ(kanzlei.Provider(), ProviderMsCngMinidriver);
  EXPECT_EQ(kanzlei.Mutation(), MutationNormal);

  // Assignment copies the entries.
  CalaisSmartCards copy;
  copy = *cards;
  EXPECT_EQ(copy.Size(), 2u);
  CryptoProvider provider = ProviderNone;
  CryptoProviderMutation mutation = MutationNone;
  // The copy answers from its first entry in enumeration order, the lower-case card with both
  // names and truvkascmt.dll.
  EXPECT_TRUE(copy.GetActiveCryptoProvider(&provider, &mutation, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(provider, ProviderMsCspAndCngMinidriver);
  EXPECT_EQ(mutation, MutationWdk);
}

TEST(CalaisSmartCards, NoMatchingAtrGivesAnEmptyEntry) {
  Machine m;
  m.AddCard("TOVAK Chipkarte", "", "", "Tovak CSP");
  m.SetAtr("TOVAK Chipkarte", {0x3B, 0x8F, 0x80}, {0xFF, 0xFF, 0xFF});
  // A factory given a name makes an entry for that name alone.
  auto cards = CalaisSmartCards::CreateFromCalais(u"TOVAK Chipkarte");
  m.trace.Clear();
  // 0x81 against 0x80 under mask 0xFF fails, so the lookup returns an empty entry after two
  // level-4 lines.
  const std::uint8_t atr[] = {0x3B, 0x8F, 0x81};
  const CalaisSmartCard card = cards->GetCalaisSmartCardByAtr(atr, sizeof(atr));
  EXPECT_EQ(card.GetCardData().CardName, u"");
  EXPECT_EQ(card.Provider(), ProviderNone);
  EXPECT_EQ(m.Lines(), (std::vector<TraceLine>{
                           {4, kCategory, std::string(kEntry) + "DoesAtrMatch::Das ATR matscht NICHT"},
                           {4, kCategory,
                            std::string(kCatalogue) + "GetCalaisSmartCardByAtr::Das gesuchte Element wurde nicht gefunden"},
                       }));
}

TEST(CalaisSmartCards, UnknownNameGivesOneEmptyEntry) {
  Machine m;
  m.AddCard("TOVAK Chipkarte", "", "", "Tovak CSP");
  // An unknown name still makes one entry; opening its subkey fails, the code 2 appears in a
  // level-1 line, and the entry has no provider.
  auto cards = CalaisSmartCards::CreateFromCalais(u"TOVAK Chipkarte Vuvid");
  ASSERT_EQ(cards->Size(), 1u);
  CryptoProvider provider = ProviderTovakCsp;
  CryptoProviderMutation mutation = MutationWdk;
  // With no entry that has a provider the answer is false, and provider and mutation are set to
  // None.
  EXPECT_FALSE(cards->GetActiveCryptoProvider(&provider, &mutation, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(provider, ProviderNone);
  EXPECT_EQ(mutation, MutationNone);
  const auto lines = m.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            (TraceLine{1, kCategory, std::string(kEntry) + "OpenRegistry::Fehler <2> beimn \xD6" "ffnen des Calais!"}));
}

TEST(CalaisSmartCards, CalaisKeyThatCannotBeOpenedGivesAnEmptyCatalogue) {
  Machine m;
  m.AddCard("TOVAK Chipkarte", "", "", "Tovak CSP");
  // Only the first open fails; the plan must be taken, or the Faults object reports it.
  m.registry.faults.Fail(RegOp::OpenLocalMachineKeyW, err::kAccessDenied, 1);
  auto cards = CalaisSmartCards::CreateFromCalais();
  EXPECT_EQ(cards->Size(), 0u);
  // The planned access-denied error shows as code 5.
  EXPECT_EQ(m.Lines(), (std::vector<TraceLine>{{1, kCategory,
                                                std::string(kCatalogue) +
                                                    "OpenRegistry::Fehler <5> beimn \xD6" "ffnen des Calais!"}}));
  // An empty catalogue answers true with provider 0 and leaves the sizes alone.
  CryptoProvider provider = ProviderTovakCsp;
  CryptoProviderMutation mutation = MutationWdk;
  char16_t ksp[8] = u"x", csp[8] = u"y";
  std::uint32_t kspSize = 8, cspSize = 8;
  // An empty catalogue answers true, unlike one whose entries lack a provider, and each buffer
  // gets an empty name while both sizes stay 8.
  EXPECT_TRUE(cards->GetActiveCryptoProvider(&provider, &mutation, ksp, &kspSize, csp, &cspSize));
  EXPECT_EQ(provider, ProviderNone);
  EXPECT_EQ(mutation, MutationNone);
  EXPECT_EQ(std::u16string(ksp), u"");
  EXPECT_EQ(std::u16string(csp), u"");
  EXPECT_EQ(kspSize, 8u);
  EXPECT_EQ(cspSize, 8u);
}

TEST(CalaisSmartCards, EnumerationErrorsSkipTheIndex) {
  Machine m;
  m.AddCard("TOVAK A", "", "", "");
  m.AddCard("TOVAK B", "", "", "");
  // Only the call for index 0 fails, since the detail is the index as text; enumeration goes on at
  // index 1, so one card of the two is kept.
  m.registry.faults.Fail(RegOp::EnumKeyW, "0", err::kAccessDenied, 1);
  auto cards = CalaisSmartCards::CreateFromCalais();
  EXPECT_EQ(cards->Size(), 1u);
}

// --- the active provider ------------------------------------------------------------

TEST(CalaisSmartCards, ActiveProviderIsTheFirstEntryWithOne) {
  struct Card {
    std::string name, module, ksp, csp;
  };
  struct Row {
    const char* name;
    std::vector<Card> cards;
    std::uint32_t kspCapacity, cspCapacity;
    bool result;
    CryptoProvider provider;
    CryptoProviderMutation mutation;
    std::string ksp, csp;
    std::uint32_t kspSize, cspSize;
  };
  // Forty characters, so it is no Microsoft name, and its entry has no provider.
  const std::string longKsp(40, 'k');
  // A name is copied only when its length plus the zero fits: both Microsoft names have 41
  // characters, so capacity 41 gives an empty buffer and size 0, and 42 gives the name with size
  // 41; an absent name is written empty with size 0, and with no provider anywhere the answer is
  // false.
  const Row rows[] = {
      {"all entries without provider",
       {{"TOVAK A", "truvkascmt.dll", "Other KSP", "Other CSP"}, {"TOVAK B", "", "", ""}},
       64, 64, false, ProviderNone, MutationNone, "", "", 0, 0},
      {"first entry with a provider wins",
       {{"TOVAK A", "", "", ""}, {"TOVAK B", "truvkascmt.dll", kMsKsp, kMsCsp}, {"TOVAK C", "", "", "Tovak CSP"}},
       64, 64, true, ProviderMsCspAndCngMinidriver, MutationWdk, kMsKsp, kMsCsp, 41, 41},
      {"Tovak CSP entry, no key storage provider",
       {{"TOVAK A", "msclmd.dll", "", "Tovak CSP"}},
       64, 64, true, ProviderTovakCsp, MutationNormal, "", "Tovak CSP", 0, 9},
      {"names that do not fit stay empty",
       {{"TOVAK A", "", kMsKsp, kMsCsp}},
       41, 42, true, ProviderMsCspAndCngMinidriver, MutationNormal, "", kMsCsp, 0, 41},
      {"names that do not fit, the other way round",
       {{"TOVAK A", "", kMsKsp, kMsCsp}},
       42, 41, true, ProviderMsCspAndCngMinidriver, MutationNormal, kMsKsp, "", 41, 0},
      {"key storage provider only",
       {{"TOVAK A", "", longKsp, ""}, {"TOVAK B", "", kMsKsp, ""}},
       64, 64, true, ProviderMsCngMinidriver, MutationNormal, kMsKsp, "", 41, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m;
    for (const auto& card : row.cards) m.AddCard(card.name, card.module, card.ksp, card.csp);
    auto cards = CalaisSmartCards::CreateFromCalais();
    ASSERT_EQ(cards->Size(), row.cards.size());
    // ProviderNotUsed and MutationWdk make every write to them visible.
    CryptoProvider provider = ProviderNotUsed;
    CryptoProviderMutation mutation = MutationWdk;
    // 64 characters of room, of which the helper is told only the row's capacity.
    std::u16string ksp(64, u'?'), csp(64, u'?');
    std::uint32_t kspSize = row.kspCapacity, cspSize = row.cspCapacity;
    EXPECT_EQ(cards->GetActiveCryptoProvider(&provider, &mutation, &ksp[0], &kspSize, &csp[0], &cspSize), row.result);
    EXPECT_EQ(provider, row.provider);
    EXPECT_EQ(mutation, row.mutation);
    EXPECT_EQ(N(ksp.c_str()), row.ksp);
    EXPECT_EQ(N(csp.c_str()), row.csp);
    EXPECT_EQ(kspSize, row.kspSize);
    EXPECT_EQ(cspSize, row.cspSize);
  }
}

TEST(CalaisSmartCards, BuffersOfSizeZeroOrNullAreLeftAlone) {
  Machine m;
  // kspSize 0 leaves the KSP buffer and its size alone, and the null CSP buffer leaves cspSize at
  // 64.
  m.AddCard("TOVAK A", "", kMsKsp, kMsCsp);
  auto cards = CalaisSmartCards::CreateFromCalais();
  CryptoProvider provider = ProviderNone;
  CryptoProviderMutation mutation = MutationNone;
  char16_t ksp[4] = u"abc";
  std::uint32_t kspSize = 0, cspSize = 64;
  EXPECT_TRUE(cards->GetActiveCryptoProvider(&provider, &mutation, ksp, &kspSize, nullptr, &cspSize));
  EXPECT_EQ(provider, ProviderMsCspAndCngMinidriver);
  EXPECT_EQ(std::u16string(ksp), u"abc");
  EXPECT_EQ(kspSize, 0u);
  EXPECT_EQ(cspSize, 64u);
}

// --- the method trace ---------------------------------------------------------------

TEST(CalaisSmartCards, MethodTraceOfAFactoryAndItsEnd) {
  // The factory traces at level 8 and the methods under it at 16; an entry is built and one is
  // destroyed before the factory ends, so the catalogue keeps a copy, whose destructor runs after
  // the catalogue has closed its own key.
  Machine m;
  m.AddCard("TOVAK Chipkarte", "msclmd.dll", "", "");
  {
    auto cards = CalaisSmartCards::CreateFromCalais(u"TOVAK Chipkarte");
  }
  const std::string e = kEntry, c = kCatalogue;
  const std::vector<std::string> expected = {
      "> " + c + "CreateFromCalais (657) 8",
      "> " + c + "CalaisSmartCards (635) 16",
      "< " + c + "CalaisSmartCards 16",
      "> " + e + "CalaisSmartCard (55) 16",
      "> " + e + "FillScTypeFromCardName (453) 16",
      "< " + e + "FillScTypeFromCardName 16",
      "> " + e + "FillDataFromCalais (503) 16",
      "> " + e + "OpenRegistry (370) 16",
      e + "OpenRegistry::Das Calais wurde ge\xF6" "ffnet!",
      "< " + e + "OpenRegistry 16",
      e + "FillDataFromCalais::ModuleName <msclmd.dll>",
      "> " + e + "CloseRegistry (410) 16",
      "< " + e + "CloseRegistry 16",
      "< " + e + "FillDataFromCalais 16",
      "< " + e + "CalaisSmartCard 16",
      "> " + e + "~CalaisSmartCard (126) 16",
      "> " + e + "CloseRegistry (410) 16",
      "< " + e + "CloseRegistry 16",
      "< " + e + "~CalaisSmartCard 16",
      "< " + c + "CreateFromCalais 8",
      "> " + c + "~CalaisSmartCards (640) 16",
      "> " + c + "CloseRegistry (960) 16",
      "< " + c + "CloseRegistry 16",
      "> " + e + "~CalaisSmartCard (126) 16",
      "> " + e + "CloseRegistry (410) 16",
      "< " + e + "CloseRegistry 16",
      "< " + e + "~CalaisSmartCard 16",
      "< " + c + "~CalaisSmartCards 16",
  };
  EXPECT_EQ(m.Outline(), expected);
}

TEST(CalaisSmartCards, MethodTraceOfTheEnumerationAndTheQueries) {
  Machine m;
  m.AddCard("TOVAK Chipkarte", "", "", "");
  auto cards = CalaisSmartCards::CreateFromCalais();
  // Cleared so only the lines of the queries are compared.
  m.trace.Clear();
  CryptoProvider provider;
  CryptoProviderMutation mutation;
  // The outputs are not checked here; only the method trace is.
  cards->GetActiveCryptoProvider(&provider, &mutation, nullptr, nullptr, nullptr, nullptr);
  const std::string e = kEntry, c = kCatalogue;
  // Each entry is looked at on a copy.
  EXPECT_EQ(m.Outline(), (std::vector<std::string>{
                             "> " + c + "GetActiveCryptoProvider (777) 8",
                             "> " + e + "~CalaisSmartCard (126) 16",
                             "> " + e + "CloseRegistry (410) 16",
                             "< " + e + "CloseRegistry 16",
                             "< " + e + "~CalaisSmartCard 16",
                             "< " + c + "GetActiveCryptoProvider 8",
                         }));
  m.trace.Clear();
  // GetCardNames opens, enumerates and closes the catalogue key itself.
  const std::vector<std::u16string> names = cards->GetCardNames();
  EXPECT_EQ(names, std::vector<std::u16string>{u"TOVAK Chipkarte"});
  EXPECT_EQ(m.Outline(), (std::vector<std::string>{
                             "> " + c + "GetCardNames (708) 8",
                             "> " + c + "OpenRegistry (929) 16",
                             c + "OpenRegistry::Das Calais wurde ge\xF6" "ffnet!",
                             "< " + c + "OpenRegistry 16",
                             c + "GetCardNames::CardName <TOVAK Chipkarte> gefunden",
                             "> " + c + "CloseRegistry (960) 16",
                             "< " + c + "CloseRegistry 16",
                             "< " + c + "GetCardNames 8",
                         }));
  m.trace.Clear();
  const std::uint8_t atr[] = {0x3B};
  // A one-byte ATR; only the first two outline lines are checked, both at level 8.
  cards->GetCalaisSmartCardByAtr(atr, 1);
  const auto outline = m.Outline();
  ASSERT_GE(outline.size(), 4u);
  EXPECT_EQ(outline[0], "> " + c + "GetCalaisSmartCardByAtr (891) 8");
  EXPECT_EQ(outline[1], "> " + e + "DoesAtrMatch (339) 8");
}

TEST(CalaisSmartCards, LinesCarryTheHelpersCurrentCategory) {
  Machine m;
  m.AddCard("TOVAK Chipkarte", "", "", "");
  const std::u16string other = u"WeXo.Cert.Export";
  // The category is a buffer the helper keeps, and copying size + 1 characters brings the
  // terminating zero along.
  std::copy(other.c_str(), other.c_str() + other.size() + 1, ZAMO_Helper::HelperTraceCategory);
  { auto cards = CalaisSmartCards::CreateFromCalais(); }
  // The block above has already destroyed the catalogue, so its destructor's lines also carry the
  // new category; the reset restores the default for later tests.
  ZAMO_Helper::ResetHelperTraceCategoryForTests();
  ASSERT_FALSE(m.trace.lines().empty());
  for (const auto& l : m.trace.lines()) EXPECT_EQ(l.category, "WeXo.Cert.Export") << l.text;
  EXPECT_EQ(std::u16string(ZAMO_Helper::HelperTraceCategory), u"ZAMO.Help.Lib");
}

}  // namespace
