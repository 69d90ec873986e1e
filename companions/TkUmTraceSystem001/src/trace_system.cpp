/*
 * Holds the tracing state behind the exported functions. It reads the configuration file on first
 * use, or again on request, and turns it into levels, categories and the listeners named "file"
 * and "console". Each line that passes the level check goes to every listener that accepts its
 * category. Configuration is serialized by configureMutex_, and the file is read before mutex_ is
 * taken. Each later change takes mutex_ and ends with Refresh(), which recomputes highestLevel_ so
 * that the lock-free check in ShouldTraceCategory can reject levels above it at once. Shutdown()
 * removes the listeners for good, while Done() removes them but lets a later configuration add new
 * ones.
 */
#include "trace_system.h"

#include <algorithm>

#include "line_format.h"
#include "os.h"
#include "text.h"

namespace tkum {
namespace {

// Category under which the library logs problems it finds in its own configuration file.
constexpr char kOwnCategory[] = "TkUmTraceSystem001";
// Names the configuration gives its own listeners; a caller's listener with the same name,
// compared without case, is dropped when the configuration sets up its own.
constexpr char kFileListener[] = "file";
constexpr char kConsoleListener[] = "console";
// Size limit handed to ReadWholeFile: 1 << 20 = 1048576 bytes.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

// %NAME% is replaced by the environment variable's value (so that a log can go to
// %TEMP% when the library's folder is read-only); unknown names stay as written.
std::string ExpandVariables(const std::string& path) {
  std::string out;
  std::size_t pos = 0;
  // Each pass handles one pair of '%' signs, starting at pos; text between pairs is copied as it
  // stands.
  while (pos < path.size()) {
    const auto open = path.find('%', pos);
    const auto close = open == std::string::npos ? std::string::npos : path.find('%', open + 1);
    // A '%' without a partner ends the scan; it and the rest are copied after the loop.
    if (close == std::string::npos) break;
    std::string value;
    // Example: "%TEMP%\a.log" with TEMP set to C:\T gives "C:\T\a.log", while "a%b%%c%" with b and
    // c unset comes out unchanged: "%b" is kept, the empty name "%%" keeps one '%', then "%c" and
    // the lone last '%'.
    if (close > open + 1 && os::GetEnvironment(path.substr(open + 1, close - open - 1), value)) {
      out.append(path, pos, open - pos);
      out += value;
      pos = close + 1;
    } else {
      out.append(path, pos, close - pos);  // keep the first '%', the second may open a name
      pos = close;
    }
  }
  out.append(path, pos, std::string::npos);
  return out;
}

// Relative paths are taken beside the library: the program's working folder is
// wherever it was started from.
std::string ResolvePath(const std::string& utf8Path) {
  const std::string expanded = ExpandVariables(utf8Path);
  // An absolute path after expansion, such as one built from %TEMP%, is used as it is.
  if (os::IsAbsolutePath(expanded)) return expanded;
  const std::string dir = os::LibraryDirectory();
  // If the library folder cannot be found, the relative path is returned as it stands and so
  // depends on the working folder.
  return dir.empty() ? expanded : os::JoinPath(dir, expanded);
}

// Null and empty both count as no text; the exported setters below return false for either.
bool HasText(const char* s) { return s != nullptr && *s != '\0'; }

}  // namespace

void TraceSystem::ConfigureOnce() {
  std::lock_guard<std::mutex> lock(configureMutex_);
  // Checked again under the lock: two threads may both see configured_ false in EnsureConfigured,
  // and only the first reads the file. The second finds the flag set once the lock is free.
  if (!configured_.load(std::memory_order_acquire)) ConfigureSerialized(nullptr);
}

// Unlike ConfigureOnce this reads the file on every call, replacing the current settings including
// those changed at run time.
bool TraceSystem::Configure(const char* iniPath) {
  std::lock_guard<std::mutex> lock(configureMutex_);
  return ConfigureSerialized(iniPath);
}

bool TraceSystem::ConfigureSerialized(const char* iniPath) {
  // A caller's path arrives in Windows-1252 and is converted to UTF-8 before expansion; null or
  // empty means kConfigFileName beside the library.
  const std::string path = HasText(iniPath) ? ResolvePath(Cp1252ToUtf8(iniPath)) : ResolvePath(kConfigFileName);
  std::string bytes;
  const bool found = os::ReadWholeFile(path, kMaxConfigBytes, bytes);
  // A file that cannot be read gives the TraceConfig defaults, so reconfiguring with a bad path
  // resets everything rather than keeping the old settings.
  const TraceConfig config = found ? ParseConfig(bytes) : TraceConfig{};
  // An empty File= leaves logPath empty, so Apply keeps no file listener and creates none.
  const std::string logPath = config.file.empty() ? std::string() : ResolvePath(config.file);
  // Copied because Apply appends rejected categories to it.
  std::vector<std::string> problems = config.problems;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After Shutdown the new settings are dropped, so no listener is created again.
    if (!shutDown_) Apply(config, logPath, problems);
  }
  // Must be stored before the Write calls below. Write runs EnsureConfigured, which on false would
  // call ConfigureOnce and lock configureMutex_, already held by this thread.
  configured_.store(true, std::memory_order_release);
  // Written only after mutex_ is released, because Emit takes mutex_ itself; each problem goes out
  // at level 4 under kOwnCategory.
  for (const auto& problem : problems) Write(4, kOwnCategory, std::string(), problem.c_str());
  // Reports only whether the file was read, not whether it was free of problems.
  return found;
}

