// Resources of the certificate store library, given back by scope. Each guard's
// release writes the failure line the store writer has always written for it, so
// an early return can neither leak a handle nor change the trace. Declare guards in
// the order the resources are taken: they are given back in reverse.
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

// A certificate context from CertCreateCertificateContext; freed at the end of scope,
// a failure traced as "CertFreeCertificateContext(pctx) fehlgeschlagen".
class ScopedCertContext {
 public:
  ScopedCertContext() = default;
  ~ScopedCertContext();
  ScopedCertContext(const ScopedCertContext&) = delete;
  ScopedCertContext& operator=(const ScopedCertContext&) = delete;

  platform::CertContext get() const { return context_; }
  // For the creating call to fill in; the guard must not hold a context yet.
  platform::CertContext& receive() { return context_; }

 private:
  platform::CertContext context_ = platform::CertContext::None;
};

// A system store from CertOpenStore; closed without flags at the end of scope, a
// failure traced as "CertCloseStore(hFileStore) fehlgeschlagen".
class ScopedCertStore {
 public:
  ScopedCertStore() = default;
  ~ScopedCertStore();
  ScopedCertStore(const ScopedCertStore&) = delete;
  ScopedCertStore& operator=(const ScopedCertStore&) = delete;

  platform::CertStore get() const { return store_; }
  platform::CertStore& receive() { return store_; }

 private:
  platform::CertStore store_ = platform::CertStore::None;
};

// A file search from FindFirstFile; closed at the end of scope. Its close has never
// been traced.
class ScopedFindHandle {
 public:
  ScopedFindHandle() = default;
  ~ScopedFindHandle();
  ScopedFindHandle(const ScopedFindHandle&) = delete;
  ScopedFindHandle& operator=(const ScopedFindHandle&) = delete;

  platform::FindHandle get() const { return handle_; }
  platform::FindHandle& receive() { return handle_; }

 private:
  platform::FindHandle handle_ = platform::FindHandle::None;
};
