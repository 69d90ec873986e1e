// The ProcessStarter contract: CreateProcessW, WaitForInputIdle and CloseHandle
// as Windows answers them, for every implementation. The program started is a
// real one of the build wherever the implementation starts programs.
#include <string>
#include <vector>

#include "Contracts.h"

namespace contract {
namespace {

using platform::Error;
using platform::ProcessHandle;
using platform::ProcessInformation;
using platform::StartupInfo;
using platform::ThreadHandle;
namespace err = platform::err;
namespace wait = platform::wait;

// The child writes each argument it got to the output named by OutputArgument, and "two words" is
// quoted so it must arrive as one argument. The output is read only after both handles are closed,
// so a complete output shows the program went on without them.
TEST_P(ProcessStarterContract, AConsoleProgramRunsWithItsArgumentsAndGoesOnAfterTheHandlesAreClosed) {
  const std::u16string commandLine = env().ChildProgram() + u" " + env().OutputArgument() + u" alpha \"two words\"";
  ProcessInformation info;
  ASSERT_EQ(env().starter().CreateProcess(commandLine, StartupInfo{}, info), err::kSuccess);
  EXPECT_NE(info.process, ProcessHandle::None);
  EXPECT_NE(info.thread, ThreadHandle::None);
  EXPECT_NE(info.processId, 0u);

  // Preset to 12345 so a wait that never sets the last error shows up against the expected one.
  Error lastError = 12345;
  const std::uint32_t waited = env().starter().WaitForInputIdle(info.process, 20000, lastError);
  // ConsoleWait gives the pair of answer and last error that a wait on this console program must
  // produce in the environment under test.
  const auto expected = env().ConsoleWait();
  EXPECT_EQ(waited, expected.first);
  EXPECT_EQ(lastError, expected.second);

  EXPECT_EQ(env().starter().CloseHandle(info.thread), err::kSuccess);
  EXPECT_EQ(env().starter().CloseHandle(info.process), err::kSuccess);
  EXPECT_EQ(env().ChildOutput(), (std::vector<std::string>{"alpha", "two words"}));
}

TEST_P(ProcessStarterContract, ClosedHandlesAreInvalid) {
  ProcessInformation info;
  ASSERT_EQ(env().starter().CreateProcess(env().ChildProgram() + u" " + env().OutputArgument(), StartupInfo{}, info),
            err::kSuccess);
  ASSERT_EQ(env().starter().CloseHandle(info.thread), err::kSuccess);
  ASSERT_EQ(env().starter().CloseHandle(info.process), err::kSuccess);
  Error lastError = 0;
  // Once closed, the handle values are refused by every call: the wait as well as a second close
  // of either handle.
  EXPECT_EQ(env().starter().WaitForInputIdle(info.process, 1000, lastError), wait::kFailed);
  EXPECT_EQ(lastError, err::kInvalidHandle);
  EXPECT_EQ(env().starter().CloseHandle(info.process), err::kInvalidHandle);
  EXPECT_EQ(env().starter().CloseHandle(info.thread), err::kInvalidHandle);
  EXPECT_TRUE(env().ChildOutput().has_value()) << "the program ran nonetheless";
}

TEST_P(ProcessStarterContract, AMissingProgramIsNotStarted) {
  struct Case {
    const char* name;
    std::u16string commandLine;
    Error error;
  };
  const Case cases[] = {
      {"no such file", u"\"" + env().MissingProgram() + u"\" arg", err::kFileNotFound},
      // The program is looked for before anything is opened: no directory, no file.
      {"no such directory", u"\"" + env().ProgramInMissingDirectory() + u"\"", err::kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessInformation info;
    // Preset to 77 so a failed create is seen to clear the id to zero rather than leave it as it
    // was.
    info.processId = 77;
    EXPECT_EQ(env().starter().CreateProcess(c.commandLine, StartupInfo{}, info), c.error);
    EXPECT_EQ(info.process, ProcessHandle::None);
    EXPECT_EQ(info.thread, ThreadHandle::None);
    EXPECT_EQ(info.processId, 0u);
  }
}

}  // namespace

// Lets the suite be built where no implementation instantiates it, which GoogleTest otherwise
// reports as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProcessStarterContract);

}  // namespace contract
