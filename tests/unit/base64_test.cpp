#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace Tamsel {
namespace {

struct Base64Case {
  std::string bytes;
  std::string text;
};

class Base64 : public testing::TestWithParam<Base64Case> {};

// RFC 4648's vectors, each length of the last group, and bytes above 0x7F.
TEST_P(Base64, WritesTheRfcsDigitsAndPadding) {
  EXPECT_EQ(Base64Text(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Base64,
                         testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="},
                                         Base64Case{"fo", "Zm8="}, Base64Case{"foo", "Zm9v"},
                                         Base64Case{"foob", "Zm9vYg=="},
                                         Base64Case{"fooba", "Zm9vYmE="},
                                         Base64Case{"foobar", "Zm9vYmFy"},
                                         Base64Case{std::string("\xff\xfe\x00", 3), "//4A"},
                                         Base64Case{"user:pa ss", "dXNlcjpwYSBzcw=="}));

}  // namespace
}  // namespace Tamsel
