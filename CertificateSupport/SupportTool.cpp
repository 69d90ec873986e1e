/*
 * Implements the support tool's three verbs behind Run, which dispatches on the first argument and
 * writes all output into the caller's out and err strings. import-personal parses a type and a
 * file, rejects the installer's types, reads the file and hands it to PutCertificateIntoStore
 * without replace. card-environment asks the card helper and the smart-card service and prints one
 * "field: value" line per fact. install checks the package folder, installs an InstallReport
 * observer for the thread and runs RunInstallationPasses, then turns the observer's counts into
 * the summary line and the exit code.
 */
#include "SupportTool.h"

#include <cstdint>

#include "CertificateStore.h"
#include "ProcessControl.h"
#include "ZAMO_HelperLib.h"
#include "ZAMO_Kwpl.h"
#include "platform/Files.h"
#include "platform/SmartCards.h"
#include "text/Format.h"
#include "text/Text.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace CertificateSupport {

namespace {

constexpr char16_t kCategory[] = u"WeXo.Cert.Support";
constexpr char16_t kSourceFile[] = u"CertificateSupport\\SupportTool";
constexpr char kMachineOption[] = "--machine";

// The program's name as a person typed it: without directory and ".exe".
std::string DisplayName(const std::string& program) {
  // find_last_of answers npos when there is no separator, and npos + 1 wraps to 0, so the whole
  // text is kept: "C:\tools\Cert.EXE" becomes "Cert", and "Cert" stays "Cert".
  std::string name = program.substr(program.find_last_of("\\/") + 1);
  // Only names longer than the extension are cut, so ".exe" alone is kept; the extension is
  // compared without regard to ASCII case.
  if (name.size() > 4) {
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == ".exe") name.resize(name.size() - 4);
  }
  // An empty argument, or one ending in a separator, falls back to the fixed name.
  return name.empty() ? "CertificateSupport" : name;
}

void Usage(const std::string& program, std::string& to) {
  const std::string name = DisplayName(program);
  to += "usage: " + name + " import-personal <type> <file.der> [--machine]\n"
        "       " + name + " card-environment\n"
        "       " + name + " install <package folder>\n"
        "\n"
        "  import-personal  adds one DER certificate file (at most " + std::to_string(kMaxCertificateBytes) +
        " bytes) to the\n"
        "                   personal store \"MY\", with key-provider information from the\n"
        "                   card base component, and prints \"result: 0x\" and the result\n"
        "                   code in 8 hex digits. Types 4 and 5 go to the current user's\n"
        "                   store (5 with the e-mail protection usage); any other type to\n"
        "                   the current user's store, or with --machine to the local\n"
        "                   machine's. Types 1, 2 and 9 belong to the installer.\n"
        "  card-environment prints which provider serves the product's cards, its\n"
        "                   minidriver mutation, key storage provider and CSP, the\n"
        "                   card-service component's state and DLL, and the card\n"
        "                   readers (for the maker's reader its card's ATR and whether\n"
        "                   it identifies itself): one \"field: value\" line each.\n"
        "  install          installs the package's certificates without asking, as the\n"
        "                   installer does after Yes: elevated into the local machine's\n"
        "                   stores (replacing copies), otherwise into the current\n"
        "                   user's (adding new ones). Prints \"<folder> <file> 0x<result>\"\n"
        "                   per certificate and \"installed <n> of <m>\"; exit code 0 only\n"
        "                   when every certificate is in its store.\n"
        "\n"
        "Exit code: 0 success, 1 failure, 2 usage error.\n";
}

// The problem line, a blank line and the full usage all go to err, and the caller returns
// kExitUsage.
int UsageError(const std::string& program, const std::string& problem, std::string& err) {
  err += DisplayName(program) + ": " + problem + "\n\n";
  Usage(program, err);
  return kExitUsage;
}

