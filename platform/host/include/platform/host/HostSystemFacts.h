// Facts about the simulated Windows and this process.
//
// - RtlGetVersion answers the version given at construction (the default port
//   takes it from SIMWIN_OSVERSION, see Settings.h).
// - GetSystemMetrics answers 0 for every index (so SM_REMOTESESSION: a local
//   session, SM_SERVERR2: no R2), VerifySuite 0 (no terminal server suites) and
//   the session id is 1, the first interactive session.
// - Process and thread ids are the host's (getpid, gettid).
// - Version resources: a file has one when a text file "<file>.version" lies
//   beside it, holding the file version "a.b.c.d" and optionally, after white
//   space, the product version (otherwise the same as the file version). Without
//   it GetFileVersionInfoSize answers ERROR_RESOURCE_TYPE_NOT_FOUND (1813): no
//   version resource. (Wine answers ERROR_RESOURCE_DATA_NOT_FOUND, 1812, for a
//   file without any resource section; callers take either as "no version".) A
//   missing file answers ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND. The block is laid out like
//   Windows' VS_VERSIONINFO (root node "VS_VERSION_INFO" and its
//   VS_FIXEDFILEINFO, no string tables).
// - NativeProcessorArchitecture answers the architecture given at construction
//   (the default port takes it from SIMWIN_ARCH, see Settings.h; AMD64 unless set).
// - OutputDebugString writes "[debug] <text>" as one line to the given stream
//   (stderr for the default port), since no debugger listens on the host.
#pragma once

#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/SystemFacts.h"
#include "platform/host/Machine.h"

namespace platform::host {

class HostSystemFacts final : public SystemFacts {
 public:
  HostSystemFacts(const Machine& machine, const OsVersion& version, std::ostream& debugOut = std::cerr,
                  std::uint16_t nativeArchitecture = arch::kAmd64)
      : machine_(machine), version_(version), debugOut_(debugOut), nativeArchitecture_(nativeArchitecture) {}

  Error RtlGetVersion(OsVersion& version) override;
  int GetSystemMetrics(int index) override;
  int VerifySuite(std::uint16_t suiteMask) override;
  Error CurrentSessionId(std::uint32_t& sessionId) override;
  std::uint32_t CurrentProcessId() override;
  std::uint32_t CurrentThreadId() override;
  Error GetFileVersionInfoSize(const std::u16string& file, std::uint32_t& size) override;
  Error GetFileVersionInfo(const std::u16string& file, std::uint32_t size, std::vector<std::uint8_t>& block) override;
  Error QueryFixedFileInfo(const std::vector<std::uint8_t>& block, FixedFileInfo& info) override;
  std::uint16_t NativeProcessorArchitecture() override { return nativeArchitecture_; }
  void OutputDebugString(const std::string& text) override;

 private:
  // The version block of a file, or the error GetFileVersionInfoSize answers.
  Error VersionBlock(const std::u16string& file, std::vector<std::uint8_t>& block) const;

  const Machine& machine_;
  const OsVersion version_;
  std::ostream& debugOut_;
  const std::uint16_t nativeArchitecture_;
};

}  // namespace platform::host
