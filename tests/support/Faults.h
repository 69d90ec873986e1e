// Failures planned for the calls of one fake, and the log of those calls.
//
// Each fake names its calls in an `enum class Op` with a name table
// (`const char* OpName(Op)` beside it, found by argument-dependent lookup), so a
// misspelt operation does not compile:
//
//   files.faults.Fail(FakeFileSystem::Op::FindFirst, platform::err::kAccessDenied);
//   files.faults.Fail(FakeFileSystem::Op::ReadFileHead, "C:\\pkg\\Root\\b.der", 5, 1);  // one call, one path
//
// A plan that is not taken is a test that did not test what it says: when the
// Faults object goes (with its fake, or when the fake is replaced), every plan
// with calls left over is reported as a test failure at the line that made it.
// A plan for `times` calls must fail all of them; a plan for every call
// (times < 0) must fail at least one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Error.h"

namespace testsupport {

template <typename Op>
class Faults {
 public:
  struct Call {
    Op op;
    std::string detail;  // the path, name or number the fake logs with the call; may be empty

    friend std::ostream& operator<<(std::ostream& out, const Call& call) {
      out << OpName(call.op);
      if (!call.detail.empty()) out << ':' << call.detail;
      return out;
    }
  };

  Faults() = default;
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;
  Faults(Faults&& other) noexcept : calls(std::move(other.calls)), plans_(std::move(other.plans_)) {
    other.plans_.clear();
  }
  // The plans of the replaced fake are checked: replacing a fake does not
  // excuse a fault it never took.
  Faults& operator=(Faults&& other) noexcept {
    if (this != &other) {
      ReportUntaken();
      calls = std::move(other.calls);
      plans_ = std::move(other.plans_);
      other.plans_.clear();
    }
    return *this;
  }
  ~Faults() { ReportUntaken(); }

  // The next `times` calls of `op` fail with `error`; times < 0: every call.
  // The default source location is the caller's (GCC and Clang built-ins), so
  // an untaken plan is reported where the test made it.
  void Fail(Op op, platform::Error error, int times = -1, const char* file = __builtin_FILE(),
            int line = __builtin_LINE()) {
    Plan(op, std::string(), error, times, file, line);
  }
  // The same for the calls whose detail (usually a path, compared as given)
  // is `detail`; such a plan wins over one for every call of `op`.
  void Fail(Op op, const std::string& detail, platform::Error error, int times = -1,
            const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    Plan(op, detail, error, times, file, line);
  }

  // For the fake: logs the call and answers the planned failure (0 for none),
  // using up one call of the plan.
  platform::Error Take(Op op, const std::string& detail = std::string()) {
    calls.push_back({op, detail});
    Planned* plan = detail.empty() ? nullptr : Live(op, detail);
    if (plan == nullptr) plan = Live(op, std::string());
    if (plan == nullptr) return platform::err::kSuccess;
    if (plan->times > 0) --plan->times;
    ++plan->fired;
    return plan->error;
  }
  // For the fake: logs a call that cannot fail.
  void Record(Op op, const std::string& detail = std::string()) { calls.push_back({op, detail}); }

  // How often `op` was called.
  std::size_t Count(Op op) const {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [op](const Call& call) { return call.op == op; }));
  }
  // Whether `op` was called with `detail`.
  bool Called(Op op, const std::string& detail) const {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const Call& call) { return call.op == op && call.detail == detail; });
  }

  std::vector<Call> calls;  // every call of the fake, in order

 private:
  struct Planned {
    platform::Error error;
    int times;      // calls still to fail; < 0 for every call
    int fired = 0;  // calls failed so far
    const char* file;
    int line;
  };

  // The plan for these calls, when it still has calls to fail.
  Planned* Live(Op op, const std::string& detail) {
    auto it = plans_.find({op, detail});
    return it == plans_.end() || it->second.times == 0 ? nullptr : &it->second;
  }

  void Plan(Op op, const std::string& detail, platform::Error error, int times, const char* file, int line) {
    if (times == 0) {
      ADD_FAILURE_AT(file, line) << "a fault of " << OpName(op) << " planned for no call";
      return;
    }
    auto it = plans_.find({op, detail});
    if (it != plans_.end()) {
      Report(it->first, it->second);
      plans_.erase(it);
    }
    plans_.emplace(std::make_pair(op, detail), Planned{error, times, 0, file, line});
  }

  void Report(const std::pair<Op, std::string>& key, const Planned& plan) const {
    if (plan.times == 0 || (plan.times < 0 && plan.fired > 0)) return;
    ::testing::Message what;
    what << "planned fault never taken: " << OpName(key.first);
    if (!key.second.empty()) what << " \"" << key.second << '"';
    what << " failing with " << plan.error << ' ';
    if (plan.times < 0)
      what << "on every call, but no call came";
    else
      what << "for " << plan.fired + plan.times << " call(s), " << plan.times << " of them never came";
    ADD_FAILURE_AT(plan.file, plan.line) << what;
  }

  void ReportUntaken() {
    for (const auto& [key, plan] : plans_) Report(key, plan);
    plans_.clear();
  }

  std::map<std::pair<Op, std::string>, Planned> plans_;
};

}  // namespace testsupport
