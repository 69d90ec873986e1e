// A pcscd of the test program's own (scripts/pcscd-private.sh) with the two virtual
// readers: "Muster Kartenleser" first, a reader of another make with a card, and the
// maker's "TOVAK Virtueller Kartenleser" second, with its identifier, texts, channel
// id, control answers and a card that a test can take out and put back. Clients of
// the process reach it through PCSCLITE_CSOCK_NAME, set by Start().
#pragma once

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vreader {

using Bytes = std::vector<unsigned char>;

// As pcsc-lite names them: the friendly name, the slot and the reader number.
inline const char* const kMakerReader = "TOVAK Virtueller Kartenleser 00 00";
inline const char* const kOtherReader = "Muster Kartenleser 00 00";
inline const Bytes kIdentifier = {0x79, 0x2A, 0x20, 0xF7, 0x41, 0x05, 0x70, 0x49,
                                  0xA8, 0xF8, 0x04, 0xB5, 0xBE, 0xDD, 0xAD, 0x64};
// T=0 and T=1 offered, 15 historical bytes.
inline const Bytes kMakerAtr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                                0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};
// T=0 and T=1 offered, one historical byte.
inline const Bytes kOtherAtr = {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80};

inline std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class PrivatePcscd {
 public:
  // Empty on success; otherwise why pcscd did not come up.
  std::string Start() {
    namespace fs = std::filesystem;
    // Short on purpose: the socket path below it must fit a sockaddr_un (108 bytes).
    char pattern[] = "/tmp/vreader-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return "cannot create a temporary directory";
    dir_ = pattern;
    cardFile_ = dir_ / "card-in";
    fs::create_directory(dir_ / "reader.conf.d");
    std::ofstream(dir_ / "tovak.conf") << "# the maker's reader\n"
                                          "identifier = 79 2A 20 F7 41 05 70 49 A8 F8 04 B5 BE DD AD 64\n"
                                          "vendor-text = VKL 2.1\n"
                                          "vendor-name = TOVAK eG\n"
                                          "channel-id = 0x00F0D200\n"
                                          "control-2051 = Firmware 2.1.0\n"
                                          "control-2052 = Treiber 5.4.3\n"
                                          "atr = "
                                       << Hex(kMakerAtr) << "\ncard-file = " << cardFile_.string() << "\n";
    std::ofstream(dir_ / "muster.conf") << "atr = " << Hex(kOtherAtr) << "\n";
    std::ofstream(cardFile_).put('\n');
    // The maker's reader second, as pcscd adds them in the order of the file.
    std::ofstream(dir_ / "reader.conf.d" / "readers")
        << "FRIENDLYNAME \"Muster Kartenleser\"\nDEVICENAME " << (dir_ / "muster.conf").string()
        << "\nLIBPATH " VREADER_OTHER_DRIVER "\n\n"
        << "FRIENDLYNAME \"TOVAK Virtueller Kartenleser\"\nDEVICENAME " << (dir_ / "tovak.conf").string()
        << "\nLIBPATH " VREADER_DRIVER "\n";
    ::setenv("PCSCLITE_CSOCK_NAME", (dir_ / "run" / "pcscd" / "pcscd.comm").c_str(), 1);
    const std::string out = (dir_ / "start.out").string();
    const std::string cmd = std::string("'" PCSCD_PRIVATE_SCRIPT "' start '") + dir_.string() + "' >'" + out + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      std::ifstream in(out);
      std::stringstream text;
      text << in.rdbuf();
      return "the private pcscd did not start (" PCSCD_PRIVATE_SCRIPT "):\n" + text.str() +
             "\n(pcscd comes from scripts/install-deps.sh host)";
    }
    return std::string();
  }

  // True when pcscd ended and left nothing behind.
  bool Stop() {
    namespace fs = std::filesystem;
    if (dir_.empty()) return true;
    const std::string cmd = std::string("'" PCSCD_PRIVATE_SCRIPT "' stop '") + dir_.string() + "'";
    const bool stopped = std::system(cmd.c_str()) == 0 && !fs::exists(dir_ / "run");
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
    return stopped;
  }

  // Takes the maker's card out or puts it back, and waits until pcscd has seen it.
  bool SetCardIn(bool in) {
    if (in)
      std::ofstream(cardFile_).put('\n');
    else
      std::filesystem::remove(cardFile_);
    return WaitForCard(kMakerReader, in);
  }

  // Waits until pcscd reports the card in or out of the reader.
  static bool WaitForCard(const char* reader, bool present) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      SCARD_READERSTATE state{};
      state.szReader = reader;
      state.dwCurrentState = SCARD_STATE_UNAWARE;
      if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS &&
          ((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present)
        seen = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    SCardReleaseContext(context);
    return seen;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path cardFile_;
};

}  // namespace vreader
