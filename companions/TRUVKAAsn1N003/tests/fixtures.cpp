/*
 * Loads the test fixtures and binds the reader library's exports. LoadCases reads cases.txt one
 * name per line, and LoadCase then reads <name>.der and <name>.expected, whose lines give an
 * export name, a result code and a value. FromHex turns those values into bytes, and BindReader
 * fills a ReaderApi by looking up each export through FindSymbol.
 */
#include "fixtures.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform.h"

namespace asn1test {

// The same twenty names that BindReader binds, in the same order.
const char* const kReaderExports[20] = {
    "SetCertificate",      "freeCertMemory",       "GetKeyModulusLen",     "GetSubjectEmailAddress",
    "GetSubjectGivenName", "GetSubjectSurName",    "GetSubjectCommonName", "GetSubjectGender",
    "GetKeyModulus",       "GetKeyExponentLen",    "GetKeyExponent",       "GetIssuerCommonName",
    "GetInfoSerialNr",     "GetSubjectSerialNr",   "GetInfoNotAfterYear",  "GetInfoNotAfterMonth",
    "GetInfoNotAfterDay",  "GetInfoNotAfterHour",  "GetInfoNotAfterMinute", "GetInfoNotAfterSecond"};

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Binary mode and istreambuf_iterator keep every byte as it is, whitespace included.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  // "-" stands for no value and yields no bytes.
  if (hex == "-") return bytes;
  // Two hex digits make one byte, and an odd trailing digit is dropped: "0A1" gives {0x0A}. A
  // digit that is not hex makes stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

FixtureCase LoadCase(const std::string& name) {
  FixtureCase c;
  c.name = name;
  c.der = ReadFile(std::string(ASN1LIB_FIXTURES) + "/" + name + ".der");
  std::ifstream in(std::string(ASN1LIB_FIXTURES) + "/" + name + ".expected");
  if (!in) throw std::runtime_error("cannot read the expectations of " + name);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Expectation e;
    // Lines lacking any of the three fields, blank ones included, are skipped.
    if (fields >> e.exportName >> e.result >> e.value) c.expected.push_back(e);
  }
  return c;
}

std::vector<FixtureCase> LoadCases() {
  std::ifstream in(std::string(ASN1LIB_FIXTURES) + "/cases.txt");
  // This concatenation compiles only because ASN1LIB_FIXTURES is a string literal macro.
  if (!in) throw std::runtime_error("cannot read " ASN1LIB_FIXTURES "/cases.txt");
  std::vector<FixtureCase> cases;
  std::string name;
  while (std::getline(in, name)) {
    if (!name.empty()) cases.push_back(LoadCase(name));
  }
  return cases;
}

template <class F>
void Bind(void* library, const char* name, F& entry) {
  // Null when the library lacks the name, which leaves that ReaderApi member null.
  entry = reinterpret_cast<F>(FindSymbol(library, name));
}

void BindReader(void* library, ReaderApi& api) {
  Bind(library, "SetCertificate", api.SetCertificate);
  Bind(library, "freeCertMemory", api.freeCertMemory);
  Bind(library, "GetKeyModulusLen", api.GetKeyModulusLen);
  Bind(library, "GetSubjectEmailAddress", api.GetSubjectEmailAddress);
  Bind(library, "GetSubjectGivenName", api.GetSubjectGivenName);
  Bind(library, "GetSubjectSurName", api.GetSubjectSurName);
  Bind(library, "GetSubjectCommonName", api.GetSubjectCommonName);
  Bind(library, "GetSubjectGender", api.GetSubjectGender);
  Bind(library, "GetKeyModulus", api.GetKeyModulus);
  Bind(library, "GetKeyExponentLen", api.GetKeyExponentLen);
  Bind(library, "GetKeyExponent", api.GetKeyExponent);
  Bind(library, "GetIssuerCommonName", api.GetIssuerCommonName);
  Bind(library, "GetInfoSerialNr", api.GetInfoSerialNr);
  Bind(library, "GetSubjectSerialNr", api.GetSubjectSerialNr);
  Bind(library, "GetInfoNotAfterYear", api.GetInfoNotAfterYear);
  Bind(library, "GetInfoNotAfterMonth", api.GetInfoNotAfterMonth);
  Bind(library, "GetInfoNotAfterDay", api.GetInfoNotAfterDay);
  Bind(library, "GetInfoNotAfterHour", api.GetInfoNotAfterHour);
  Bind(library, "GetInfoNotAfterMinute", api.GetInfoNotAfterMinute);
  Bind(library, "GetInfoNotAfterSecond", api.GetInfoNotAfterSecond);
}

}  // namespace asn1test
