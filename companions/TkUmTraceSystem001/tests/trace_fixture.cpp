/*
 * Implements the fixture behind the tests and the bodies of the child processes. Install copies
 * the built library into a fresh TempDir, writes the configuration beside it, loads the copy,
 * binds all exports by name with BindApi and starts the trace system; Unload reverses that.
 * LogLines reads a file back by splitting it with ReadLines on this system's line end and parsing
 * each line with ParseLine. WriterText and CheckWriterText give each child's line a shape that
 * only survives whole.
 */
#include "trace_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "platform.h"

namespace tracetest {

// TKUM_TRACE_CRLF comes from the build and picks the line end the library is expected to write.
const char* const kLineEnd = TKUM_TRACE_CRLF ? "\r\n" : "\n";

// Each slot holds the address of one function pointer, seen as void**, so the symbol found by name
// lands directly in api. A missing symbol leaves its pointer null and adds its name to missing,
// space separated, such as "ExpDump ExpDumpEntry".
bool BindApi(void* library, TraceApi& api, std::string& missing) {
  struct Slot {
    const char* name;
    void** target;
  };
  const Slot slots[] = {
      {"ExpInitTraceSystem", reinterpret_cast<void**>(&api.InitTraceSystem)},
      {"ExpConfigureTrace", reinterpret_cast<void**>(&api.ConfigureTrace)},
      {"ExpDoneTraceSystem", reinterpret_cast<void**>(&api.DoneTraceSystem)},
      {"ExpWrite", reinterpret_cast<void**>(&api.Write)},
      {"ExpWriteEntry", reinterpret_cast<void**>(&api.WriteEntry)},
      {"ExpDump", reinterpret_cast<void**>(&api.Dump)},
      {"ExpDumpEntry", reinterpret_cast<void**>(&api.DumpEntry)},
      {"ExpShouldTrace", reinterpret_cast<void**>(&api.ShouldTrace)},
      {"ExpShouldTraceCategory", reinterpret_cast<void**>(&api.ShouldTraceCategory)},
      {"ExpIsTracingEnabled", reinterpret_cast<void**>(&api.IsTracingEnabled)},
      {"ExpSetTracingEnabled", reinterpret_cast<void**>(&api.SetTracingEnabled)},
      {"ExpSetAppTracingLevel", reinterpret_cast<void**>(&api.SetAppTracingLevel)},
      {"ExpGetAppTracingLevel", reinterpret_cast<void**>(&api.GetAppTracingLevel)},
      {"ExpSetLevel", reinterpret_cast<void**>(&api.SetLevel)},
      {"ExpGetLevel", reinterpret_cast<void**>(&api.GetLevel)},
      {"ExpRemoveCategory", reinterpret_cast<void**>(&api.RemoveCategory)},
      {"ExpRemoveAllCategories", reinterpret_cast<void**>(&api.RemoveAllCategories)},
      {"ExpAddConsoleListener", reinterpret_cast<void**>(&api.AddConsoleListener)},
      {"ExpAddTextfileListener", reinterpret_cast<void**>(&api.AddTextfileListener)},
      {"ExpAddListener", reinterpret_cast<void**>(&api.AddListener)},
      {"ExpRemoveListenerCategory", reinterpret_cast<void**>(&api.RemoveListenerCategory)},
      {"ExpRemoveListener", reinterpret_cast<void**>(&api.RemoveListener)},
      {"ExpListenerExists", reinterpret_cast<void**>(&api.ListenerExists)},
  };
  static_assert(sizeof slots / sizeof slots[0] == 23, "one slot per exported function");
  missing.clear();
  for (const auto& slot : slots) {
    *slot.target = FindSymbol(library, slot.name);
    if (*slot.target == nullptr) missing += std::string(missing.empty() ? "" : " ") + slot.name;
  }
  return missing.empty();
}

// The regex is compiled once. A line is a millisecond timestamp, then pid, tid, L with the level,
// a category without spaces or colons, a colon and the text. So "... [pid 12 tid 34] L2 Cat.A: hi"
// gives level 2, category Cat.A and text hi.
bool ParseLine(const std::string& line, LogLine& parsed) {
  static const std::regex format(
      R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) \[pid (\d+) tid (\d+)\] L(\d+) ([^ :]+): (.*)$)");
  std::smatch m;
  if (!std::regex_match(line, m, format)) return false;
  parsed.timestamp = m[1];
  parsed.pid = std::stoul(m[2]);
  parsed.tid = std::stoul(m[3]);
  parsed.level = std::stoi(m[4]);
  parsed.category = m[5];
  parsed.text = m[6];
  return true;
}

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  const std::string bytes = ReadBytes(file);
  const std::string end = kLineEnd;
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // Splits on the exact line end only. With "\r\n" expected, a file using bare LF comes back as
  // one chunk, reported both for the missing end and for the stray breaks.
  while (pos < bytes.size()) {
    const auto next = bytes.find(end, pos);
    if (next == std::string::npos) {
      ADD_FAILURE() << file << ": last line has no line end: " << bytes.substr(pos);
      lines.push_back(bytes.substr(pos));
      break;
    }
    lines.push_back(bytes.substr(pos, next - pos));
    pos = next + end.size();
  }
  for (const auto& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) ADD_FAILURE() << file << ": stray line break in: " << line;
  }
  return lines;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  // The name joins the process id, a counter for this process and a random number.
  // create_directory answers false when the folder already exists, and the loop then tries another
  // name.
  for (;;) {
    path_ = base / ("tracelib-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(counter++) + "-" +
                    std::to_string(random() % 100000));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

void TraceLibTest::Install(const char* ini) {
  // A second Install without Unload stops here; copy_file would also fail on the existing copy.
  ASSERT_EQ(library_, nullptr) << "installed twice";
  std::filesystem::copy_file(TKUM_TRACE_LIBRARY, LibraryPath());
  if (ini != nullptr) {
    std::ofstream(Dir() / "TkUmTraceSystem001.ini", std::ios::binary) << ini;
  }
  std::string error;
  library_ = OpenLibrary(LibraryPath(), error);
  ASSERT_NE(library_, nullptr) << error;
  std::string missing;
  ASSERT_TRUE(BindApi(library_, api, missing)) << "not exported: " << missing;
  api.InitTraceSystem();
}

void TraceLibTest::Unload() {
  if (library_ != nullptr) CloseLibrary(library_);
  library_ = nullptr;
  // Clearing api drops the pointers into the unloaded copy. With library_ null, a second call,
  // such as the one from TearDown, does nothing.
  api = TraceApi{};
}

// Lines that fail to parse are reported and left out, so the tests' counts see only well-formed
// lines.
std::vector<LogLine> TraceLibTest::LogLines(const std::filesystem::path& file) const {
  std::vector<LogLine> parsed;
  for (const auto& line : ReadLines(file)) {
    LogLine l;
    if (ParseLine(line, l)) {
      parsed.push_back(l);
    } else {
      ADD_FAILURE() << file << ": line without the format: " << line;
    }
  }
  return parsed;
}

std::string WriterText(const std::string& tag, int i) {
  // A length that varies with i, so that a torn or merged line cannot look whole.
  const int padding = (i * 37) % 181 + 1;
  return tag + " " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(padding), 'x') + " " +
         std::to_string(padding);
}

