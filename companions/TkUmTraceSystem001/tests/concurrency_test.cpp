/*
 * Checks that trace lines stay whole, complete and in order when several threads, or several
 * processes sharing one log, write at once, and that a process ending mid-write leaves no broken
 * line. Each writer puts a tag and a running index into its texts, and ExpectAllLines parses them
 * back from the log to detect lost, torn or reordered lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "trace_fixture.h"

namespace tracetest {
namespace {

using ConcurrencyTest = TraceLibTest;

// Every line whole, every writer's lines all there and in their order.
void ExpectAllLines(const std::vector<LogLine>& lines, const std::vector<std::string>& tags, int perTag,
                    const char* category) {
  // For each tag, the index its next line must carry.
  std::map<std::string, int> next;
  std::map<std::string, std::pair<unsigned long, unsigned long>> writer;  // pid, tid
  for (const auto& l : lines) {
    std::string tag;
    int i = -1;
    ASSERT_TRUE(CheckWriterText(l.text, tag, i)) << "torn: " << l.text;
    ASSERT_EQ(l.category, category);
    ASSERT_EQ(next[tag], i) << "lost or out of order in " << tag;
    ++next[tag];
    const auto id = std::make_pair(l.pid, l.tid);
    // The first line of a tag fixes the pid and tid pair that every later line of that tag must
    // show.
    if (!writer.count(tag)) writer[tag] = id;
    ASSERT_EQ(writer[tag], id) << tag;
  }
  EXPECT_EQ(lines.size(), tags.size() * static_cast<std::size_t>(perTag));
  for (const auto& tag : tags) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(next[tag], perTag);
  }
  std::set<std::pair<unsigned long, unsigned long>> ids;
  for (const auto& [tag, id] : writer) ids.insert(id);
  EXPECT_EQ(ids.size(), tags.size()) << "one thread or process per writer";
}

TEST_F(ConcurrencyTest, EightThreadsLoseAndTearNoLine) {
  Install(nullptr);
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  std::atomic<bool> writing{true};
  // Levels change while the writers ask: the lock-free lookups meet new entries.
  std::thread meddler([&] {
    int round = 0;
    while (writing.load()) {
      const std::string category = "Other.Cat" + std::to_string(round % 50);
      // round % 17 sets levels 0 to 16 on other names only. Multi.Thread keeps the app level, so
      // all 2000 lines per thread must still arrive.
      api.SetLevel(category.c_str(), round % 17);
      api.ShouldTraceCategory(8, category.c_str());
      // Clearing every 100 rounds makes the lookups meet removed entries as well as new ones.
      if (round % 100 == 99) api.RemoveAllCategories();
      ++round;
    }
  });
  std::vector<std::string> tags;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    tags.push_back("thread" + std::to_string(t));
    // The tag is copied into the lambda because tags keeps growing while threads start and may
    // move its strings.
    writers.emplace_back([&, tag = tags.back()] {
      for (int i = 0; i < kLines; ++i) {
        if (api.ShouldTraceCategory(4, "Multi.Thread")) api.Write(4, "Multi.Thread", WriterText(tag, i).c_str());
      }
    });
  }
  for (auto& w : writers) w.join();
  // Stopped only after every writer has joined, so the meddling lasts through all the writing.
  writing = false;
  meddler.join();

  ExpectAllLines(LogLines(), tags, kLines, "Multi.Thread");
}

TEST_F(ConcurrencyTest, ProcessesAppendToOneLogWithoutTearing) {
  Install(nullptr);
  constexpr int kChildren = 3;
  constexpr int kLines = 1500;
  std::vector<std::string> tags;
  std::vector<std::intptr_t> children;
  TempDir start;
  for (int c = 0; c < kChildren; ++c) {
    tags.push_back("process" + std::to_string(c));
    // Each child runs this test program in writer mode against the same library copy. It writes
    // kLines lines under its tag once the go file appears.
    children.push_back(StartSelf(
        {"--tracelib-writer", NarrowPath(LibraryPath()), tags.back(), std::to_string(kLines), NarrowPath(start.Path())},
        {}));
    ASSERT_NE(children.back(), -1);
  }
  // All at once: process start-up takes long enough to let one writer finish alone.
  for (const auto& tag : tags) EXPECT_TRUE(WaitForFile(start.Path() / ("ready-" + tag), 60000)) << tag;
  // Creating the go file releases all the children together; the parent then writes the same
  // number of lines as a fourth writer.
  std::ofstream(start.Path() / "go").close();
  tags.push_back("parent");
  for (int i = 0; i < kLines; ++i) api.Write(4, "Multi.Process", WriterText("parent", i).c_str());
  for (auto child : children) EXPECT_EQ(WaitForChild(child), 0);

  ExpectAllLines(LogLines(), tags, kLines, "Multi.Process");
}

TEST_F(ConcurrencyTest, ProcessEndsWhileThreadsWrite) {
  // The program never calls ExpDoneTraceSystem and may end with threads still
  // tracing: the end must neither hang nor crash nor leave half a line.
  Install(nullptr);
  // The child ends its process while its threads still trace; exit code 0 within the wait shows
  // there was neither a hang nor a crash.
  const auto child = StartSelf({"--tracelib-exit-while-writing", NarrowPath(LibraryPath())}, {});
  ASSERT_NE(child, -1);
  EXPECT_EQ(WaitForChild(child, 30000), 0);
  const auto lines = LogLines();
  EXPECT_GT(lines.size(), 0u);
  for (const auto& l : lines) {
    std::string tag;
    int i = -1;
    ASSERT_TRUE(CheckWriterText(l.text, tag, i)) << "torn: " << l.text;
  }
}

}  // namespace
}  // namespace tracetest
