// Resources of the certificate store library, given back by scope. Each release
// writes the failure line the store writer has always written for it, so an early
// return can neither leak a handle nor change the trace. Declare guards in the
// order the resources are taken: they are given back in reverse.
#pragma once

#include "platform/CertStores.h"
#include "platform/Files.h"

// Holds the process-wide import section (EnterSyncSection) until the end of scope.
class SyncSectionLock {
 public:
  SyncSectionLock();
  ~SyncSectionLock();
  SyncSectionLock(const SyncSectionLock&) = delete;
  SyncSectionLock& operator=(const SyncSectionLock&) = delete;
};

// A handle that the taking call fills in through receive(); given back by
// `Release` at the end of scope unless the call left it None (as a failed call does).
template <class Handle, void (*Release)(Handle)>
class ScopedHandle {
 public:
  ScopedHandle() = default;
  ~ScopedHandle() {
    if (handle_ != Handle::None) Release(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  Handle get() const { return handle_; }
  // For the taking call to fill in; the guard must not hold a handle yet.
  Handle& receive() { return handle_; }

 private:
  Handle handle_ = Handle::None;
};

// CertFreeCertificateContext; a failure traced as "CertFreeCertificateContext(pctx) fehlgeschlagen".
void FreeCertificateContextTraced(platform::CertContext context);
// CertCloseStore without flags; a failure traced as "CertCloseStore(hFileStore) fehlgeschlagen".
void CloseStoreTraced(platform::CertStore store);
// FindClose; its failure has never been traced.
void CloseFileSearch(platform::FindHandle handle);

using ScopedCertContext = ScopedHandle<platform::CertContext, FreeCertificateContextTraced>;
using ScopedCertStore = ScopedHandle<platform::CertStore, CloseStoreTraced>;
using ScopedFindHandle = ScopedHandle<platform::FindHandle, CloseFileSearch>;
