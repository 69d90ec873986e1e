/*
 * Supplies the release functions behind the scoped guards and the section lock's enter and leave.
 * Each certificate release reports a failure only as a trace line, since a destructor has no way
 * to return it.
 */
#include "ScopedResources.h"

#include "CryptFuncs.h"
#include "tracing/Trace.h"

namespace {

// The failure lines belong to the store writer: same category as its own lines.
constexpr char16_t kCategory[] = u"WeXo.Cert.Export";

}  // namespace

// Constructor and destructor pair EnterSyncSection with LeaveSyncSection, so the section is left
// on every path out of the holder's scope.
SyncSectionLock::SyncSectionLock() { EnterSyncSection(); }

SyncSectionLock::~SyncSectionLock() { LeaveSyncSection(); }

void FreeCertificateContextTraced(platform::CertContext context) {
  if (platform::Error e = platform::Port<platform::CertStores>().FreeCertificateContext(context))
    TraceWrite(2, kCategory, u"PutCertificateIntoROOTStore, CertFreeCertificateContext(pctx) fehlgeschlagen, <0x%08x>!",
               e);
}

void CloseStoreTraced(platform::CertStore store) {
  if (platform::Error e = platform::Port<platform::CertStores>().CloseStore(store, 0))
    TraceWrite(2, kCategory, u"PutCertificateIntoROOTStore, CertCloseStore(hFileStore) fehlgeschlagen, <0x%08x>!", e);
}

// The result of FindClose is dropped.
void CloseFileSearch(platform::FindHandle handle) { platform::Port<platform::FileSystem>().FindClose(handle); }
