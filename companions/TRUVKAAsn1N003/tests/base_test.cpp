// The card base library: six exports, each answering "not supported" (50).
#include <gtest/gtest.h>

#include <cstdint>

#include "platform.h"

namespace asn1test {
namespace {

TEST(BaseLibraryTest, EachExportAnswersNotSupported) {
  std::string error;
  // The library path comes from the build; on failure, error carries the loader's message.
  void* library = OpenLibrary(ASN1LIB_BASE_LIBRARY, error);
  ASSERT_NE(library, nullptr) << error;
  for (const char* name : {"TRUVKAbase_IsChipcardInserted", "TRUVKAbase_ReadCertificates", "TRUVKAbase_Universal",
                           "TRUVKAbase_GetErrorText", "TRUVKAbase_GetApplication", "TRUVKAbase_CryptOnCard"}) {
    SCOPED_TRACE(name);
    // Each export is called as taking no arguments and returning uint32_t.
    const auto entry = reinterpret_cast<std::uint32_t (*)()>(FindSymbol(library, name));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 50u);
  }
  CloseLibrary(library);
}

}  // namespace
}  // namespace asn1test
