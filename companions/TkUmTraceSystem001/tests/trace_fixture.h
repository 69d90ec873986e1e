// Each test gets its own folder with its own copy of the built library, its own
// configuration file and its own log, and loads that copy by path, as the
// program does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TkUmTraceSystem.h"

namespace tracetest {

// The 23 functions, looked up by name.
struct TraceApi {
  PFN_ExpInitTraceSystem InitTraceSystem;
  PFN_ExpConfigureTrace ConfigureTrace;
  PFN_ExpDoneTraceSystem DoneTraceSystem;
  PFN_ExpWrite Write;
  PFN_ExpWriteEntry WriteEntry;
  PFN_ExpDump Dump;
  PFN_ExpDumpEntry DumpEntry;
  PFN_ExpShouldTrace ShouldTrace;
  PFN_ExpShouldTraceCategory ShouldTraceCategory;
  PFN_ExpIsTracingEnabled IsTracingEnabled;
  PFN_ExpSetTracingEnabled SetTracingEnabled;
  PFN_ExpSetAppTracingLevel SetAppTracingLevel;
  PFN_ExpGetAppTracingLevel GetAppTracingLevel;
  PFN_ExpSetLevel SetLevel;
  PFN_ExpGetLevel GetLevel;
  PFN_ExpRemoveCategory RemoveCategory;
  PFN_ExpRemoveAllCategories RemoveAllCategories;
  PFN_ExpAddConsoleListener AddConsoleListener;
  PFN_ExpAddTextfileListener AddTextfileListener;
  PFN_ExpAddListener AddListener;
  PFN_ExpRemoveListenerCategory RemoveListenerCategory;
  PFN_ExpRemoveListener RemoveListener;
  PFN_ExpListenerExists ListenerExists;
};

// Binds every function; false (with the missing names) when one is not exported.
bool BindApi(void* library, TraceApi& api, std::string& missing);

extern const char* const kLineEnd;  // of the library's files on this system
constexpr char kLogName[] = "TkUmTraceSystem001.log";

struct LogLine {
  std::string timestamp;  // "2026-12-12 17:58:01.123"
  unsigned long pid = 0;
  unsigned long tid = 0;
  int level = 0;
  std::string category;
  std::string text;
};
// False when the line does not have the library's format.
bool ParseLine(const std::string& line, LogLine& parsed);

std::string ReadBytes(const std::filesystem::path& file);
// The file's lines without line ends; records a failure for a line end that is not
// this system's or a missing one after the last line.
std::vector<std::string> ReadLines(const std::filesystem::path& file);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class TraceLibTest : public ::testing::Test {
 protected:
  void TearDown() override { Unload(); }

  // Copies the library into the test folder, writes ini as its configuration file
  // (none for nullptr), loads the copy and calls ExpInitTraceSystem.
  void Install(const char* ini);
  void Unload();

  const std::filesystem::path& Dir() const { return dir_.Path(); }
  std::filesystem::path LogPath() const { return Dir() / kLogName; }
  std::filesystem::path LibraryPath() const { return Dir() / "TkUmTraceSystem001.dll"; }
  // The lines of the default log, parsed; records a failure for any line that does
  // not have the format.
  std::vector<LogLine> LogLines(const std::filesystem::path& file) const;
  std::vector<LogLine> LogLines() const { return LogLines(LogPath()); }

  TempDir dir_;
  void* library_ = nullptr;
  TraceApi api{};
};

// The body of a second writer process (see main.cpp): loads the library at dll,
// writes count lines tagged with tag in category "Multi.Process". Answers the exit
// code. With a start folder it first creates "ready-<tag>" there and waits for a
// file "go", so that all writers start at once.
int RunWriterProcess(const std::string& dll, const std::string& tag, int count, const std::string& startDir);
// Waits up to timeoutMs for the file; false when it does not appear.
bool WaitForFile(const std::filesystem::path& file, int timeoutMs);
// The body of a process that ends (std::exit) while threads are still writing.
int RunExitWhileWritingProcess(const std::string& dll);
// The text of the writer's line number i; CheckWriterText recognises it again.
std::string WriterText(const std::string& tag, int i);
bool CheckWriterText(const std::string& text, std::string& tag, int& i);

}  // namespace tracetest
