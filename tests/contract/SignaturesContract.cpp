// The Signatures contract: the signer of an intact embedded signature, and the
// errors of files that have none or whose bytes changed after signing.
#include <string>

#include "Contracts.h"

namespace contract {
namespace {

using File = SignaturesEnv::File;

struct Row {
  const char* name;
  File file;
  platform::Error expected;
  char signer;  // 'A', 'B' or 0 for none
};

TEST_P(SignaturesContract, AnswersTheSignerOfAnIntactSignatureOnly) {
  const std::string a = env().Signer('A');
  const std::string b = env().Signer('B');
  ASSERT_FALSE(a.empty());
  ASSERT_NE(a, b) << "the two signers must differ for the cases to mean anything";
  const Row rows[] = {
      {"signed by A", File::SignedByA, platform::err::kSuccess, 'A'},
      {"another file signed by A", File::OtherSignedByA, platform::err::kSuccess, 'A'},
      {"signed by B", File::SignedByB, platform::err::kSuccess, 'B'},
      {"unsigned", File::Unsigned, platform::err::kTrustNoSignature, 0},
      {"changed after signing", File::ChangedAfterSigning, platform::err::kTrustBadDigest, 0},
      {"missing", File::Missing, platform::err::kFileNotFound, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string signer = "left over";
    const platform::Error e = env().signatures().GetFileSigner(env().Path(row.file), signer);
    EXPECT_EQ(e, row.expected) << std::hex << "0x" << e;
    EXPECT_EQ(signer, row.signer == 'A' ? a : row.signer == 'B' ? b : std::string());
  }
}

// The same file asked twice answers the same (no state kept between calls that
// could let a later, changed file pass as the earlier one).
TEST_P(SignaturesContract, AsksAgainEachTime) {
  std::string first, second, third;
  EXPECT_EQ(env().signatures().GetFileSigner(env().Path(File::SignedByA), first), platform::err::kSuccess);
  EXPECT_EQ(env().signatures().GetFileSigner(env().Path(File::ChangedAfterSigning), second),
            platform::err::kTrustBadDigest);
  EXPECT_EQ(env().signatures().GetFileSigner(env().Path(File::SignedByA), third), platform::err::kSuccess);
  EXPECT_EQ(first, third);
  EXPECT_TRUE(second.empty());
}

// A hold is what the caller keeps on the file between its check and its load: the
// file stays readable and its signer can be asked meanwhile.
TEST_P(SignaturesContract, HoldsAFileThatIsThereUntilReleased) {
  auto& signatures = env().signatures();
  platform::FileHold hold = platform::FileHold::None;
  ASSERT_EQ(signatures.HoldFile(env().Path(File::OtherSignedByA), hold), platform::err::kSuccess);
  EXPECT_NE(hold, platform::FileHold::None);
  std::string signer;
  EXPECT_EQ(signatures.GetFileSigner(env().Path(File::OtherSignedByA), signer), platform::err::kSuccess);
  EXPECT_EQ(signer, env().Signer('A'));
  EXPECT_EQ(signatures.ReleaseFile(hold), platform::err::kSuccess);

  platform::FileHold missing = static_cast<platform::FileHold>(1);
  EXPECT_EQ(signatures.HoldFile(env().Path(File::Missing), missing), platform::err::kFileNotFound);
  EXPECT_EQ(missing, platform::FileHold::None);
  EXPECT_EQ(signatures.ReleaseFile(platform::FileHold::None), platform::err::kInvalidHandle);
}

}  // namespace

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SignaturesContract);

}  // namespace contract
