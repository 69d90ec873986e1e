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

TEST(ProcessStartWin32, AConsoleProgramIsNoWindowProgram) {
  win32test::TempFolder folder;
  const std::string out = folder.Path("out");
  const Waited waited =
      StartAndWait(u"\"" + BesideThisProgram(u"start_child.exe") + u"\" " + std::u16string(out.begin(), out.end()));
  EXPECT_EQ(waited.result, wait::kFailed);
  EXPECT_EQ(waited.lastError, err::kNotGuiProcess);
}

}  // namespace