bool CheckWriterText(const std::string& text, std::string& tag, int& i) {
  std::istringstream in(text);
  std::string padding;
  int length = -1;
  // The text must have exactly four fields with nothing after them, a padding as long as the
  // stated length, and a form that WriterText rebuilds exactly. A merged or cut line breaks at
  // least one of these.
  if (!(in >> tag >> i >> padding >> length) || !in.eof()) return false;
  return padding == std::string(static_cast<std::size_t>(length), 'x') && WriterText(tag, i) == text;
}

bool WaitForFile(const std::filesystem::path& file, int timeoutMs) {
  for (int waited = 0; !std::filesystem::exists(file); waited += 2) {
    if (waited >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Exit codes: 2 when the library does not load, 3 when an export is missing, 4 when "go" does not
// appear within 60 seconds, and 0 after all count lines are written at level 4.
int RunWriterProcess(const std::string& dll, const std::string& tag, int count, const std::string& startDir) {
  std::string error;
  void* library = OpenLibrary(dll, error);
  if (library == nullptr) return 2;
  TraceApi api{};
  std::string missing;
  if (!BindApi(library, api, missing)) return 3;
  api.InitTraceSystem();
  if (!startDir.empty()) {
    std::ofstream(std::filesystem::path(startDir) / ("ready-" + tag)).close();
    if (!WaitForFile(std::filesystem::path(startDir) / "go", 60000)) return 4;
  }
  for (int i = 0; i < count; ++i) api.Write(4, "Multi.Process", WriterText(tag, i).c_str());
  CloseLibrary(library);
  return 0;
}

int RunExitWhileWritingProcess(const std::string& dll) {
  std::string error;
  void* library = OpenLibrary(dll, error);
  if (library == nullptr) return 2;
  // It is static, so the detached threads reach it without capturing it.
  static TraceApi api{};
  std::string missing;
  if (!BindApi(library, api, missing)) return 3;
  api.InitTraceSystem();
  std::atomic<int> started{0};
  for (int t = 0; t < 4; ++t) {
    std::thread([&started, t] {
      const std::string tag = "exiting" + std::to_string(t);
      started.fetch_add(1);
      for (int i = 0;; ++i) api.Write(4, "Multi.Process", WriterText(tag, i).c_str());
    }).detach();
  }
  while (started.load() < 4) std::this_thread::yield();
  // All four threads have started by now, and 50 ms more pass, so writes are under way when
  // std::exit runs without closing the library.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::exit(0);
}

}  // namespace tracetest
