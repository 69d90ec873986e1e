// Adding a certificate the way the installer does: the current user's store
// opened for the one add and closed again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/CertStores.h"

namespace contract {

// Opens the current user's store `name`, adds `context` with `disposition`,
// closes the store; the add's answer.
inline platform::Error AddInOwnOpen(platform::CertStores& stores, const std::u16string& name,
                                    platform::CertContext context, std::uint32_t disposition) {
  platform::CertStore store = platform::CertStore::None;
  const platform::Error opened = stores.OpenSystemStore(platform::cert::kSystemStoreCurrentUser, name, store);
  EXPECT_EQ(opened, platform::err::kSuccess);
  if (opened != platform::err::kSuccess) return opened;
  const platform::Error added = stores.AddCertificateContextToStore(store, context, disposition);
  EXPECT_EQ(stores.CloseStore(store, 0), platform::err::kSuccess);
  return added;
}

}  // namespace contract
