/*
 * Decides which crash dumps in the log directory are deleted before a new dump is written, and
 * deletes them. ClearDumpHistory builds the search mask of one name form and has AddFileToMap
 * enter each found file into a DumpList keyed by DumpKey. It then walks the verdicts of
 * PlanDumpHistory and deletes every dump that is not kept. DumpKey turns the time stamp after the
 * marker into a key that sorts by time, so the map's order is the age order of the dumps. The
 * overload taking a vector of names runs the same rule on bare names, without a file system.
 */
#include "DumpHistorie.h"

#include <array>

#include "ExceptionTranslatorState.h"
#include "text/Format.h"
#include "tracing/MethodTrace.h"
#include "tracing/Trace.h"

namespace ExceptionTranslator {

namespace {

constexpr char16_t kSourceFile[] = u"BasisLibs_MitTracing\\ExceptionTranslatorLib\\DumpHistorie";
constexpr char16_t kMarker[] = u"_AppCrashDump_";
// The marker's characters without its terminating zero, so the stamp is taken from directly after
// the marker.
constexpr std::size_t kMarkerLength = sizeof kMarker / sizeof kMarker[0] - 1;
constexpr std::size_t kTimeStampLength = 19;  // dd.mm.yyyy.hh.mm.ss
constexpr std::size_t kFullPathSize = 261;

const char16_t* FormName(bool currentForm) { return currentForm ? u"neue Version" : u"alte Version"; }

// The fields of "%02d.%02d.%04d.%02d.%02d.%02d" as swscanf reads them: each
// field skips white space, takes an optional sign and at most its width of
// digits; the first field or dot that does not fit ends the reading, and the
// fields not read stay 0.
std::array<int, 6> ScanTimeStamp(const std::u16string& text) {
  // Widths of day, month, year, hour, minute and second; a sign uses up one place of its field's
  // width.
  static constexpr std::size_t kWidths[6] = {2, 2, 4, 2, 2, 2};
  std::array<int, 6> fields{};
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (std::size_t f = 0; f < 6; ++f) {
    if (f > 0) {
      // From the second field on a dot must come first; without it the reading stops and the
      // remaining fields stay 0.
      if (i >= n || text[i] != u'.') break;
      ++i;
    }
    while (i < n && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r' ||
                     text[i] == u'\v' || text[i] == u'\f')) {
      ++i;
    }
    std::size_t width = kWidths[f];
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
      negative = text[i] == u'-';
      ++i;
      --width;
    }
    int value = 0;
    std::size_t digits = 0;
    while (digits < width && i < n && text[i] >= u'0' && text[i] <= u'9') {
      value = value * 10 + (text[i] - u'0');
      ++i;
      ++digits;
    }
    // A field without digits stops the reading. Example: "123.45" reads 12 for the first field,
    // then meets '3' where a dot is due, giving {12,0,0,0,0,0}.
    if (digits == 0) break;
    fields[f] = negative ? -value : value;
  }
  return fields;
}

}  // namespace

std::u16string DumpKey(bool currentForm, const std::u16string& fileName) {
  if (!currentForm) return std::u16string();
  const std::size_t marker = fileName.find(kMarker);
  if (marker == std::u16string::npos) return std::u16string();
  // Takes up to 19 characters after the marker, or fewer when the name ends earlier; the start
  // position is in range because the marker was found.
  const std::u16string stamp = fileName.substr(marker + kMarkerLength, kTimeStampLength);
  const std::array<int, 6> f = ScanTimeStamp(stamp);  // day, month, year, hour, minute, second
  // Orders the fields year, month, day, hour, minute, second, so string order is time order.
  // Example: stamp "12.34.5678.90.12.34" gives the fields {12,34,5678,90,12,34} and the key
  // "56783412901234"; a four-digit year keeps all four places despite %02d.
  return text::WFormat(u"%02d%02d%02d%02d%02d%02d", f[2], f[1], f[0], f[3], f[4], f[5]);
}

std::vector<DumpVerdict> PlanDumpHistory(bool currentForm, const DumpList& dumps) {
  const std::size_t n = dumps.size();
  // Ranks run from n for the last, greatest key down to 1, and only ranks above n - 5 are kept.
  // Example: n = 7 gives the limit 2, so ranks 7 to 3 stay and ranks 2 and 1 go; with n = 3 the
  // limit is 0 and all three stay.
  const std::size_t keepLimit = n >= kDumpsKept ? n - kDumpsKept : 0;
  std::vector<DumpVerdict> verdicts;
  verdicts.reserve(n);
  std::size_t rank = n;
  // Backwards through equal keys too: of two dumps of the same second, the one
  // found later counts as the newer.
  for (auto it = dumps.rbegin(); it != dumps.rend(); ++it, --rank) {
    // The older form keeps nothing, whatever its rank.
    verdicts.push_back({it->second, currentForm && rank > keepLimit});
  }
  return verdicts;
}

