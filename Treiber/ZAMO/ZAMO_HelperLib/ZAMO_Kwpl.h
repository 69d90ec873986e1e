// The card-service component (KWPL): whether it is installed, allowed in this
// session and has registered a DLL for the smart-card subsystem. The helper only
// reads the component's registry values and looks for the file; it never loads
// the DLL.
#pragma once

#include <cstdint>
#include <string>

enum KwplState : std::uint8_t {
  KwplStateUnknown = 0,       // not determined
  KwplStateNotInstalled = 1,  // component Z3310706 is not installed
  KwplStateNotAllowed = 2,    // installed, but not allowed in this session
  KwplStateInstalled = 3,     // installed and allowed, no usable DLL registered
  KwplStateActive = 4,        // active for the smart-card subsystem; the DLL path is known
};

namespace ZAMO_Helper {

// Fills `state`, and on state 4 the 32-bit DLL's full path; `version` from state
// 3 on. Both strings are emptied first. 1 on completion, 0 after an exception.
std::uint8_t VH_GetKwplInfo(KwplState* state, std::string& dllPath, std::string& version);
// The state alone.
KwplState GetKwplState();
// False only for a remote session on a terminal server.
bool VH_IsKwplAllowed();
// Reads "WtsTPSCAPIName" (with "64" appended when for64Bit) of the component's
// Settings key in the 32-bit registry view. 1 when the registry answered with a
// string, even an empty one or one naming a missing file; `active` is 1 only when
// the DLL exists, and then `dllPath` holds its full path.
std::uint8_t _GetKWPLInfoForOneDll(std::uint8_t for64Bit, std::uint8_t* active, std::string& dllPath);
// The machine's processor is a 64-bit one (AMD64, IA64, Alpha64), whatever the
// process is built as.
bool IsNativeSystem64Bit();

// Forgets the cached program directory of the component: tests only.
void ResetKwplForTests();

}  // namespace ZAMO_Helper