// A certificate type: an optional sign and decimal digits within 32 bits.
bool ParseType(const std::string& word, int& type) {
  // A lone sign or an empty word has no digits and is refused.
  std::size_t i = (!word.empty() && (word[0] == '-' || word[0] == '+')) ? 1 : 0;
  if (i == word.size()) return false;
  std::int64_t value = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    value = value * 10 + (word[i] - '0');
    // Checking inside the loop keeps the 64-bit value from overflowing on long digit strings;
    // 2147483648 is let through so that "-2147483648" can be parsed.
    if (value > 2147483648LL) return false;
  }
  if (word[0] == '-') value = -value;
  // A positive 2147483648 is refused here: "+2147483648" fails, while "-2147483648" gives the
  // smallest int.
  if (value > 2147483647LL) return false;
  type = static_cast<int>(value);
  return true;
}

bool IsInstallerType(int type) {
  return type == kCertTypeCA || type == kCertTypeRoot || type == kCertTypeTrustedPublisher;
}

int ImportPersonal(const std::string& program, const std::vector<std::string>& args, std::string& out,
                   std::string& err) {
  std::vector<std::string> operands;
  bool machine = false;
  // args[0] is the verb, so scanning starts at 1; the option may stand anywhere among the
  // operands.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kMachineOption) {
      if (machine) return UsageError(program, "--machine given twice", err);
      machine = true;
    } else if (args[i].size() > 2 && args[i].compare(0, 2, "--") == 0) {
      return UsageError(program, "unknown option '" + args[i] + "'", err);
    } else {
      operands.push_back(args[i]);
    }
  }
  if (operands.size() != 2) return UsageError(program, "import-personal takes a type and one file", err);
  int type = 0;
  if (!ParseType(operands[0], type))
    return UsageError(program, "the type '" + operands[0] + "' is not a number", err);
  // The type is checked before the file is read, so a refused type never touches the file system.
  if (IsInstallerType(type))
    return UsageError(program, "type " + operands[0] + " is not a personal type (1, 2 and 9 are the installer's)",
                      err);
  const std::string& file = operands[1];

  MethodTrace trace(8, kCategory, u"CertificateSupport::ImportPersonal", kSourceFile, 1, u"");
  // One byte more than allowed tells a file that is too long from one that fits.
  std::vector<std::uint8_t> content;
  if (const platform::Error e =
          platform::Port<platform::FileSystem>().ReadFileHead(file, kMaxCertificateBytes + 1, content)) {
    TraceWrite(2, kCategory, u"import-personal: Datei <%S> nicht lesbar, Fehler <0x%08x>", file, e);
    err += DisplayName(program) + ": cannot read '" + file + "' (error " + std::to_string(e) + ")\n";
    return kExitFailure;
  }
  if (content.empty()) {
    TraceWrite(2, kCategory, u"import-personal: Datei <%S> ist leer", file);
    err += DisplayName(program) + ": '" + file + "' is empty\n";
    return kExitFailure;
  }
  // Only a read that filled the extra byte can exceed the limit, so a file of exactly
  // kMaxCertificateBytes passes.
  if (content.size() > kMaxCertificateBytes) {
    TraceWrite(2, kCategory, u"import-personal: Datei <%S> ist l\u00e4nger als %u Bytes", file,
               static_cast<std::uint32_t>(kMaxCertificateBytes));
    err += DisplayName(program) + ": '" + file + "' is longer than " + std::to_string(kMaxCertificateBytes) +
           " bytes: not a certificate file this tool takes\n";
    return kExitFailure;
  }
  TraceWrite(8, kCategory, u"import-personal: Typ <%d>, Maschinen-Store <%d>, Datei <%S>, %u Bytes", type,
             machine ? 1 : 0, file, static_cast<std::uint32_t>(content.size()));
  // replace is always false, so an existing copy counts as success; types 4 and 5 still end up in
  // the user's store even with --machine.
  const std::uint32_t result = PutCertificateIntoStore(content.data(), static_cast<std::uint32_t>(content.size()),
                                                       type, machine, false);
  out += text::NFormat("result: 0x%08x", result) + "\n";
  // The exit code follows the result alone: 0 only when the store writer returned 0.
  return result == 0 ? kExitSuccess : kExitFailure;
}