// Caller holds mutex_.
void TraceSystem::Apply(const TraceConfig& config, const std::string& logPath, std::vector<std::string>& problems) {
  enabled_ = config.enabled;
  appLevel_.store(config.level, std::memory_order_relaxed);
  // Categories set at run time are cleared too; only those from the file remain.
  categories_.UnsetAll();
  for (const auto& [name, level] : config.categories) {
    // Set fails when the table is full or the name too long; that entry is reported and the others
    // still apply.
    if (!categories_.Set(name, level)) {
      problems.push_back(std::string(kConfigFileName) + ": category \"" + name + "\" ignored: more than " +
                         std::to_string(CategoryTable::kMaxCategories) + " categories or longer than " +
                         std::to_string(CategoryTable::kMaxNameBytes) + " bytes");
    }
  }

  // The configuration owns the listeners "file" and "console". An unchanged log
  // file stays open; the rest is made anew.
  std::unique_ptr<Listener> keptFile;
  for (auto& l : listeners_) {
    auto* file = dynamic_cast<FileListener*>(l.get());
    if (file && l->FromConfig() && !logPath.empty() && EqualsFolded(l->Name(), kFileListener) &&
        file->Path() == logPath) {
      // A config-owned file listener for the same resolved path keeps its open file; moving it out
      // leaves a null slot that the remove_if below discards.
      keptFile = std::move(l);
    }
  }
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [&](const std::unique_ptr<Listener>& l) {
                                    // Drops that null slot, every config-owned listener, and any
                                    // caller's listener whose name clashes with one the new
                                    // configuration is about to add, so FindListener never meets
                                    // two listeners of one name.
                                    return !l || l->FromConfig() ||
                                           (!logPath.empty() && EqualsFolded(l->Name(), kFileListener)) ||
                                           (config.console && EqualsFolded(l->Name(), kConsoleListener));
                                  }),
                   listeners_.end());
  if (keptFile) {
    listeners_.push_back(std::move(keptFile));
  } else if (!logPath.empty()) {
    // Opened with the first line, so that a quiet program leaves no empty file.
    listeners_.push_back(std::make_unique<FileListener>(kFileListener, logPath, true));
  }
  if (config.console) listeners_.push_back(std::make_unique<ConsoleListener>(kConsoleListener, true));
  Refresh();
}

// Unlike Shutdown, shutDown_ stays false, so Configure or the Add functions can set up new
// listeners afterwards.
void TraceSystem::Done() {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.clear();  // closes the files; each line was written when it came
  Refresh();
}

void TraceSystem::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);  // waits for writers still at work
  shutDown_ = true;
  // Swapping with an empty vector releases the storage as well as the listeners.
  std::vector<std::unique_ptr<Listener>>().swap(listeners_);
  Refresh();
}

void TraceSystem::Refresh() {
  // When tracing is disabled or no listener would receive anything, highestLevel_ becomes 0, and
  // ShouldTrace then rejects every level because levels must be above 0.
  const bool anyOutput = enabled_ && std::any_of(listeners_.begin(), listeners_.end(),
                                                 [](const auto& l) { return l->ReceivesAnything(); });
  // Example: app level 2 and one category at 16 give 16. A level-8 line in another category passes
  // this quick bound and is then rejected by the per-category comparison in ShouldTraceCategory.
  const int highest = std::max(appLevel_.load(std::memory_order_relaxed), categories_.HighestLevel());
  highestLevel_.store(anyOutput ? highest : 0, std::memory_order_relaxed);
}

void TraceSystem::Write(int level, const char* category, const std::string& location, const char* text) {
  if (!ShouldTraceCategory(level, category)) return;
  // The line is formatted before mutex_ is taken, so the lock covers only handing out the finished
  // bytes.
  Emit(category, FormatLine(level, category, location, text));
}

void TraceSystem::Dump(int level, const char* category, const std::string& location, const char* caption,
                       const void* data, std::size_t size) {
  if (!ShouldTraceCategory(level, category)) return;
  Emit(category, FormatDump(level, category, location, caption, data, size));
}

