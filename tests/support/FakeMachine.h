// All port fakes and a recording trace library, installed for the lifetime of the
// object: what a test of the core needs to run without touching the real system.
#pragma once

#include "FakeProfileFiles.h"
#include "Fakes.h"
#include "RecordingTraceLibrary.h"
#include "tracing/TraceLibrary.h"

namespace testsupport {

struct FakeMachine {
  FakeFileSystem files;
  FakeModules modules;
  FakeDialogs dialogs;
  FakeProcessToken token;
  FakeSystemInfo system;
  FakeCertStores certs;
  FakeProfileFiles profiles;
  RecordingTraceLibrary trace;

 private:
  platform::ScopedPort<platform::FileSystem> filesScope_{files};
  platform::ScopedPort<platform::Modules> modulesScope_{modules};
  platform::ScopedPort<platform::Dialogs> dialogsScope_{dialogs};
  platform::ScopedPort<platform::ProcessToken> tokenScope_{token};
  platform::ScopedPort<platform::SystemInfo> systemScope_{system};
  platform::ScopedPort<platform::CertStores> certsScope_{certs};
  platform::ScopedPort<platform::ProfileFiles> profilesScope_{profiles};
  tracebinding::ScopedLibrary traceScope_{trace};
};

}  // namespace testsupport
