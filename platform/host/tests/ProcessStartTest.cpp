#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "platform/host/HostProcessStart.h"
#include "text/Text.h"

namespace {

using platform::host::SplitCommandLine;

std::vector<std::string> Split(const std::u16string& commandLine) {
  std::vector<std::string> out;
  for (const auto& arg : SplitCommandLine(commandLine)) out.push_back(text::WideToUtf8(arg));
  return out;
}

TEST(HostProcessStart, CommandLinesSplitAsWindowsProgramsSplitThem) {
  struct Case {
    std::u16string commandLine;
    std::vector<std::string> args;
  } cases[] = {
      {u"\"C:\\Prog\\host.exe\" ", {"C:\\Prog\\host.exe"}},
      {u"C:\\Prog\\host.exe", {"C:\\Prog\\host.exe"}},
      {u"\"C:\\Program Files\\x.exe\" a  b\tc", {"C:\\Program Files\\x.exe", "a", "b", "c"}},
      // The program name knows no escapes: its backslashes stay, even before a quote.
      {u"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},
      {u"p \"two words\" last", {"p", "two words", "last"}},
      {u"p a\\\\b", {"p", "a\\\\b"}},                 // backslashes not before a quote are literal
      {u"p a\\\\\"b c\"", {"p", "a\\b c"}},          // 2n backslashes and a quote: n and a quote mark
      {u"p a\\\"b", {"p", "a\"b"}},                  // 2n+1: n and a literal quote
      {u"p \"a\"\"b\"", {"p", "a\"b"}},              // "" inside quotes: a literal quote
      {u"p \"\"", {"p", ""}},                        // an empty argument
      {u" p", {"", "p"}},                            // the blank ends an empty program name
      {u"\"C:\\\u00DCber\\x.exe\" \u00E4", {u8"C:\\\u00DCber\\x.exe", u8"\u00E4"}},  // UTF-8 for the Linux program
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::WideToUtf8(c.commandLine));
    const auto args = Split(c.commandLine);
    EXPECT_EQ(args, c.args);
  }
}

TEST(HostProcessStart, AProgramThatIsNoProgramIsRefusedAsWindowsRefusesIt) {
  hosttest::TempMachine machine;
  hosttest::WriteFile(machine.root() / "drive_c/Tools/text.exe", "no program");
  std::filesystem::permissions(machine.root() / "drive_c/Tools/text.exe", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(machine.root() / "drive_c/Tools/dir.exe");
  platform::host::HostProcessStarter starter(machine.machine());
  platform::ProcessInformation info;
  EXPECT_EQ(starter.CreateProcess(u"C:\\Tools\\text.exe", {}, info), platform::err::kBadExeFormat);
  EXPECT_EQ(starter.CreateProcess(u"C:\\Tools\\dir.exe", {}, info), platform::err::kAccessDenied);
  EXPECT_EQ(info.process, platform::ProcessHandle::None);
}

}  // namespace
