// Every port's fake, for tests that want them all; each has its own header.
// Failures are planned with the fake's own operations (see Faults.h):
//
//   fakeFiles.faults.Fail(FakeFileSystem::Op::FindFirst, platform::err::kAccessDenied);
//   fakeFiles.faults.Fail(FakeFileSystem::Op::ReadFileHead, "C:\\pkg\\Root\\b.der", 5, 1);  // one call, one path
//
// and each fake logs its calls in order (faults.calls).
#pragma once

#include "FakeCertStores.h"
#include "FakeCrashHooks.h"
#include "FakeDialogs.h"
#include "FakeFileSystem.h"
#include "FakeModules.h"
#include "FakeNamedMutexes.h"
#include "FakeProcessStarter.h"
#include "FakeProcessToken.h"
#include "FakeProfileFiles.h"
#include "FakeRegistry.h"
#include "FakeShellFolders.h"
#include "FakeSignatures.h"
#include "FakeSmartCards.h"
#include "FakeSystemFacts.h"
#include "FakeSystemInfo.h"
