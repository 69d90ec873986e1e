// The Win32 ProcessToken adapter against the token of the test process.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/Process.h"

namespace {

using platform::Error;
using platform::TokenHandle;
namespace err = platform::err;

class Win32ProcessTokenTest : public ::testing::Test {
 protected:
  platform::ProcessToken& token_ = platform::DefaultPort<platform::ProcessToken>();
};

// Wine runs programs with an elevated administrator token unless told otherwise,
// which is how the program itself runs on Windows.
TEST_F(Win32ProcessTokenTest, QueriesTheElevationOfTheProcess) {
  TokenHandle token = TokenHandle::None;
  ASSERT_EQ(token_.OpenProcessToken(platform::token::kQuery, token), err::kSuccess);
  ASSERT_NE(token, TokenHandle::None);

  std::uint32_t elevated = 12345;
  EXPECT_EQ(token_.GetTokenElevation(token, elevated), err::kSuccess);
  EXPECT_EQ(elevated, 1u);

  // The same answer as the token itself gives.
  TOKEN_ELEVATION direct{};
  DWORD size = 0;
  ASSERT_TRUE(::GetTokenInformation(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(token)), TokenElevation,
                                    &direct, sizeof direct, &size));
  EXPECT_EQ(elevated, direct.TokenIsElevated);

  EXPECT_EQ(token_.CloseToken(token), err::kSuccess);
}

TEST_F(Win32ProcessTokenTest, TokenHandleIsARealHandleThatCloseReleases) {
  TokenHandle token = TokenHandle::None;
  ASSERT_EQ(token_.OpenProcessToken(platform::token::kQuery, token), err::kSuccess);
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(token));
  DWORD flags = 0;
  EXPECT_TRUE(::GetHandleInformation(handle, &flags));
  ASSERT_EQ(token_.CloseToken(token), err::kSuccess);
  // Closed means gone: nothing else was opened in between to reuse the value.
  EXPECT_FALSE(::GetHandleInformation(handle, &flags));
}

TEST_F(Win32ProcessTokenTest, CallsOnNoTokenAnswerInvalidHandle) {
  std::uint32_t elevated = 7;
  EXPECT_EQ(token_.GetTokenElevation(TokenHandle::None, elevated), err::kInvalidHandle);
  EXPECT_EQ(elevated, 7u);
  EXPECT_EQ(token_.CloseToken(TokenHandle::None), err::kInvalidHandle);
}

}  // namespace
