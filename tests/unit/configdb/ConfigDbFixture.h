// A fake machine for the configuration service, with its messages collected from
// the callback, and the service state reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConfigDb.h"
#include "FakeMachine.h"
#include "text/Text.h"

namespace configdbtest {

struct Message {
  int level;
  std::string text;
};

inline std::vector<Message>& Messages() {
  static std::vector<Message> messages;
  return messages;
}

inline void Collect(int level, const char16_t* text) {
  Messages().push_back({level, text::CrtToNarrow(text)});
}

constexpr char kProductKey[] = "SOFTWARE\\TOVAK WeXo Compact";

class ConfigDb : public ::testing::Test {
 protected:
  void SetUp() override {
    Messages().clear();
    StartOn(m);
  }

  // A fresh service state on `machine`, messages collected, the program running
  // from C:\Programme\App.
  static void StartOn(testsupport::FakeMachine& machine) {
    configdb::ResetForTests();
    CDB_SetTraceCallbackW(&Collect);
    machine.modules.executablePath = "C:\\Programme\\App\\app.exe";
    machine.files.AddDirectory("C:\\Programme\\App");
  }
  void TearDown() override { configdb::ResetForTests(); }

  static bool HasMessage(int level, const std::string& text) {
    const auto& all = Messages();
    return std::any_of(all.begin(), all.end(), [&](const Message& x) { return x.level == level && x.text == text; });
  }
  static bool HasMessageStartingWith(const std::string& prefix) {
    const auto& all = Messages();
    return std::any_of(all.begin(), all.end(), [&](const Message& x) { return x.text.rfind(prefix, 0) == 0; });
  }
  static std::string AllMessages() {
    std::string out;
    for (const auto& x : Messages()) out += std::to_string(x.level) + " " + x.text + "\n";
    return out;
  }

  testsupport::FakeMachine m;
};

}  // namespace configdbtest
