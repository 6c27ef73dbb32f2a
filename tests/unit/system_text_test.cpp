#include "platform/system_text.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <string>
#include <system_error>

#include "util/text_conversion.h"

namespace Tamsel::Platform {
namespace {

// A number that names no error anywhere: the system has no text for it.
constexpr int kUnknownErrorNumber = 29999;

// Where the system has text for an error, that text is what the user reads; where it has none,
// the number at least is named, never a library's placeholder.
TEST(DescribeSystemError, GivesTheSystemsTextOrNamesTheNumber) {
  for (const std::error_code& error :
       {std::error_code(kUnknownErrorNumber, std::system_category()),
        std::error_code(asio::error_code(kUnknownErrorNumber, asio::error::get_system_category()))}) {
    const std::string text = WideToUtf8(DescribeSystemError(error));
    EXPECT_NE(text.find(std::to_string(kUnknownErrorNumber)), std::string::npos) << text;
    EXPECT_EQ(text.find("asio"), std::string::npos) << text;
  }
  const std::string refused =
      WideToUtf8(DescribeSystemError(asio::error_code(asio::error::connection_refused)));
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(refused.find("asio"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("error " + std::to_string(asio::error::connection_refused)),
            std::string::npos)
      << refused;
}

}  // namespace
}  // namespace Tamsel::Platform
