// The fakes' planned faults: a plan that no call takes fails the test that made
// it, at the line that made it; a plan that is taken stays silent.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fakes.h"

namespace {

using testsupport::FakeFileSystem;
using Op = FakeFileSystem::Op;
namespace err = platform::err;
using platform::Error;

// Shared buffer that every Read fills; the cases compare only the error Read returns and never
// look at what lands here.
std::vector<std::uint8_t> content;

// Reads through the fake with a fixed size of 16 into the shared buffer, so a case needs only a
// path and can check the returned error against its plan.
Error Read(FakeFileSystem& files, const char* path) { return files.ReadFileHead(path, 16, content); }

// The failures `run` reports, intercepted so that they do not fail this test.
std::vector<testing::TestPartResult> FailuresOf(void (*run)()) {
  testing::TestPartResultArray results;
  {
    // Failures are intercepted on this thread only. The inner block ends the interception before
    // the results are copied out. The fakes live inside run and are destroyed before it returns,
    // so their untaken-plan reports still land in results.
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    run();
  }
  std::vector<testing::TestPartResult> out;
  // The array is indexed with int and is copied into a vector so the caller can use size() and
  // operator[].
  for (int i = 0; i < results.size(); ++i) out.push_back(results.GetTestPartResult(i));
  return out;
}

TEST(Faults, PlansThatNoCallTakesAreReportedWhereTheyWereMade) {
  struct Case {
    const char* name;
    void (*run)();
    const char* report;  // nullptr: nothing is reported
  } cases[] = {
      {"every call, taken",
       [] {
         FakeFileSystem files;
         files.faults.Fail(Op::GetTempPath, err::kAccessDenied);
         std::string path;
         // A plan without a count answers every call, and having answered at least one it stays
         // silent when the fake goes away.
         EXPECT_EQ(files.GetTempPath(path), err::kAccessDenied);
         EXPECT_EQ(files.GetTempPath(path), err::kAccessDenied);
       },
       nullptr},
      {"every call, none came",
       [] {
         FakeFileSystem files;
         files.faults.Fail(Op::GetTempPath, err::kAccessDenied);
       },
       "planned fault never taken: GetTempPath failing with 5 on every call, but no call came"},
      {"counted, used up",
       [] {
         FakeFileSystem files;
         files.AddFile("C:\\a.der", "0x");
         // A counted plan ignores the path: a.der and the absent b.der both fail, and the third
         // call reaches the file added above because the two failures are used up.
         files.faults.Fail(Op::ReadFileHead, err::kSharingViolation, 2);
         EXPECT_EQ(Read(files, "C:\\a.der"), err::kSharingViolation);
         EXPECT_EQ(Read(files, "C:\\b.der"), err::kSharingViolation);
         EXPECT_EQ(Read(files, "C:\\a.der"), err::kSuccess) << "the plan is used up";
       },
       nullptr},
      {"counted, partly used",
       [] {
         FakeFileSystem files;
         files.faults.Fail(Op::ReadFileHead, err::kSharingViolation, 2);
         EXPECT_EQ(Read(files, "C:\\a.der"), err::kSharingViolation);
       },
       "ReadFileHead failing with 32 for 2 call(s), 1 of them never came"},
      {"for one path, another came",
       [] {
         FakeFileSystem files;
         // The call differs from the plan only in letter case, so the plan is not taken and the
         // call falls through to the missing file.
         files.faults.Fail(Op::ReadFileHead, "C:\\Paket\\a.der", err::kSharingViolation);
         EXPECT_EQ(Read(files, "C:\\Paket\\A.der"), err::kPathNotFound) << "details compare as given";
       },
       "ReadFileHead \"C:\\Paket\\a.der\" failing with 32"},
      {"the plan for one path wins, the plan for every path is left",
       [] {
         FakeFileSystem files;
         files.faults.Fail(Op::ReadFileHead, err::kAccessDenied);
         // The path plan answers the call ahead of the plan for every path, which is left untaken
         // and becomes the one report.
         files.faults.Fail(Op::ReadFileHead, "C:\\a.der", err::kSharingViolation, 1);
         EXPECT_EQ(Read(files, "C:\\a.der"), err::kSharingViolation);
       },
       "ReadFileHead failing with 5 on every call"},
      {"planned again before it was taken",
       [] {
         FakeFileSystem files;
         files.faults.Fail(Op::FindNext, err::kAccessDenied, 1);
         // The later plan answers the call, and the earlier one (error kAccessDenied) is the one
         // reported as never taken.
         files.faults.Fail(Op::FindNext, err::kNotEnoughMemory, 1);
         platform::FindData data;
         EXPECT_EQ(files.FindNext(platform::FindHandle::None, data), err::kNotEnoughMemory);
       },
       "FindNext failing with 5 for 1 call(s), 1 of them never came"},
      {"the fake replaced before the call",
       [] {
         FakeFileSystem files;
         files.faults.Fail(Op::AppendToFile, err::kNotEnoughMemory);
         // The fake that held the plan is replaced, so its plan is still reported; the fresh fake
         // has no plan and the append succeeds.
         files = FakeFileSystem();
         EXPECT_EQ(files.AppendToFile("C:\\t.log", "x"), err::kSuccess);
       },
       "AppendToFile failing with 8"},
      {"planned for no call",
       [] {
         FakeFileSystem files;
         // A count of zero is reported in its own wording even though no call was made.
         files.faults.Fail(Op::Access, err::kAccessDenied, 0);
       },
       "a fault of Access planned for no call"},
      {"a call that cannot fail",
       [] {
         testsupport::FakeSystemFacts facts;
         facts.faults.Fail(testsupport::FakeSystemFacts::Op::GetSystemMetrics, err::kAccessDenied);
         // GetSystemMetrics returns a number rather than an error, so the plan cannot be taken and
         // is reported.
         EXPECT_EQ(facts.GetSystemMetrics(89), 0);
       },
       "GetSystemMetrics failing with 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failures = FailuresOf(c.run);
    if (c.report == nullptr) {
      // The streamed message is built only when the expectation fails, so front() is reached only
      // when at least one failure exists.
      EXPECT_TRUE(failures.empty()) << failures.front().message();
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].type(), testing::TestPartResult::kNonFatalFailure);
    // Matched as a substring because the reported message can carry more text around the expected
    // part.
    EXPECT_NE(std::string(failures[0].message()).find(c.report), std::string::npos) << failures[0].message();
    // The report must point at the file that made the plan, not at the fake's source file.
    EXPECT_NE(std::string(failures[0].file_name()).find("FaultsTest.cpp"), std::string::npos)
        << "reported at the planning line, not in the fake: " << failures[0].file_name();
  }
}

TEST(Faults, AnUntakenPlanFailsTheTestThatMadeIt) {
  // The plan names the path "Vendr" but the call opens "Vendor", so exactly one nonfatal report
  // must come from the block. The key is still closed so that no other failure is added.
  EXPECT_NONFATAL_FAILURE(
      {
        testsupport::FakeRegistry registry;
        registry.faults.Fail(testsupport::FakeRegistry::Op::OpenLocalMachineKey, "SOFTWARE\\Vendr",
                             err::kAccessDenied);
        platform::RegKey key;
        registry.OpenLocalMachineKey("SOFTWARE\\Vendor", platform::reg::kKeyRead, key);
        registry.CloseKey(key);
      },
      "planned fault never taken: OpenLocalMachineKey \"SOFTWARE\\Vendr\"");
}

TEST(Faults, CallsAreLoggedWithTheirDetail) {
  FakeFileSystem files;
  files.AddFile("C:\\P\\x.der", "0x");
  platform::FindHandle search;
  platform::FindData data;
  ASSERT_EQ(files.FindFirst("C:\\P\\*.der", search, data), err::kSuccess);
  EXPECT_EQ(files.FindNext(search, data), err::kNoMoreFiles);
  EXPECT_EQ(files.FindClose(search), err::kSuccess);
  std::vector<std::string> logged;
  // Each logged call prints as its op, followed by ":" and its detail when there is one, which is
  // why FindNext and FindClose print bare.
  for (const auto& call : files.faults.calls) logged.push_back(testing::PrintToString(call));
  EXPECT_EQ(logged, (std::vector<std::string>{"FindFirst:C:\\P\\*.der", "FindNext", "FindClose"}));
  EXPECT_EQ(files.faults.Count(Op::FindNext), 1u);
  EXPECT_EQ(files.faults.Count(Op::ReadFileHead), 0u);
  EXPECT_TRUE(files.faults.Called(Op::FindFirst, "C:\\P\\*.der"));
  EXPECT_FALSE(files.faults.Called(Op::FindFirst, "C:\\P\\*.cer"));
}

TEST(HandleTable, HandsOutFindsAndClosesHandles) {
  testsupport::HandleTable<platform::RegKey, std::string> table(0x300);
  const platform::RegKey a = table.Open("a");
  const platform::RegKey b = table.Open("b");
  // Handles are distinct values and never equal the None value, which Close rejects as invalid.
  EXPECT_NE(a, b);
  EXPECT_NE(a, platform::RegKey::None);
  EXPECT_EQ(table.open(), 2);
  ASSERT_NE(table.Find(b), nullptr);
  EXPECT_EQ(*table.Find(b), "b");
  EXPECT_EQ(table.Close(a), err::kSuccess);
  EXPECT_EQ(table.Close(a), err::kInvalidHandle) << "closed twice";
  EXPECT_EQ(table.Find(a), nullptr);
  EXPECT_EQ(table.Close(platform::RegKey::None), err::kInvalidHandle);
  EXPECT_EQ(table.open(), 1);
  // The table does not reuse the value of a closed handle, so a stale handle cannot end up naming
  // a new entry.
  EXPECT_NE(table.Open("c"), a) << "a closed handle is not handed out again";
}

}  // namespace
