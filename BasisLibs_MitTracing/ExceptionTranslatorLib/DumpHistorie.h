// The dump history: before every crash dump the log directory is tidied. Dumps of
// the older name form (without "__V" and a version) are all deleted; of the
// current form only the five newest stay. The masks name neither category nor
// program, so every program that dumps into the same directory shares one history.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace ExceptionTranslator {

// Dumps by key: the time stamp of a current-form name as "yyyymmddhhmmss"
// (empty for the older form), mapped to the full path. Equal keys are all kept,
// a later one after the earlier ones.
using DumpList = std::multimap<std::u16string, std::u16string>;

constexpr std::size_t kDumpMaskSize = 261;
// How many current-form dumps the history keeps.
constexpr std::size_t kDumpsKept = 5;

// Both forms: the older first, then the current one.
void ClearDumpHistories();
// One form: finds its dumps in the log directory, keeps what the rule keeps and
// deletes the rest. Failures are traced, never reported.
void ClearDumpHistory(bool currentForm);
// The search mask of a form in the log directory, into `out` (kDumpMaskSize
// characters).
void GetMiniDumpFilemask(bool currentForm, char16_t* out);
// Enters one found entry of the log directory into `dumps`.
void AddFileToMap(bool currentForm, DumpList& dumps, const platform::FindDataW& found);

// --- the rule, without a file system ----------------------------------------------

// The key of a dump's file name: for the current form the time stamp after
// "_AppCrashDump_" as "yyyymmddhhmmss" (fields that cannot be read count 0);
// empty for the older form and for a name without the marker.
std::u16string DumpKey(bool currentForm, const std::u16string& fileName);

struct DumpVerdict {
  std::u16string path;
  bool keep;
};
// What becomes of each dump of the list, in the order the history visits them:
// from the greatest key to the smallest. Of the current form the five with the
// greatest keys are kept; every other dump, and every dump of the older form, is
// deleted.
std::vector<DumpVerdict> PlanDumpHistory(bool currentForm, const DumpList& dumps);
// The same for file names in the order a search found them (paths are the names).
std::vector<DumpVerdict> PlanDumpHistory(bool currentForm, const std::vector<std::u16string>& foundNames);

}  // namespace ExceptionTranslator
