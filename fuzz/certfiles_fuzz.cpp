// Certificate bytes and store property files from outside: DER that the simulated
// store decodes, and the .props text beside each stored certificate. Neither may
// fault; a properties text that parses must survive writing and reading back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/CertFiles.h"
#include "platform/host/HostCertStores.h"
#include "platform/host/Machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  if (mode & 1) {
    static const platform::host::Machine machine("/nonexistent-fuzz-machine");
    platform::host::HostCertStores stores(machine, false);
    platform::CertContext context = platform::CertContext::None;
    if (stores.CreateCertificateContext(platform::cert::kX509AsnEncoding, data, size, context) == 0) {
      if (stores.FreeCertificateContext(context) != 0) __builtin_trap();
    } else if (context != platform::CertContext::None) {
      __builtin_trap();  // a failed decode hands out no context
    }
  } else {
    platform::host::CertProperties props;
    std::string error;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (platform::host::ParseProperties(text, props, error)) {
      const std::string written = platform::host::FormatProperties(props);
      platform::host::CertProperties again;
      if (!platform::host::ParseProperties(written, again, error)) __builtin_trap();
      if (platform::host::FormatProperties(again) != written) __builtin_trap();
    }
  }
  return 0;
}
