// Settings of the certificate store library, from Zertifikate.ini of the product:
// the template in its configuration directory, the working copy in its data
// directory, refreshed from the template before it is read.
#pragma once

#include <cstdint>

enum ProviderTyp : std::uint32_t { ProviderTypUndefined = 0, ProviderTypCSP = 1, ProviderTypCNG = 2 };
enum RemoveUserCerts : std::uint32_t { RemoveUserCertsAuto = 0, RemoveUserCertsYes = 1, RemoveUserCertsNo = 2 };

struct CertificateSettings {
  bool bFlagExport = false;
  std::uint32_t eFlagRemoveUserCerts = RemoveUserCertsAuto;
  std::uint32_t ProviderTyp = ProviderTypCSP;

  // Fills the record from the settings file; returns 0 in every case. A missing
  // key gives its default ("NEIN", "AUTO", "CSP"); when neither file is there,
  // every value reads as the empty text: no export, automatic, undefined provider.
  int ReadCertificateSettings();
};
