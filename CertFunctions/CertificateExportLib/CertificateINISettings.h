// Settings of the certificate store library, from Zertifikate.ini.
#pragma once

#include <cstdint>

enum ProviderTyp : std::uint32_t { ProviderTypUndefined = 0, ProviderTypCSP = 1, ProviderTypCNG = 2 };

struct CertificateSettings {
  bool bFlagExport = false;
  std::uint32_t eFlagRemoveUserCerts = 0;
  std::uint32_t ProviderTyp = ProviderTypCSP;

  // Fills the record from the settings file; returns 0 in every case. Values that
  // cannot be read keep what the caller set.
  int ReadCertificateSettings();
};