// ---- card-environment ----------------------------------------------------------------

// "field: value", or "field:" alone when nothing is known.
void Field(std::string& out, const char* field, const std::string& value) {
  out += field;
  // An unknown value prints "field:" with no trailing space.
  out += value.empty() ? ":\n" : ": " + value + "\n";
}

std::string Hex(const std::uint8_t* bytes, std::uint32_t count) {
  // Two uppercase digits per byte, high nibble first: bytes 0x3B and 0x8F give "3B8F".
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (std::uint32_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// The readers the smart-card service lists, in its order; empty when it has none
// or cannot be asked (why goes to `problem`).
std::vector<std::u16string> ListReaders(platform::Error& problem) {
  auto& cards = platform::Port<platform::SmartCards>();
  std::vector<std::u16string> readers;
  platform::ScardContext context = platform::ScardContext::None;
  // A failed EstablishContext returns at once, with no context to release.
  problem = cards.EstablishContext(platform::scard::kScopeUser, context);
  if (problem != platform::err::kSuccess) return readers;
  problem = cards.ListReaders(context, platform::scard::kAllReaders, readers);
  // A listing failure drops any partial list, and the context is released either way.
  if (problem != platform::err::kSuccess) readers.clear();
  cards.ReleaseContext(context);
  if (problem == platform::err::kScardNoReadersAvailable) problem = platform::err::kSuccess;  // an answer, not a fault
  return readers;
}

int CardEnvironment(const std::string& program, const std::vector<std::string>& args, std::string& out,
                    std::string& err) {
  if (args.size() != 1) return UsageError(program, "card-environment takes no arguments", err);
  MethodTrace trace(8, kCategory, u"CertificateSupport::CardEnvironment", kSourceFile, 2, u"");
  std::string report;

  // The provider as the store writer asks for it, so the answer is the one a
  // personal certificate would be linked to.
  std::string provider, mutation, ksp, csp;
  // A helper that cannot be initialised does not end the report: the four provider fields print
  // empty and the command still exits 0.
  if (ZAMO_Helper::VhInitialized == 0 && ZAMO_Helper::VH_Initialize() == 0) {
    TraceWrite(2, kCategory, u"card-environment: VH_Initialize fehlgeschlagen");
    err += DisplayName(program) + ": the card environment helper could not be initialised\n";
  } else {
    CryptoProvider kind = ProviderNone;
    CryptoProviderMutation variant = MutationNone;
    char16_t kspName[256] = {}, cspName[256] = {};
    std::uint32_t kspSize = 256, cspSize = 256;
    // The answer flag is only traced; the fields below are built from whatever the call left in
    // its outputs, starting from ProviderNone, MutationNone and empty names.
    const std::uint8_t answered =
        ZAMO_Helper::VH_GetActiveCryptoProvider(&kind, &variant, kspName, &kspSize, cspName, &cspSize);
    TraceWrite(8, kCategory, u"card-environment: VH_GetActiveCryptoProvider <%d>, Provider <%d>, Mutation <%d>",
               static_cast<int>(answered), static_cast<int>(kind), static_cast<int>(variant));
    // Forced termination keeps the conversions inside the 256-unit buffers.
    kspName[255] = cspName[255] = u'\0';
    provider = std::to_string(static_cast<int>(kind)) + " " + text::WideToAnsi(ZAMO_Helper::ProviderText(kind));
    mutation = std::to_string(static_cast<int>(variant)) + " " + text::WideToAnsi(ZAMO_Helper::MutationText(variant));
    ksp = text::WideToAnsi(kspName);
    csp = text::WideToAnsi(cspName);
  }
  Field(report, "provider", provider);
  Field(report, "mutation", mutation);
  Field(report, "ksp", ksp);
  Field(report, "csp", csp);

  KwplState state = KwplStateUnknown;
  std::string dllPath, version;
  std::string kwpl;
  // The kwpl field stays empty when the call fails or the state is unknown; the DLL path is added
  // only for an active state.
  if (ZAMO_Helper::VH_GetKwplInfo(&state, dllPath, version) != 0 && state != KwplStateUnknown) {
    kwpl = std::to_string(static_cast<int>(state));
    if (state == KwplStateActive && !dllPath.empty()) kwpl += " " + dllPath;
  }
  Field(report, "kwpl", kwpl);

  platform::Error problem = platform::err::kSuccess;
  const std::vector<std::u16string> readers = ListReaders(problem);
  // A reader-listing problem goes to err but leaves the report and exit code 0.
  if (problem != platform::err::kSuccess) {
    TraceWrite(4, kCategory, u"card-environment: Kartenleser nicht auflistbar, Fehler <0x%08x>", problem);
    err += DisplayName(program) + text::NFormat(": cannot ask the smart-card service for its readers (error 0x%08x)", problem) +
           "\n";
  }
  for (const std::u16string& reader : readers) {
    Field(report, "reader", text::WideToAnsi(reader));
    // Only readers whose names the helper recognises get the ATR and identification lines; other
    // readers print just their name.
    if (!ZAMO_Helper::IsZamoReaderName(reader.c_str())) continue;
    ZAMO_Helper::DeviceTypeDetails details;
    std::string atr, zamo;
    if (ZAMO_Helper::VH_GetDeviceTypeDetailsForOneReaderW(reader.c_str(), &details)) {
      // The reported ATR length is capped at the details buffer's size, so a larger value cannot
      // read past it.
      atr = Hex(details.Atr, details.AtrLength < ZAMO_Helper::kDeviceAtrBytes ? details.AtrLength
                                                                              : ZAMO_Helper::kDeviceAtrBytes);
      zamo = details.IsZamoReader != 0 ? "1" : "0";
    }
    // When the details call fails, both lines still print, as empty fields.
    Field(report, "reader-atr", atr);
    Field(report, "reader-zamo", zamo);
  }
  out += report;
  return kExitSuccess;
}

// ---- install -------------------------------------------------------------------------

// The last component of a folder path: the package folder a certificate came from.
std::string LastComponent(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

// Collects the imports' word on every certificate file into the report lines.
class InstallReport : public ImportObserver {
 public:
  // out_ is held by reference and written as results arrive, so the string must outlive the
  // report; Install passes its own out.
  explicit InstallReport(std::string& out) : out_(out) {}

  // Every file taken up counts once, and only a result of 0 counts as landed, so a copy already
  // present under an add-new import counts as landed.
  void CertificateFile(const char* folderPath, const char* fileName, std::uint32_t result) override {
    out_ += LastComponent(folderPath) + " " + fileName + text::NFormat(" 0x%08x", result) + "\n";
    ++taken_;
    if (result == 0) ++landed_;
  }
  // Skipped folders are only collected here; Install reports them after the summary.
  void FolderSkipped(const char* folderPath) override { skipped_.push_back(folderPath); }

  std::uint32_t taken() const { return taken_; }
  std::uint32_t landed() const { return landed_; }
  const std::vector<std::string>& skipped() const { return skipped_; }

 private:
  std::string& out_;
  std::uint32_t taken_ = 0;
  std::uint32_t landed_ = 0;
  std::vector<std::string> skipped_;
};

int Install(const std::string& program, const std::vector<std::string>& args, std::string& out, std::string& err) {
  // A missing or empty folder argument, or any extra argument, is a usage error.
  if (args.size() != 2 || args[1].empty()) return UsageError(program, "install takes one package folder", err);
  // As in import-personal, a word starting with "--" is taken as an unknown option rather than a
  // folder.
  if (args[1].size() > 2 && args[1].compare(0, 2, "--") == 0)
    return UsageError(program, "unknown option '" + args[1] + "'", err);
  MethodTrace trace(8, kCategory, u"CertificateSupport::Install", kSourceFile, 3, u"");
  std::string packageDir = args[1];
  std::uint32_t attributes = 0;
  const platform::Error e =
      platform::Port<platform::FileSystem>().GetFileAttributes(text::AnsiToWide(packageDir), attributes);
  // A path that exists but is not a directory is reported with kPathNotFound, since
  // GetFileAttributes itself succeeded.
  if (e != platform::err::kSuccess || (attributes & platform::attr::kDirectory) == 0) {
    const platform::Error shown = e != platform::err::kSuccess ? e : platform::err::kPathNotFound;
    TraceWrite(2, kCategory, u"install: Paketordner <%S> nicht gefunden, Fehler <0x%08x>", packageDir, shown);
    err += DisplayName(program) + ": the package folder '" + packageDir + "' was not found (error " +
           std::to_string(shown) + ")\n";
    return kExitFailure;
  }
  // The passes take the folder as the installer knows its own: with a separator at the end.
  if (packageDir.back() != '\\' && packageDir.back() != '/') packageDir += '\\';

  // The installer's own decision: an elevated process installs for the machine.
  const bool elevated = ThreadControl::TC_IsProcessElevated();
  TraceWrite(8, kCategory, u"install: Paketordner <%S>, %s", packageDir,
             elevated ? u"Maschinen-Stores (ersetzen)" : u"User-Stores (nur neue)");
  InstallReport report(out);
  {
    // The observer is installed only for the passes: the scope closes before the summary and
    // restores whatever observer the thread had before.
    ImportObserverScope observing(report);
    RunInstallationPasses(packageDir, elevated);
  }
  // For example, three files taken up and two stored give "installed 2 of 3" and exit code 1.
  out += "installed " + std::to_string(report.landed()) + " of " + std::to_string(report.taken()) + "\n";
  TraceWrite(report.landed() == report.taken() ? 8 : 2, kCategory, u"install: %u von %u Zertifikaten installiert",
             report.landed(), report.taken());

  for (const std::string& folder : report.skipped())
    err += DisplayName(program) + ": the folder path '" + folder + "' is too long; its certificates were not installed\n";
  // When no file was taken up but a folder was skipped, this branch is passed over and the skipped
  // folder makes the final check fail.
  if (report.taken() == 0 && report.skipped().empty()) {
    // An empty package is a wrong path far more often than an intended no-op.
    err += DisplayName(program) + ": no certificate files (*.der) in Root, Intermediate or TrustedPublisher of '" +
           args[1] + "'\n";
    return kExitFailure;
  }
  // Success needs every file taken up to be stored and no folder skipped.
  return report.landed() == report.taken() && report.skipped().empty() ? kExitSuccess : kExitFailure;
}

}  // namespace

int Run(const std::string& program, const std::vector<std::string>& args, std::string& out, std::string& err) {
  // The verb is args[0], and each handler gets the full list including it.
  if (args.empty()) return UsageError(program, "no verb given", err);
  const std::string& verb = args[0];
  if (verb == "import-personal") return ImportPersonal(program, args, out, err);
  if (verb == "card-environment") return CardEnvironment(program, args, out, err);
  if (verb == "install") return Install(program, args, out, err);
  // Help goes to out and counts as success, unlike the usage printed after an error.
  if (verb == "help" || verb == "--help" || verb == "-h" || verb == "/?") {
    Usage(program, out);
    return kExitSuccess;
  }
  return UsageError(program, "unknown verb '" + verb + "'", err);
}

}  // namespace CertificateSupport