void TraceSystem::Emit(const char* category, const std::string& bytes) {
  // One lock around all listeners keeps each line whole and puts lines from different threads in
  // the same order in every listener.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& l : listeners_) {
    if (l->Accepts(category)) l->Write(bytes);
  }
}

bool TraceSystem::IsEnabled() {
  EnsureConfigured();
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

void TraceSystem::SetEnabled(bool enabled) {
  EnsureConfigured();
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
  Refresh();
}

bool TraceSystem::SetAppLevel(int level) {
  // Negative levels are refused; 0 is accepted and silences every category without a level of its
  // own.
  if (level < 0) return false;
  EnsureConfigured();
  std::lock_guard<std::mutex> lock(mutex_);
  appLevel_.store(level, std::memory_order_relaxed);
  Refresh();
  return true;
}

int TraceSystem::AppLevel() {
  EnsureConfigured();
  return appLevel_.load(std::memory_order_relaxed);
}

bool TraceSystem::SetLevel(const char* category, int level) {
  if (!HasText(category) || level < 0) return false;
  EnsureConfigured();
  std::lock_guard<std::mutex> lock(mutex_);
  // Level 0 is allowed and switches the category off; Set returns false when the table has no room
  // or the name is too long.
  const bool set = categories_.Set(category, level);
  Refresh();
  return set;
}

int TraceSystem::Level(const char* category) {
  EnsureConfigured();
  // Read without mutex_. A category set to 0 returns 0, since only kUnset falls back to the app
  // level.
  const int own = categories_.Find(category);
  return own != CategoryTable::kUnset ? own : appLevel_.load(std::memory_order_relaxed);
}

bool TraceSystem::RemoveCategory(const char* category) {
  if (!HasText(category)) return false;
  EnsureConfigured();
  std::lock_guard<std::mutex> lock(mutex_);
  const bool removed = categories_.Unset(category);
  Refresh();
  return removed;
}

void TraceSystem::RemoveAllCategories() {
  EnsureConfigured();
  std::lock_guard<std::mutex> lock(mutex_);
  categories_.UnsetAll();
  Refresh();
}

// Caller holds mutex_. Names compare without case, so "File" finds the listener "file".
Listener* TraceSystem::FindListener(const char* name) {
  for (const auto& l : listeners_) {
    if (EqualsFolded(l->Name(), name)) return l.get();
  }
  return nullptr;
}

bool TraceSystem::AddConsoleListener(const char* name) {
  if (!HasText(name)) return false;
  EnsureConfigured();
  std::lock_guard<std::mutex> lock(mutex_);
  // Refused after Shutdown and when a listener of that name, in any case, already exists.
  if (shutDown_ || FindListener(name)) return false;
  listeners_.push_back(std::make_unique<ConsoleListener>(name, false));
  Refresh();
  return true;
}

bool TraceSystem::AddTextfileListener(const char* name, const char* path) {
  if (!HasText(name) || !HasText(path)) return false;
  EnsureConfigured();
  // The path is resolved and the object built before mutex_ is taken. The file is opened under the
  // lock after the duplicate check, and a file that cannot be opened means false and no listener.
  auto listener = std::make_unique<FileListener>(name, ResolvePath(Cp1252ToUtf8(path)), false);
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutDown_ || FindListener(name) || !listener->Open()) return false;
  listeners_.push_back(std::move(listener));
  Refresh();
  return true;
}

bool TraceSystem::AddListenerCategory(const char* name, const char* category) {
  if (!HasText(name) || !HasText(category)) return false;
  EnsureConfigured();
  std::lock_guard<std::mutex> lock(mutex_);
  Listener* l = FindListener(name);
  // An unknown listener or a false from AddCategory ends here, and Refresh is skipped because
  // nothing changed.
  if (!l || !l->AddCategory(category)) return false;
  Refresh();
  return true;
}

bool TraceSystem::RemoveListenerCategory(const char* name, const char* category) {
  if (!HasText(name) || !HasText(category)) return false;
  EnsureConfigured();
  std::lock_guard<std::mutex> lock(mutex_);
  Listener* l = FindListener(name);
  if (!l || !l->RemoveCategory(category)) return false;
  Refresh();
  return true;
}

bool TraceSystem::RemoveListener(const char* name) {
  if (!HasText(name)) return false;
  EnsureConfigured();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                               [&](const auto& l) { return EqualsFolded(l->Name(), name); });
  if (it == listeners_.end()) return false;
  // Only the first match is erased; the Add functions and Apply keep names unique without case.
  listeners_.erase(it);
  Refresh();
  return true;
}

bool TraceSystem::ListenerExists(const char* name) {
  if (!HasText(name)) return false;
  EnsureConfigured();
  std::lock_guard<std::mutex> lock(mutex_);
  return FindListener(name) != nullptr;
}

}  // namespace tkum
