#include "platform/system_text.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <string>
#include <system_error>

#include "util/text_conversion.h"

namespace Tamsel::Platform {
namespace {

// A number that names no error anywhere: the system has no text for it.
constexpr int kErrorNumberWithoutText = 29999;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Where the system has text for an error, that text is what the user reads; where it has none,
// the text that stands in for it names the number.
TEST(DescribeSystemError, NamesTheNumberThatTheSystemHasNoTextFor) {
  for (const std::error_code& error :
       {std::error_code(kErrorNumberWithoutText, std::system_category()),
        std::error_code(
            asio::error_code(kErrorNumberWithoutText, asio::error::get_system_category()))}) {
    const std::string text = WideToUtf8(DescribeSystemError(error));
    EXPECT_TRUE(EndsWith(text, " " + std::to_string(kErrorNumberWithoutText))) << text;
  }
  const std::string refused =
      WideToUtf8(DescribeSystemError(asio::error_code(asio::error::connection_refused)));
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(refused.find("asio"), std::string::npos) << refused;
  EXPECT_EQ(refused.find(std::to_string(asio::error::connection_refused)), std::string::npos)
      << refused;
}

}  // namespace
}  // namespace Tamsel::Platform
