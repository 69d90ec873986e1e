// What WaitForInputIdle answers through the adapter for a window program and a
// console program of the build, as the platform gives it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Win32TestSupport.h"
#include "platform/ProcessStart.h"

namespace {

namespace err = platform::err;
namespace wait = platform::wait;

std::u16string BesideThisProgram(const std::u16string& name) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::u16string self(reinterpret_cast<const char16_t*>(path), length);
  return self.substr(0, self.find_last_of(u'\\') + 1) + name;
}

struct Waited {
  std::uint32_t result;
  platform::Error lastError;
};

Waited StartAndWait(const std::u16string& commandLine) {
  auto& starter = platform::DefaultPort<platform::ProcessStarter>();
  platform::ProcessInformation info;
  const platform::Error created = starter.CreateProcess(commandLine, platform::StartupInfo{}, info);
  EXPECT_EQ(created, err::kSuccess);
  if (created != err::kSuccess) return {0xDEAD, created};
  Waited waited{};
  waited.result = starter.WaitForInputIdle(info.process, 20000, waited.lastError);
  EXPECT_EQ(starter.CloseHandle(info.thread), err::kSuccess);
  EXPECT_EQ(starter.CloseHandle(info.process), err::kSuccess);
  return waited;
}

TEST(ProcessStartWin32, AWindowProgramBecomesIdle) {
  win32test::TempFolder folder;
  const std::string marker = folder.Path("idle.txt");
  const Waited waited = StartAndWait(u"\"" + BesideThisProgram(u"e2e\\idle_child.exe") + u"\" " +
                                     std::u16string(marker.begin(), marker.end()));
  EXPECT_EQ(waited.result, wait::kObject0);
  EXPECT_EQ(waited.lastError, err::kSuccess);
  for (int i = 0; i < 100 && !win32test::ReadBytes(marker); ++i) ::Sleep(50);
  EXPECT_EQ(win32test::ReadBytes(marker), std::string("started"));
}

// Windows documents WAIT_FAILED with ERROR_NOT_GUI_PROCESS for a process
// without a message queue. Wine 8 fails the wait too, but leaves the last error
// as it was: the adapter clears it first, so the core sees 0 there.
TEST(ProcessStartWin32, AConsoleProgramIsNoWindowProgram) {
  win32test::TempFolder folder;
  const std::string out = folder.Path("out");
  const std::u16string commandLine =
      u"\"" + BesideThisProgram(u"start_child.exe") + u"\" " + std::u16string(out.begin(), out.end());
  const Waited waited = StartAndWait(commandLine);
  EXPECT_EQ(waited.result, wait::kFailed);
  EXPECT_EQ(waited.lastError, win32test::RunsOnWine() ? err::kSuccess : err::kNotGuiProcess);

  // The platform call itself, with a last error set before it.
  std::wstring line(commandLine.begin(), commandLine.end());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ::SetLastError(12345);
  const DWORD result = ::WaitForInputIdle(pi.hProcess, 20000);
  const DWORD error = ::GetLastError();
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  EXPECT_EQ(result, WAIT_FAILED);
  EXPECT_EQ(error, win32test::RunsOnWine() ? 12345u : static_cast<DWORD>(ERROR_NOT_GUI_PROCESS));
}

}  // namespace
