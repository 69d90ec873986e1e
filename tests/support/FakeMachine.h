// All port fakes and a recording trace library, installed for the lifetime of the
// object: what a test of the core needs to run without touching the real system.
#pragma once

#include <optional>

#include "FakeProfileFiles.h"
#include "Fakes.h"
#include "RecordingTraceLibrary.h"
#include "tracing/TraceLibrary.h"

namespace testsupport {

struct FakeMachine {
  // Without the recording library the process traces into whatever the binding
  // finds through the fakes (usually nothing).
  explicit FakeMachine(bool withRecordingTrace = true) {
    if (withRecordingTrace) traceScope_.emplace(trace);
    profiles.ReadFrom(&files);  // one machine: profile files on its disk read as written
    signatures.ReadFrom(&files);
  }

  FakeFileSystem files;
  FakeModules modules;
  FakeDialogs dialogs;
  FakeProcessToken token;
  FakeProcessStarter processes;
  FakeSystemInfo system;
  FakeCertStores certs;
  FakeProfileFiles profiles;
  FakeShellFolders shellFolders;
  FakeNamedMutexes mutexes;
  FakeSystemFacts facts;
  FakeRegistry registry;
  FakeSmartCards smartCards;
  FakeCrashHooks crash;
  FakeSignatures signatures;
  RecordingTraceLibrary trace;

 private:
  platform::ScopedPort<platform::FileSystem> filesScope_{files};
  platform::ScopedPort<platform::Modules> modulesScope_{modules};
  platform::ScopedPort<platform::Dialogs> dialogsScope_{dialogs};
  platform::ScopedPort<platform::ProcessToken> tokenScope_{token};
  platform::ScopedPort<platform::ProcessStarter> processesScope_{processes};
  platform::ScopedPort<platform::SystemInfo> systemScope_{system};
  platform::ScopedPort<platform::CertStores> certsScope_{certs};
  platform::ScopedPort<platform::ProfileFiles> profilesScope_{profiles};
  platform::ScopedPort<platform::ShellFolders> shellFoldersScope_{shellFolders};
  platform::ScopedPort<platform::NamedMutexes> mutexesScope_{mutexes};
  platform::ScopedPort<platform::SystemFacts> factsScope_{facts};
  platform::ScopedPort<platform::Registry> registryScope_{registry};
  platform::ScopedPort<platform::SmartCards> smartCardsScope_{smartCards};
  platform::ScopedPort<platform::CrashHooks> crashScope_{crash};
  platform::ScopedPort<platform::Signatures> signaturesScope_{signatures};
  std::optional<tracebinding::ScopedLibrary> traceScope_;
};

}  // namespace testsupport
