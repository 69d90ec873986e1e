// The outputs. Every method is called with the trace system's lock held, so that a
// line goes out in one piece and listeners can be closed while others write.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os.h"

namespace tkum {

class Listener {
 public:
  Listener(std::string name, bool fromConfig);
  virtual ~Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const std::string& Name() const { return name_; }
  // Made by the configuration file, and so replaced when it is read again.
  bool FromConfig() const { return fromConfig_; }

  bool Accepts(const char* category) const;
  bool ReceivesAnything() const { return !categories_.empty(); }
  bool AddCategory(std::string_view category);
  bool RemoveCategory(std::string_view category);

  virtual void Write(const std::string& bytes) = 0;

 private:
  std::string name_;
  bool fromConfig_;
  std::vector<std::string> categories_{"*"};
};

class ConsoleListener : public Listener {
 public:
  using Listener::Listener;
  void Write(const std::string& bytes) override;
};

class FileListener : public Listener {
 public:
  FileListener(std::string name, std::string path, bool fromConfig);
  ~FileListener() override;

  const std::string& Path() const { return path_; }
  bool Open();
  void Write(const std::string& bytes) override;

 private:
  std::string path_;  // UTF-8, absolute
  os::FileHandle file_ = os::kNoFile;
  // A file that cannot be opened (folder missing, no right to write) is tried again
  // now and then rather than on every line.
  std::chrono::steady_clock::time_point nextAttempt_{};
};

}  // namespace tkum
