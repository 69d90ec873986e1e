// Facts with settable answers; debug output is recorded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Faults.h"
#include "platform/SystemFacts.h"

namespace testsupport {

using platform::Error;

class FakeSystemFacts : public platform::SystemFacts {
 public:
  enum class Op {
    RtlGetVersion,
    GetSystemMetrics,  // the index; logged only, it cannot fail
    VerifySuite,       // the mask; logged only, it cannot fail
    CurrentSessionId,
    GetFileVersionInfoSize,  // the file
    GetFileVersionInfo,      // the file
    QueryFixedFileInfo,
  };
  friend const char* OpName(Op op);

  platform::OsVersion osVersion{10, 0, 19045, 2, 0, 1};  // Windows 10 22H2 workstation
  std::map<int, int> metrics;                            // GetSystemMetrics; 0 for the rest
  std::uint16_t suites = 0;                              // VerifySuite: 1 when all bits of the mask are here
  std::uint32_t sessionId = 1;
  std::uint32_t processId = 4242, threadId = 4343;
  std::uint16_t nativeArchitecture = platform::arch::kAmd64;  // NativeProcessorArchitecture
  std::vector<std::string> debugStrings;

  // The version resource of a file (paths compared as platform::winrules::PathKey does); files
  // without one answer ERROR_RESOURCE_TYPE_NOT_FOUND (1813).
  void SetFileVersion(const std::string& path, const platform::FixedFileInfo& info);
  // The same with versions "a.b.c.d" (product version = file version when empty).
  void SetFileVersion(const std::string& path, const std::string& fileVersion, const std::string& productVersion = "");

  Error RtlGetVersion(platform::OsVersion& version) override;
  int GetSystemMetrics(int index) override;
  int VerifySuite(std::uint16_t suiteMask) override;
  Error CurrentSessionId(std::uint32_t& id) override;
  std::uint32_t CurrentProcessId() override { return processId; }
  std::uint32_t CurrentThreadId() override { return threadId; }
  Error GetFileVersionInfoSize(const std::u16string& file, std::uint32_t& size) override;
  Error GetFileVersionInfo(const std::u16string& file, std::uint32_t size, std::vector<std::uint8_t>& block) override;
  Error QueryFixedFileInfo(const std::vector<std::uint8_t>& block, platform::FixedFileInfo& info) override;
  std::uint16_t NativeProcessorArchitecture() override { return nativeArchitecture; }
  void OutputDebugString(const std::string& text) override { debugStrings.push_back(text); }

  Faults<Op> faults;

 private:
  std::map<std::string, platform::FixedFileInfo> versions_;
};

}  // namespace testsupport
