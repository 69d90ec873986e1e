/*
 * A listener keeps a list of categories that starts as "*"; console and file listeners differ only
 * in where the finished bytes go. A file listener opens its file on its first write rather than
 * when it is made. After a failed open it waits before trying again.
 */
#include "listeners.h"

#include <algorithm>
#include <utility>

#include "text.h"

namespace tkum {
namespace {
constexpr auto kReopenInterval = std::chrono::seconds(5);
}

Listener::Listener(std::string name, bool fromConfig) : name_(std::move(name)), fromConfig_(fromConfig) {}

bool Listener::Accepts(const char* category) const {
  const std::string_view wanted = category ? category : "";
  for (const auto& c : categories_) {
    // "*" matches every category, a null one included; other names compare with Windows-1252 case
    // folding, so "net" matches "NET".
    if (c == "*" || EqualsFolded(c, wanted)) return true;
  }
  return false;
}

bool Listener::AddCategory(std::string_view category) {
  // An empty name is refused; a name already listed answers true without being added twice.
  if (category.empty()) return false;
  const bool known = std::any_of(categories_.begin(), categories_.end(),
                                 [&](const std::string& c) { return EqualsFolded(c, category); });
  if (!known) categories_.emplace_back(category);
  return true;
}

bool Listener::RemoveCategory(std::string_view category) {
  const auto it = std::find_if(categories_.begin(), categories_.end(),
                               [&](const std::string& c) { return EqualsFolded(c, category); });
  // After "*" is removed, only the categories listed by name still reach the listener.
  if (it == categories_.end()) return false;
  categories_.erase(it);
  return true;
}

void ConsoleListener::Write(const std::string& bytes) { os::WriteStandardError(bytes.data(), bytes.size()); }

FileListener::FileListener(std::string name, std::string path, bool fromConfig)
    : Listener(std::move(name), fromConfig), path_(std::move(path)) {}

FileListener::~FileListener() {
  if (file_ != os::kNoFile) os::Close(file_);
}

bool FileListener::Open() {
  if (file_ == os::kNoFile) file_ = os::OpenForAppend(path_);
  return file_ != os::kNoFile;
}

void FileListener::Write(const std::string& bytes) {
  if (file_ == os::kNoFile) {
    const auto now = std::chrono::steady_clock::now();
    // nextAttempt_ starts at the clock's epoch, so the first write always tries to open; after a
    // failure, lines are dropped for kReopenInterval.
    if (now < nextAttempt_) return;
    if (!Open()) {
      nextAttempt_ = now + kReopenInterval;
      return;
    }
  }
  os::Append(file_, bytes.data(), bytes.size());
}

}  // namespace tkum
