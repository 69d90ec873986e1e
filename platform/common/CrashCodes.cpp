#include "platform/Crash.h"

namespace platform {

bool IsTranslatableFault(std::uint32_t code) {
  switch (code) {
    case seh::kAccessViolation:
    case seh::kInPageError:
    case seh::kIllegalInstruction:
    case seh::kArrayBoundsExceeded:
    case seh::kFltDivideByZero:
    case seh::kFltInvalidOperation:
    case seh::kIntDivideByZero:
    case seh::kIntOverflow:
    case seh::kPrivilegedInstruction:
    case seh::kDatatypeMisalignment:
      return true;
    default:
      // Not C++ exceptions (0xE06D7363, GCC's 0x20474343), debugger output
      // (0x40010006, 0x4001000A), breakpoints, RPC or other raised codes, and not
      // a stack overflow: too little stack is left to write a dump or to unwind.
      return false;
  }
}

}  // namespace platform
