#include "network/hec_token.h"

#include <gtest/gtest.h>

#include <string>

namespace Tamsel::Network {
namespace {

struct TokenCase {
  const char* name;
  std::string file;
  TokenProblem problem;
  std::string token;
};

class HecTokens : public testing::TestWithParam<TokenCase> {};

TEST_P(HecTokens, AreTheFirstLineTrimmedInVisibleAscii) {
  const TokenCase& c = GetParam();
  std::string token = "unchanged";
  EXPECT_EQ(ExtractHecToken(c.file, token), c.problem);
  EXPECT_EQ(token, c.problem == TokenProblem::None ? c.token : "unchanged");
}

const char* const kUuid = "12345678-9abc-def0-1234-56789abcdef0";

INSTANTIATE_TEST_SUITE_P(
    Cases, HecTokens,
    testing::Values(
        TokenCase{"Bare", kUuid, TokenProblem::None, kUuid},
        TokenCase{"LineFeed", std::string(kUuid) + "\n", TokenProblem::None, kUuid},
        TokenCase{"CrLfAndMoreLines", std::string(kUuid) + "\r\nsecond line\n",
                  TokenProblem::None, kUuid},
        TokenCase{"Blanks", std::string(" \t") + kUuid + " \t\r\n", TokenProblem::None, kUuid},
        TokenCase{"EveryVisibleCharacter", "!~#$%&'()*+,-./:;<=>?@[\\]^_`{|}\"",
                  TokenProblem::None, "!~#$%&'()*+,-./:;<=>?@[\\]^_`{|}\""},
        TokenCase{"EmptyFile", "", TokenProblem::Empty, ""},
        TokenCase{"BlankFirstLine", " \t\r\nabc\n", TokenProblem::Empty, ""},
        TokenCase{"InnerBlank", "abc def", TokenProblem::Invalid, ""},
        TokenCase{"LoneCarriageReturnInside", "abc\rdef", TokenProblem::Invalid, ""},
        TokenCase{"Control", "abc\x01", TokenProblem::Invalid, ""},
        TokenCase{"Nul", std::string("ab\0c", 4), TokenProblem::Invalid, ""},
        TokenCase{"Delete", "abc\x7f", TokenProblem::Invalid, ""},
        TokenCase{"NonAscii", "abc\xc3\xa9", TokenProblem::Invalid, ""},
        TokenCase{"ByteOrderMark", "\xef\xbb\xbf" "abc", TokenProblem::Invalid, ""}),
    [](const testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tamsel::Network
