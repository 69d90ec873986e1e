#include "ScopedResources.h"

#include "CryptFuncs.h"
#include "tracing/Trace.h"

namespace {

// The failure lines belong to the store writer: same category as its own lines.
constexpr char16_t kCategory[] = u"WeXo.Cert.Export";

}  // namespace

SyncSectionLock::SyncSectionLock() { EnterSyncSection(); }

SyncSectionLock::~SyncSectionLock() { LeaveSyncSection(); }

ScopedCertContext::~ScopedCertContext() {
  if (context_ == platform::CertContext::None) return;
  if (platform::Error e = platform::Port<platform::CertStores>().FreeCertificateContext(context_))
    TraceWrite(2, kCategory, u"PutCertificateIntoROOTStore, CertFreeCertificateContext(pctx) fehlgeschlagen, <0x%08x>!",
               e);
}

ScopedCertStore::~ScopedCertStore() {
  if (store_ == platform::CertStore::None) return;
  if (platform::Error e = platform::Port<platform::CertStores>().CloseStore(store_, 0))
    TraceWrite(2, kCategory, u"PutCertificateIntoROOTStore, CertCloseStore(hFileStore) fehlgeschlagen, <0x%08x>!", e);
}

ScopedFindHandle::~ScopedFindHandle() {
  if (handle_ != platform::FindHandle::None) platform::Port<platform::FileSystem>().FindClose(handle_);
}
