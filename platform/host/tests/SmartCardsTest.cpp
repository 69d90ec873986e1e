// The pcsc-lite adapter: the translation of reader names and control codes, and
// the SmartCards contract against whatever service this machine has. Where no
// pcscd runs (a build machine) the contract checks the "no service" answers.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "SmartCardsContract.h"
#include "platform/host/HostSmartCards.h"

namespace {

using platform::host::PcscControlCode;
using platform::host::WindowsReaderName;

TEST(HostSmartCardNames, PcscReaderNamesGetTheirWindowsForm) {
  const struct {
    const char* pcsc;
    const char* windows;
  } cases[] = {
      {"TOVAK Virtueller Kartenleser 00 00", "TOVAK Virtueller Kartenleser 0"},
      {"Other Make USB Reader [CCID Interface] (1234) 01 00", "Other Make USB Reader [CCID Interface] (1234) 1"},
      {"Reader 0A 00", "Reader 10"},  // pcsc-lite counts in hex, Windows in decimal
      {"Reader 00 01", "Reader 00 01"},  // another slot of a reader: left as it is
      {"Reader 0", "Reader 0"},
      {"Reader 0G 00", "Reader 0G 00"},
      {"00 00", "00 00"},  // no name before the numbers
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsReaderName(c.pcsc), c.windows) << c.pcsc;
}

TEST(HostSmartCardNames, WindowsControlCodesGetPcscLiteNumbers) {
  const struct {
    std::uint32_t windows;
    std::uint32_t pcsc;
  } cases[] = {
      {0x0031200C, 0x42000803},  // SCARD_CTL_CODE(2051)
      {0x00312010, 0x42000804},  // SCARD_CTL_CODE(2052)
      {platform::scard::CtlCode(3400), 0x42000000 + 3400},
      {platform::scard::CtlCode(0), 0x42000000},
      {0x42000803, 0x42000803},  // already pcsc-lite's
      {0x00312011, 0x00312011},  // another transfer method: not a smart-card control code of this form
      {0x00220000, 0x00220000},  // another device type
  };
  for (const auto& c : cases) EXPECT_EQ(PcscControlCode(c.windows), c.pcsc) << std::hex << c.windows;
}

// Whether a pcscd listens where pcsc-lite's client will look for it.
bool PcscdListens() {
  const char* configured = std::getenv("PCSCLITE_CSOCK_NAME");
  const std::string path = configured != nullptr && *configured != '\0' ? configured : "/run/pcscd/pcscd.comm";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool listens = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return listens;
}

class HostSmartCardsEnv final : public contract::SmartCardsEnv {
 public:
  platform::SmartCards& cards() override { return cards_; }
  bool ServiceRuns() override { return runs_; }
  // A running pcscd may have readers plugged in.
  bool HasNoReaders() override { return false; }
  bool AddReader(const std::string&, const std::vector<std::uint8_t>&) override { return false; }

 private:
  platform::SmartCards& cards_ = platform::DefaultPort<platform::SmartCards>();
  bool runs_ = PcscdListens();
};

}  // namespace

namespace contract {
INSTANTIATE_TEST_SUITE_P(Host, SmartCardsContract,
                         ::testing::Values(MakeImpl<HostSmartCardsEnv, SmartCardsEnv>("PcscLite")),
                         ImplName<SmartCardsEnv>);
}  // namespace contract
