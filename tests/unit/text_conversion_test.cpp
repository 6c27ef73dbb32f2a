#include "util/text_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <random>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/arguments.h"

namespace Tamsel {
namespace {

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

std::wstring Units(std::initializer_list<std::uint32_t> units) {
  std::wstring text;
  for (std::uint32_t unit : units) text.push_back(static_cast<wchar_t>(unit));
  return text;
}

std::string Bytes(std::initializer_list<unsigned> bytes) {
  std::string text;
  for (unsigned byte : bytes) text.push_back(static_cast<char>(byte));
  return text;
}

// A wide text and its UTF-8 form, the same in both directions on every width of wchar_t.
struct ConversionCase {
  const char* name;
  std::wstring wide;
  std::string utf8;
  friend void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }
};

std::string CaseName(const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; }

class BothWays : public testing::TestWithParam<ConversionCase> {};

TEST_P(BothWays, WideToUtf8GivesTheBytes) {
  EXPECT_EQ(WideToUtf8(GetParam().wide), GetParam().utf8);
}

TEST_P(BothWays, Utf8ToWideGivesTheUnits) {
  EXPECT_EQ(Utf8ToWide(GetParam().utf8), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BothWays,
    testing::Values(
        ConversionCase{"Empty", L"", ""},
        ConversionCase{"Ascii", L"abc", "abc"},
        ConversionCase{"LargestOneByte", Units({0x7F}), Bytes({0x7F})},
        ConversionCase{"SmallestTwoByte", Units({0x80}), Bytes({0xC2, 0x80})},
        ConversionCase{"TwoByte", L"\u00e9", Bytes({0xC3, 0xA9})},
        ConversionCase{"LargestTwoByte", Units({0x7FF}), Bytes({0xDF, 0xBF})},
        ConversionCase{"SmallestThreeByte", Units({0x800}), Bytes({0xE0, 0xA0, 0x80})},
        ConversionCase{"ThreeByte", L"\u20ac", Bytes({0xE2, 0x82, 0xAC})},
        ConversionCase{"LargestThreeByte", Units({0xFFFF}), Bytes({0xEF, 0xBF, 0xBF})},
        ConversionCase{"ByteOrderMarkIsKept", Units({0xFEFF, 0x41}),
                       Bytes({0xEF, 0xBB, 0xBF, 0x41})},
        ConversionCase{"EmbeddedZeroUnits", std::wstring(L"a\0b\0", 4), std::string("a\0b\0", 4)},
        ConversionCase{"SmallestFourByte", L"\U00010000", Bytes({0xF0, 0x90, 0x80, 0x80})},
        ConversionCase{"FourByte", L"\U0001F600", Bytes({0xF0, 0x9F, 0x98, 0x80})},
        ConversionCase{"LargestFourByte", L"\U0010FFFF", Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        ConversionCase{"FourByteAmongOthers", L"a\U0001F600\u00e9",
                       Bytes({0x61, 0xF0, 0x9F, 0x98, 0x80, 0xC3, 0xA9})},
        ConversionCase{"LoneHighSurrogate", Units({0xD800}), Bytes({0xED, 0xA0, 0x80})},
        ConversionCase{"LoneLowSurrogate", Units({0xDFFF}), Bytes({0xED, 0xBF, 0xBF})},
        ConversionCase{"HighSurrogateBeforeText", Units({0xD83D, 0x41}),
                       Bytes({0xED, 0xA0, 0xBD, 0x41})},
        ConversionCase{"HighSurrogateAtTheEnd", Units({0x41, 0xDBFF}),
                       Bytes({0x41, 0xED, 0xAF, 0xBF})},
        ConversionCase{"SurrogatesInReverseOrder", Units({0xDE00, 0xD83D}),
                       Bytes({0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD})}),
    CaseName);

// What only the 16-bit wide text has: a surrogate pair of units is one character.
TEST(WideToUtf8, WritesAPairOfUnitsAsOneFourByteSequenceOnlyWhereWideTextIsUtf16) {
  const std::wstring pairOfUnits = Units({0xD83D, 0xDE00});
  const std::wstring pairAfterAHighSurrogate = Units({0xD83D, 0xD83D, 0xDE00});
  if constexpr (kWideIsUtf16) {
    EXPECT_EQ(WideToUtf8(pairOfUnits), Bytes({0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(WideToUtf8(pairAfterAHighSurrogate),
              Bytes({0xED, 0xA0, 0xBD, 0xF0, 0x9F, 0x98, 0x80}));
  } else {
    // Two 32-bit units that happen to hold surrogate values are two lone surrogates.
    EXPECT_EQ(WideToUtf8(pairOfUnits), Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
    EXPECT_EQ(WideToUtf8(pairAfterAHighSurrogate),
              Bytes({0xED, 0xA0, 0xBD, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
  }
}

TEST(WideToUtf8, WritesUnitsAboveTheLargestCodePointAsTheReplacementCharacter) {
  if constexpr (!kWideIsUtf16) {
    const std::string replacement = Bytes({0xEF, 0xBF, 0xBD});
    EXPECT_EQ(WideToUtf8(Units({0x110000})), replacement);
    EXPECT_EQ(WideToUtf8(Units({0x41, 0x7FFFFFFF, 0x42})), "A" + replacement + "B");
    EXPECT_EQ(WideToUtf8(Units({0xFFFFFFFF})), replacement);
  } else {
    GTEST_SKIP() << "16-bit units cannot exceed the largest code point";
  }
}

TEST(Utf8ToWide, GivesAFourByteSequenceAsAPairOrAsOneUnitByTheWidthOfWideText) {
  const std::wstring text = Utf8ToWide(Bytes({0xF0, 0x9F, 0x98, 0x80}));
  if constexpr (kWideIsUtf16) {
    EXPECT_EQ(text, Units({0xD83D, 0xDE00}));
  } else {
    EXPECT_EQ(text, Units({0x1F600}));
  }
}

// Inputs that are not strict UTF-8 but are accepted all the same.
struct LenientCase {
  const char* name;
  std::string utf8;
  std::wstring wide;
  friend void PrintTo(const LenientCase& c, std::ostream* out) { *out << c.name; }
};

class Utf8ToWideLeniency : public testing::TestWithParam<LenientCase> {};

TEST_P(Utf8ToWideLeniency, DecodesTheValue) {
  EXPECT_EQ(Utf8ToWide(GetParam().utf8), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToWideLeniency,
    testing::Values(
        LenientCase{"OverlongZero", Bytes({0xC0, 0x80}), Units({0})},
        LenientCase{"OverlongTwoByteLetter", Bytes({0xC1, 0x81}), L"A"},
        LenientCase{"OverlongThreeByteZero", Bytes({0xE0, 0x80, 0x80}), Units({0})},
        LenientCase{"OverlongFourByteEuro", Bytes({0xF0, 0x82, 0x82, 0xAC}), L"\u20ac"},
        LenientCase{"FiveByteLetter", Bytes({0xF8, 0x80, 0x80, 0x81, 0x81}), L"A"},
        LenientCase{"SixByteZero", Bytes({0xFC, 0x80, 0x80, 0x80, 0x80, 0x80}), Units({0})},
        LenientCase{"EncodedHighSurrogate", Bytes({0xED, 0xA0, 0x80}), Units({0xD800})},
        LenientCase{"EncodedLowSurrogate", Bytes({0xED, 0xBF, 0xBF}), Units({0xDFFF})},
        LenientCase{"EncodedSurrogatePairStaysTwoUnits",
                    Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), Units({0xD83D, 0xDE00})}),
    [](const testing::TestParamInfo<LenientCase>& info) { return std::string(info.param.name); });

struct InvalidCase {
  const char* name;
  std::string utf8;
  friend void PrintTo(const InvalidCase& c, std::ostream* out) { *out << c.name; }
};

class Utf8ToWideRejects : public testing::TestWithParam<InvalidCase> {};

TEST_P(Utf8ToWideRejects, WithBadConversion) {
  try {
    const std::wstring text = Utf8ToWide(GetParam().utf8);
    ADD_FAILURE() << "converted to " << text.size() << " units instead of failing";
  } catch (const std::range_error& error) {
    EXPECT_STREQ(error.what(), "bad conversion");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToWideRejects,
    testing::Values(
        InvalidCase{"LeadByteWithoutContinuation", Bytes({0xC3, 0x28})},
        InvalidCase{"LoneContinuationByte", Bytes({0x80})},
        InvalidCase{"LargestContinuationByteAlone", Bytes({0xBF})},
        InvalidCase{"ContinuationByteAfterValidText", Bytes({0x61, 0x62, 0x80})},
        InvalidCase{"TruncatedThreeByte", Bytes({0xE2, 0x82})},
        InvalidCase{"TruncatedTwoByteAtTheEnd", Bytes({0x61, 0xC3})},
        InvalidCase{"TruncatedFourByte", Bytes({0xF0, 0x9F, 0x98})},
        InvalidCase{"BadSecondOfThree", Bytes({0xE2, 0x28, 0xA1})},
        InvalidCase{"BadThirdOfThree", Bytes({0xE2, 0x82, 0x28})},
        InvalidCase{"OneAboveTheLargestCodePoint", Bytes({0xF4, 0x90, 0x80, 0x80})},
        InvalidCase{"LargestFourByteValue", Bytes({0xF7, 0xBF, 0xBF, 0xBF})},
        InvalidCase{"FiveByteAboveTheLargestCodePoint", Bytes({0xF8, 0x88, 0x80, 0x80, 0x80})},
        InvalidCase{"SixByteWithHighLeadBits", Bytes({0xFF, 0x80, 0x80, 0x80, 0x80, 0x80})},
        InvalidCase{"TruncatedSixByte", Bytes({0xFC, 0x80, 0x80})}),
    [](const testing::TestParamInfo<InvalidCase>& info) { return std::string(info.param.name); });

// Units of every kind, lone and paired surrogates included, drawn so that each kind is common.
std::wstring RandomWideText(std::mt19937& random) {
  const std::uint32_t largestUnit = kWideIsUtf16 ? 0xFFFF : 0x10FFFF;
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> kind(0, 6);
  std::uniform_int_distribution<std::uint32_t> ascii(0, 0x7F), twoByte(0x80, 0x7FF),
      threeByte(0x800, 0xFFFF), surrogate(0xD800, 0xDFFF), astral(0x10000, 0x10FFFF),
      anyUnit(0, largestUnit);
  std::wstring text;
  for (int n = length(random); n > 0; --n) {
    switch (kind(random)) {
      case 0: text.push_back(static_cast<wchar_t>(ascii(random))); break;
      case 1: text.push_back(static_cast<wchar_t>(twoByte(random))); break;
      case 2: text.push_back(static_cast<wchar_t>(threeByte(random))); break;
      case 3: text.push_back(static_cast<wchar_t>(surrogate(random))); break;
      case 4: {
        const std::uint32_t value = astral(random);
        if constexpr (kWideIsUtf16) {
          text.push_back(static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10)));
          text.push_back(static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
        } else {
          text.push_back(static_cast<wchar_t>(value));
        }
        break;
      }
      case 5: text.push_back(L'\0'); break;
      default: text.push_back(static_cast<wchar_t>(anyUnit(random))); break;
    }
  }
  return text;
}

TEST(TextConversionRoundTrip, GivesEveryWideTextBack) {
  std::mt19937 random(20240611);
  for (int i = 0; i < 5000; ++i) {
    const std::wstring text = RandomWideText(random);
    const std::string utf8 = WideToUtf8(text);
    std::wstring back;
    ASSERT_NO_THROW(back = Utf8ToWide(utf8)) << "text " << i;
    ASSERT_EQ(back, text) << "text " << i;
  }
}

// Well-formed UTF-8 and its wide text, and bytes that are not well formed.
struct WellFormedCase {
  const char* name;
  std::string utf8;
  std::optional<std::wstring> wide;  // nothing: not well formed
  friend void PrintTo(const WellFormedCase& c, std::ostream* out) { *out << c.name; }
};

class WellFormedUtf8 : public testing::TestWithParam<WellFormedCase> {};

TEST_P(WellFormedUtf8, DecodesExactlyTheWellFormedBytes) {
  EXPECT_EQ(WellFormedUtf8ToWide(GetParam().utf8), GetParam().wide);
  EXPECT_EQ(IsWellFormedUtf8(GetParam().utf8), GetParam().wide.has_value());
}

std::wstring Astral(std::uint32_t value) {
  if constexpr (kWideIsUtf16) {
    return Units({0xD800 + ((value - 0x10000) >> 10), 0xDC00 + ((value - 0x10000) & 0x3FF)});
  } else {
    return Units({value});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WellFormedUtf8,
    testing::Values(
        WellFormedCase{"Empty", "", L""},
        WellFormedCase{"Ascii", "abc", L"abc"},
        WellFormedCase{"ZeroInside", std::string("a\0b", 3), Units({0x61, 0, 0x62})},
        WellFormedCase{"SmallestTwoByte", Bytes({0xC2, 0x80}), Units({0x80})},
        WellFormedCase{"LargestTwoByte", Bytes({0xDF, 0xBF}), Units({0x7FF})},
        WellFormedCase{"SmallestThreeByte", Bytes({0xE0, 0xA0, 0x80}), Units({0x800})},
        WellFormedCase{"JustBelowTheSurrogates", Bytes({0xED, 0x9F, 0xBF}), Units({0xD7FF})},
        WellFormedCase{"JustAboveTheSurrogates", Bytes({0xEE, 0x80, 0x80}), Units({0xE000})},
        WellFormedCase{"LargestThreeByte", Bytes({0xEF, 0xBF, 0xBF}), Units({0xFFFF})},
        WellFormedCase{"SmallestFourByte", Bytes({0xF0, 0x90, 0x80, 0x80}), Astral(0x10000)},
        WellFormedCase{"FourByteAfterText", Bytes({0x61, 0xF0, 0x9F, 0x98, 0x80}),
                       L"a" + Astral(0x1F600)},
        WellFormedCase{"LargestCodePoint", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), Astral(0x10FFFF)},
        WellFormedCase{"LoneContinuationByte", Bytes({0x61, 0x80}), std::nullopt},
        WellFormedCase{"OverlongZero", Bytes({0xC0, 0x80}), std::nullopt},
        WellFormedCase{"OverlongTwoByte", Bytes({0xC1, 0xBF}), std::nullopt},
        WellFormedCase{"OverlongThreeByte", Bytes({0xE0, 0x9F, 0xBF}), std::nullopt},
        WellFormedCase{"OverlongFourByte", Bytes({0xF0, 0x8F, 0xBF, 0xBF}), std::nullopt},
        WellFormedCase{"EncodedHighSurrogate", Bytes({0xED, 0xA0, 0x80}), std::nullopt},
        WellFormedCase{"EncodedLowSurrogate", Bytes({0xED, 0xBF, 0xBF}), std::nullopt},
        WellFormedCase{"OneAboveTheLargestCodePoint", Bytes({0xF4, 0x90, 0x80, 0x80}),
                       std::nullopt},
        WellFormedCase{"LeadByteAboveF4", Bytes({0xF5, 0x80, 0x80, 0x80}), std::nullopt},
        WellFormedCase{"FiveByteForm", Bytes({0xF8, 0x80, 0x80, 0x81, 0x81}), std::nullopt},
        WellFormedCase{"ByteFF", Bytes({0xFF}), std::nullopt},
        WellFormedCase{"CutTwoByte", Bytes({0x61, 0xC3}), std::nullopt},
        WellFormedCase{"CutFourByte", Bytes({0xF0, 0x9F, 0x98}), std::nullopt},
        WellFormedCase{"BadSecondByte", Bytes({0xC3, 0x28}), std::nullopt},
        WellFormedCase{"BadThirdByte", Bytes({0xE2, 0x82, 0x28}), std::nullopt},
        WellFormedCase{"BadFourthByte", Bytes({0xF0, 0x9F, 0x98, 0x28}), std::nullopt},
        WellFormedCase{"SixteenAscii", "0123456789abcdef", L"0123456789abcdef"},
        WellFormedCase{"TwoByteAfterEightAscii", "01234567\xc3\xa4", L"01234567\u00e4"},
        WellFormedCase{"BadByteAfterEightAscii", "01234567\xff", std::nullopt},
        WellFormedCase{"BadByteAmongEightAscii", "0123\x80" "567", std::nullopt},
        WellFormedCase{"CutSequenceAfterNineAscii", "012345678\xe2\x82", std::nullopt}),
    [](const testing::TestParamInfo<WellFormedCase>& info) { return std::string(info.param.name); });

// What the program took as text before it had WellFormedUtf8ToWide: bytes that Utf8ToWide takes
// and WideToUtf8 gives back unchanged, and that encode no surrogate.
std::optional<std::wstring> RoundTripWithoutSurrogates(const std::string& bytes) {
  try {
    std::wstring text = Utf8ToWide(bytes);
    if (WideToUtf8(text) != bytes) return std::nullopt;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      const unsigned char lead = bytes[i], next = bytes[i + 1];
      if (lead == 0xED && next >= 0xA0 && next <= 0xBF) return std::nullopt;
    }
    return text;
  } catch (const std::range_error&) {
    return std::nullopt;
  }
}

// Bytes near UTF-8: the UTF-8 form of random text, with now and then a byte changed, dropped or
// put in, so that both well-formed and broken sequences are common.
std::string RandomNearUtf8(std::mt19937& random) {
  std::string bytes = WideToUtf8(RandomWideText(random));
  std::uniform_int_distribution<int> edits(0, 2), kind(0, 2), byte(0, 255);
  for (int n = edits(random); n > 0; --n) {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, bytes.size())(random);
    const char value = static_cast<char>(byte(random));
    switch (kind(random)) {
      case 0: bytes.insert(at, 1, value); break;
      case 1: if (at < bytes.size()) bytes.erase(at, 1); break;
      default: if (at < bytes.size()) bytes[at] = value; break;
    }
  }
  return bytes;
}

TEST(WellFormedUtf8, TakesWhatTheRoundTripWithoutSurrogatesTakes) {
  std::mt19937 random(20261222);
  int wellFormed = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string bytes = RandomNearUtf8(random);
    const std::optional<std::wstring> expected = RoundTripWithoutSurrogates(bytes);
    ASSERT_EQ(WellFormedUtf8ToWide(bytes), expected) << "bytes " << i;
    ASSERT_EQ(IsWellFormedUtf8(bytes), expected.has_value()) << "bytes " << i;
    wellFormed += expected.has_value();
  }
  // Both outcomes are common, so that the comparison covers both.
  EXPECT_GT(wellFormed, 2000);
  EXPECT_LT(wellFormed, 18000);
}

// Text that Windows can hand over but that has no UTF-8 form: a surrogate unit out of its pair.
TEST(IsWellFormedWide, RefusesEverySurrogateOutOfItsPair) {
  const bool utf16 = sizeof(wchar_t) == 2;
  const std::wstring high(1, static_cast<wchar_t>(0xD83D));
  const std::wstring low(1, static_cast<wchar_t>(0xDE00));
  const struct {
    std::wstring text;
    bool wellFormed;
  } cases[] = {
      {L"", true},
      {L"plain \u00e9\u20ac\uffff", true},
      {high + low, utf16},  // a pair in UTF-16; two surrogate values where units are code points
      {L"x" + high, false},
      {high + L"x", false},
      {low, false},
      {low + high, false},
      {high + high + low, false},
      {L"\U0001F600", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsWellFormedWide(c.text), c.wellFormed) << testing::PrintToString(c.text);
  }
}

TEST(WideArguments, NamesTheFirstArgumentAfterTheProgramPathThatIsNoText) {
  const std::wstring lone(1, static_cast<wchar_t>(0xD800));
  const std::wstring good = L"-event";
  const std::wstring bad = L"a" + lone + L"b";
  const struct {
    std::vector<const wchar_t*> values;
    int firstInvalid;
  } cases[] = {
      {{L"quennick", good.c_str(), L"x\U0001F600"}, -1},
      {{lone.c_str(), good.c_str()}, -1},  // the program path is never looked at
      {{L"quennick", good.c_str(), bad.c_str(), lone.c_str()}, 2},
      {{L"quennick", lone.c_str()}, 1},
  };
  for (const auto& c : cases) {
    const Platform::WideArguments arguments(static_cast<int>(c.values.size()), c.values.data());
    EXPECT_EQ(arguments.FirstInvalid(), c.firstInvalid) << c.values.size();
  }
}

TEST(DecimalText, WritesEveryDigitOfACount) {
  const struct {
    unsigned long long value;
    const wchar_t* text;
  } cases[] = {{0, L"0"},
               {7, L"7"},
               {10, L"10"},
               {42, L"42"},
               {86400, L"86400"},
               {16777216, L"16777216"},
               {18446744073709551615ULL, L"18446744073709551615"}};
  for (const auto& c : cases) EXPECT_EQ(DecimalText(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace Tamsel
