// The registry adapter the host build uses unless a test installs its own: the
// machine named by SIMWIN_MACHINE. Made on first use and never destroyed, like
// the other default adapters.
#include "platform/host/HostRegistry.h"

namespace platform {

template <>
Registry& DefaultPort<Registry>() {
  static auto* const port = new host::HostRegistry(host::Machine::Current());
  return *port;
}

}  // namespace platform
