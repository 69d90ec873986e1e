// The card libraries of the product's card base component, which personal
// certificates need for their key container name.
#pragma once

#include <cstddef>
#include <cstdint>

// Loads the card base and ASN.1 libraries once per process; 0 when both are ready.
int InitializeDlls();

// Issuer common name, serial number and user ID (subject serial number) of a
// certificate, read through the ASN.1 library. Returns 0 on success; a text it
// could not fill stays as the caller cleared it.
int GetIssuerAndSerial(const std::uint8_t* certificate, std::size_t size, char* issuerCommonName,
                       std::uint32_t* issuerSize, char* serialNumber, std::uint32_t* serialSize, char* userId,
                       std::uint32_t* userIdSize);
