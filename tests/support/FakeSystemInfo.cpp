#include "FakeSystemInfo.h"

namespace testsupport {

std::int64_t FakeSystemInfo::PreciseFileTime() {
  const std::int64_t now = fileTime;
  fileTime += stepPerCall;
  return now;
}

}  // namespace testsupport
