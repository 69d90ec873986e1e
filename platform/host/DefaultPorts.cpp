// The adapters the host build uses unless a test installs its own: all on the
// machine named by SIMWIN_MACHINE, settings from the environment. They are made
// on first use and never destroyed, so that code running from static
// destructors still finds them.
#include <iostream>

#include "platform/host/HostCertStores.h"
#include "platform/host/HostFileSystem.h"
#include "platform/host/HostModules.h"
#include "platform/host/HostNamedMutexes.h"
#include "platform/host/HostProfileFiles.h"
#include "platform/host/HostProcess.h"
#include "platform/host/HostProcessStart.h"
#include "platform/host/HostShellFolders.h"
#include "platform/host/HostSignatures.h"
#include "platform/host/HostSystemFacts.h"
#include "platform/host/HostSystemInfo.h"
#include "platform/host/Machine.h"
#include "platform/host/Settings.h"
#include "platform/host/TerminalDialogs.h"

namespace platform {

namespace {
// Reads elevation from the environment once, on the first call, so the process token port and the
// certificate stores port always see the same answer.
bool Elevated() {
  static const bool elevated = host::ElevatedFromEnvironment();
  return elevated;
}
}  // namespace

// A function-local static is initialised once even when threads race on the first call; every port
// below follows this pattern, and each returns the same object on every call.
template <>
FileSystem& DefaultPort<FileSystem>() {
  // The file system and the shell folders both get the user name from the environment.
  static auto* const port = new host::HostFileSystem(host::Machine::Current(), host::UserNameFromEnvironment());
  return *port;
}

template <>
ProfileFiles& DefaultPort<ProfileFiles>() {
  static auto* const port = new host::HostProfileFiles(host::Machine::Current());
  return *port;
}

template <>
Modules& DefaultPort<Modules>() {
  static auto* const port = new host::HostModules(host::Machine::Current());
  return *port;
}

template <>
Dialogs& DefaultPort<Dialogs>() {
  // Dialogs use the process's standard input and output streams, not the machine.
  static auto* const port = new host::TerminalDialogs(std::cin, std::cout);
  return *port;
}

template <>
ProcessStarter& DefaultPort<ProcessStarter>() {
  static auto* const port = new host::HostProcessStarter(host::Machine::Current());
  return *port;
}

template <>
Signatures& DefaultPort<Signatures>() {
  static auto* const port = new host::HostSignatures(host::Machine::Current());
  return *port;
}

template <>
ProcessToken& DefaultPort<ProcessToken>() {
  // The token needs no machine, only the shared elevation flag.
  static auto* const port = new host::HostProcessToken(Elevated());
  return *port;
}

template <>
SystemInfo& DefaultPort<SystemInfo>() {
  // System info takes only the language id from the environment.
  static auto* const port = new host::HostSystemInfo(host::LangIdFromEnvironment());
  return *port;
}

template <>
CertStores& DefaultPort<CertStores>() {
  // Elevation decides whether local machine stores may be written; the confirmation setting
  // decides whether a new root may enter the user's Root store, which is otherwise cancelled.
  static auto* const port = new host::HostCertStores(host::Machine::Current(), Elevated(), host::UserRootConfirmFromEnvironment());
  return *port;
}

template <>
ShellFolders& DefaultPort<ShellFolders>() {
  static auto* const port = new host::HostShellFolders(host::Machine::Current(), host::UserNameFromEnvironment());
  return *port;
}

template <>
NamedMutexes& DefaultPort<NamedMutexes>() {
  static auto* const port = new host::HostNamedMutexes(host::Machine::Current());
  return *port;
}

template <>
SystemFacts& DefaultPort<SystemFacts>() {
  // Diagnostics go to standard error; the OS version and native architecture come from the
  // environment, not from the host.
  static auto* const port = new host::HostSystemFacts(host::Machine::Current(), host::OsVersionFromEnvironment(), std::cerr,
                                                     host::NativeArchitectureFromEnvironment());
  return *port;
}

}  // namespace platform