std::vector<DumpVerdict> PlanDumpHistory(bool currentForm, const std::vector<std::u16string>& foundNames) {
  DumpList dumps;
  // Equal keys, such as the empty key of every older-form name, are all entered, in list order.
  for (const std::u16string& name : foundNames) dumps.emplace(DumpKey(currentForm, name), name);
  return PlanDumpHistory(currentForm, dumps);
}

void GetMiniDumpFilemask(bool currentForm, char16_t* out) {
  MethodTrace trace(8, TranslatorTraceCategory, u"ExceptionTranslator::GetMiniDumpFilemask", kSourceFile, 95, u"");
  // Fills the log directory cache when it is empty; the mask is that directory followed by the
  // pattern of the form.
  const char16_t* directory = GetCrashDumpLogDirectory();
  text::FormatWide(out, kDumpMaskSize,
                   currentForm ? u"%s*__V*_AppCrashDump_*.dmp.txt" : u"%s*__AppCrashDump_*.dmp.txt", directory);
  TraceWrite(8, TranslatorTraceCategory, u"Dateimaske (%s) wurde erzeugt: <%s>", FormName(currentForm), out);
}

void AddFileToMap(bool currentForm, DumpList& dumps, const platform::FindDataW& found) {
  MethodTrace trace(8, TranslatorTraceCategory, u"ExceptionTranslator::AddFileToMap", kSourceFile, 123, u"");
  const char16_t* directory = GetCrashDumpLogDirectory();
  // The key comes from the bare name of the entry; the value is directory plus name, which is the
  // path DeleteFileW later receives.
  const std::u16string key = DumpKey(currentForm, found.name);
  char16_t fullPath[kFullPathSize] = {};
  text::FormatWide(fullPath, kFullPathSize, u"%s%s", directory, found.name);
  dumps.emplace(key, fullPath);
  TraceWrite(16, TranslatorTraceCategory, u"Dateiname für %s wurde in Liste aufgenommen.\nDateiname <%s>\nKey <%s>",
             FormName(currentForm), fullPath, key);
}

void ClearDumpHistory(bool currentForm) {
  MethodTrace trace(8, TranslatorTraceCategory, u"ExceptionTranslator::ClearDumpHistory", kSourceFile, 30, u"");
  DumpList dumps;
  char16_t mask[kDumpMaskSize] = {};
  GetMiniDumpFilemask(currentForm, mask);

  auto& files = platform::Port<platform::FileSystem>();
  platform::FindHandle search = platform::FindHandle::None;
  platform::FindDataW found;
  // No match, or a failed search, ends here without deleting anything; the search handle is closed
  // only on the path below, where it was opened.
  if (files.FindFirstW(mask, search, found) != platform::err::kSuccess) {
    TraceWrite(8, TranslatorTraceCategory, u"FindFirstFile() lieferte keine Dateien mit Maske <%s>.", mask);
    return;
  }
  // A do-while, because FindFirstW has already delivered the first entry.
  do {
    AddFileToMap(currentForm, dumps, found);
  } while (files.FindNextW(search, found) == platform::err::kSuccess);
  // The list is complete and the search closed before the first deletion starts.
  files.FindClose(search);

  for (const DumpVerdict& dump : PlanDumpHistory(currentForm, dumps)) {
    if (dump.keep) {
      TraceWrite(8, TranslatorTraceCategory, u"Dump <%s> wurde historienbedingt nicht gelöscht.", dump.path);
    } else if (const platform::Error e = files.DeleteFileW(dump.path)) {
      TraceWrite(2, TranslatorTraceCategory, u"Fehler <%d> beim Löschen der Datei <%s> aufgetreten!", e, dump.path);
    } else {
      TraceWrite(8, TranslatorTraceCategory, u"Dump <%s> wurde gelöscht.", dump.path);
    }
  }
  dumps.clear();
}

void ClearDumpHistories() {
  MethodTrace trace(8, TranslatorTraceCategory, u"ExceptionTranslator::ClearDumpHistories", kSourceFile, 15, u"");
  // The older form first, then the current one; each call searches and deletes on its own.
  ClearDumpHistory(false);
  ClearDumpHistory(true);
}

}  // namespace ExceptionTranslator
