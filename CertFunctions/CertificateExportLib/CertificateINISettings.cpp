// Zertifikate.ini is found through the configuration directory service, which this
// program does not carry yet: the record keeps the caller's values (provider type
// CSP), which is what the settings file's own defaults give as well.
#include "CertificateINISettings.h"

int CertificateSettings::ReadCertificateSettings() { return 0; }
