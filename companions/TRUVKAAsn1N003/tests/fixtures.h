// The test certificates made at build time by make_fixtures.py, and the reader
// library bound by name as a program binds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TRUVKAAsn1N003.h"

namespace asn1test {

std::vector<std::uint8_t> ReadFile(const std::string& path);

// One line of <case>.expected: what OpenSSL shows for one export.
struct Expectation {
  std::string exportName;
  std::uint32_t result = 0;
  std::string value;  // hex bytes (texts, key bytes), decimal (numbers) or "-"
};

struct FixtureCase {
  std::string name;
  std::vector<std::uint8_t> der;
  std::vector<Expectation> expected;
};

std::vector<FixtureCase> LoadCases();
FixtureCase LoadCase(const std::string& name);
std::vector<std::uint8_t> FromHex(const std::string& hex);

// Every export, looked up by name; null where the library lacks it.
struct ReaderApi {
  decltype(&::SetCertificate) SetCertificate = nullptr;
  decltype(&::freeCertMemory) freeCertMemory = nullptr;
  decltype(&::GetKeyModulusLen) GetKeyModulusLen = nullptr;
  decltype(&::GetSubjectEmailAddress) GetSubjectEmailAddress = nullptr;
  decltype(&::GetSubjectGivenName) GetSubjectGivenName = nullptr;
  decltype(&::GetSubjectSurName) GetSubjectSurName = nullptr;
  decltype(&::GetSubjectCommonName) GetSubjectCommonName = nullptr;
  decltype(&::GetSubjectGender) GetSubjectGender = nullptr;
  decltype(&::GetKeyModulus) GetKeyModulus = nullptr;
  decltype(&::GetKeyExponentLen) GetKeyExponentLen = nullptr;
  decltype(&::GetKeyExponent) GetKeyExponent = nullptr;
  decltype(&::GetIssuerCommonName) GetIssuerCommonName = nullptr;
  decltype(&::GetInfoSerialNr) GetInfoSerialNr = nullptr;
  decltype(&::GetSubjectSerialNr) GetSubjectSerialNr = nullptr;
  decltype(&::GetInfoNotAfterYear) GetInfoNotAfterYear = nullptr;
  decltype(&::GetInfoNotAfterMonth) GetInfoNotAfterMonth = nullptr;
  decltype(&::GetInfoNotAfterDay) GetInfoNotAfterDay = nullptr;
  decltype(&::GetInfoNotAfterHour) GetInfoNotAfterHour = nullptr;
  decltype(&::GetInfoNotAfterMinute) GetInfoNotAfterMinute = nullptr;
  decltype(&::GetInfoNotAfterSecond) GetInfoNotAfterSecond = nullptr;
};

// The twenty export names in the order programs resolve them.
extern const char* const kReaderExports[20];

// Binds every export found; missing ones stay null.
void BindReader(void* library, ReaderApi& api);

}  // namespace asn1test
