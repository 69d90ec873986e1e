// Process control of the basis libraries.
#pragma once

namespace ThreadControl {

// True when the current process token is elevated; false when it is not and when
// the token cannot be queried (the failure is traced).
bool TC_IsProcessElevated();

}  // namespace ThreadControl
