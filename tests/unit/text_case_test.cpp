#include "platform/text_case.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <cstdint>
#include <locale>
#include <string>

namespace Tamsel::Platform {
namespace {

TEST(EqualsIgnoringCase, TakesAnyCaseOfTheAsciiLettersAndNothingElse) {
  EXPECT_TRUE(EqualsIgnoringCase(L"-server", L"-server"));
  EXPECT_TRUE(EqualsIgnoringCase(L"-SeRvEr", L"-server"));
  EXPECT_TRUE(EqualsIgnoringCase(L"/?", L"/?"));
  EXPECT_TRUE(EqualsIgnoringCase(L"", L""));
  EXPECT_FALSE(EqualsIgnoringCase(L"-serve", L"-server"));
  EXPECT_FALSE(EqualsIgnoringCase(L"-servers", L"-server"));
  EXPECT_FALSE(EqualsIgnoringCase(L"", L"-server"));
  EXPECT_FALSE(EqualsIgnoringCase(L"_server", L"-server"));  // '_' is not '-' in another case
  EXPECT_FALSE(EqualsIgnoringCase(std::wstring(L"-server\0", 8), L"-server"));
}

// Every character against every character of the option words, one by one: the comparison is
// the classic locale's, to the last code point.
TEST(EqualsIgnoringCase, AgreesWithTheClassicLocaleOnEveryCharacter) {
  const std::uint32_t largest = sizeof(wchar_t) == 2 ? 0xFFFF : 0x10FFFF;
  const std::wstring wordCharacters = L"-/?abcdefghijklmnopqrstuvwxyz";
  int disagreements = 0;
  for (std::uint32_t value = 1; value <= largest; ++value) {
    const std::wstring text(1, static_cast<wchar_t>(value));
    for (wchar_t character : wordCharacters) {
      const wchar_t word[] = {character, L'\0'};
      const bool classic = boost::algorithm::iequals(text, word, std::locale::classic());
      if (EqualsIgnoringCase(text, word) != classic && ++disagreements <= 5) {
        ADD_FAILURE() << "U+" << std::hex << value << " against " << static_cast<char>(character);
      }
    }
  }
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace Tamsel::Platform
