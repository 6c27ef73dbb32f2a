#include "platform/text_case.h"

#include <gtest/gtest.h>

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
// the classic locale's, to the last code point. The locale compares two characters by their upper
// case (as boost::algorithm::iequals does), so each character's is looked up once, not once per
// pair: a locale per comparison took a minute under the sanitizers.
TEST(EqualsIgnoringCase, AgreesWithTheClassicLocaleOnEveryCharacter) {
  const std::uint32_t largest = sizeof(wchar_t) == 2 ? 0xFFFF : 0x10FFFF;
  const std::wstring wordCharacters = L"-/?abcdefghijklmnopqrstuvwxyz";
  const auto& classic = std::use_facet<std::ctype<wchar_t>>(std::locale::classic());
  int disagreements = 0;
  for (std::uint32_t value = 1; value <= largest; ++value) {
    const std::wstring text(1, static_cast<wchar_t>(value));
    const wchar_t upper = classic.toupper(text[0]);
    for (wchar_t character : wordCharacters) {
      const wchar_t word[] = {character, L'\0'};
      const bool equal = upper == classic.toupper(character);
      if (EqualsIgnoringCase(text, word) != equal && ++disagreements <= 5) {
        ADD_FAILURE() << "U+" << std::hex << value << " against " << static_cast<char>(character);
      }
    }
  }
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace Tamsel::Platform
