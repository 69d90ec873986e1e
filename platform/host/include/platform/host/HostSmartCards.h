// SmartCards over pcsc-lite, the smart-card service of Linux (pcscd and its
// client library). The client library finds the service through its socket
// (PCSCLITE_CSOCK_NAME, else the distribution's default path); without a
// running service every context answers SCARD_E_NO_SERVICE at once.
//
// pcsc-lite uses the Windows API's result numbers, scopes, share modes,
// protocols, dispositions and attribute ids, but names readers and numbers
// vendor control codes its own way; the adapter translates both (README.md,
// "Smart cards on the host").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SmartCards.h"

namespace platform {
namespace host {

// "NAME 00 00" (pcsc-lite: reader index and slot, two hex digits each) gives
// "NAME 0" (Windows: the reader's instance number in decimal). Names of other
// slots and names of any other form stay as they are.
std::string WindowsReaderName(const std::string& pcscName);

// SCARD_CTL_CODE(n) of Windows (0x00310000 | n << 2) gives pcsc-lite's
// (0x42000000 + n); other codes are passed on unchanged.
std::uint32_t PcscControlCode(std::uint32_t windowsCode);

class HostSmartCards final : public SmartCards {
 public:
  Error EstablishContext(std::uint32_t scope, ScardContext& context) override;
  Error ReleaseContext(ScardContext context) override;
  Error ListReaders(ScardContext context, const std::u16string& groups, std::vector<std::u16string>& readers) override;
  // The reader is named as ListReaders names it; a name in pcsc-lite's own form
  // is taken as well.
  Error Connect(ScardContext context, const std::string& reader, std::uint32_t shareMode,
                std::uint32_t preferredProtocols, ScardHandle& card, std::uint32_t& activeProtocol) override;
  Error GetAttrib(ScardHandle card, std::uint32_t attrId, std::uint8_t* buffer, std::uint32_t& length) override;
  Error Control(ScardHandle card, std::uint32_t controlCode, const std::uint8_t* in, std::uint32_t inSize,
                std::uint8_t* out, std::uint32_t outSize, std::uint32_t& returned) override;
  Error Disconnect(ScardHandle card, std::uint32_t disposition) override;
};

}  // namespace host
}  // namespace platform
