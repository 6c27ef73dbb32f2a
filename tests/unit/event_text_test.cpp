#include "util/event_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "util/text_conversion.h"

namespace Tamsel {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::optional<std::wstring> text;  // nothing: not Unicode
  friend void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }
};

class UnicodeFileText : public testing::TestWithParam<DecodeCase> {};

// The text the bytes turn into, read back from its UTF-8; nothing when they stay as they were.
std::optional<std::wstring> TextOf(const std::string& bytes) {
  std::string converted = bytes;
  if (!UnicodeFileTextToUtf8(converted)) {
    EXPECT_EQ(converted, bytes) << "bytes that are not Unicode are left as they are";
    return std::nullopt;
  }
  return Utf8ToWide(converted);
}

TEST_P(UnicodeFileText, DecodesTheFormThatTheBytesNameOrHave) {
  EXPECT_EQ(TextOf(GetParam().bytes), GetParam().text);
}

TEST(UnicodeFileText, KeepsUtf8InTheBufferItCameIn) {
  std::string bytes(100000, 'x');
  bytes.reserve(bytes.size() + 1);
  const char* const buffer = bytes.data();
  ASSERT_TRUE(UnicodeFileTextToUtf8(bytes));
  EXPECT_EQ(bytes.data(), buffer);
  EXPECT_EQ(bytes, std::string(100000, 'x'));
}

// A literal with zero bytes in it, which a plain string literal would end at.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

const std::nullopt_t kNotUnicode = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Utf8, UnicodeFileText,
    testing::Values(
        DecodeCase{"Empty", "", L""},
        DecodeCase{"Ascii", "usercount=4\r\nprocesscount=35\n", L"usercount=4\r\nprocesscount=35\n"},
        DecodeCase{"ZeroByteIsACharacter", Bytes("a\0b"), std::wstring(L"a\0b", 3)},
        DecodeCase{"TwoThreeAndFourBytes", "\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80",
                   L"\u00e4 \u20ac \U0001F600"},
        DecodeCase{"EdgesOfEachLength",
                   "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80"
                   "\xf4\x8f\xbf\xbf",
                   L"\u0080\u07ff\u0800\ud7ff\ue000\uffff\U00010000\U0010FFFF"},
        DecodeCase{"MarkIsDropped", "\xef\xbb\xbfhello", L"hello"},
        DecodeCase{"OnlyTheMark", "\xef\xbb\xbf", L""},
        DecodeCase{"OnlyTheFirstMarkIsDropped", "\xef\xbb\xbf\xef\xbb\xbf", L"\ufeff"},
        DecodeCase{"MarkFollowedByInvalidBytes", "\xef\xbb\xbf\xff", kNotUnicode},
        DecodeCase{"CutMark", "\xef\xbb", kNotUnicode},
        DecodeCase{"OverlongZero", "a\xc0\x80", kNotUnicode},
        DecodeCase{"OverlongTwoBytes", "\xc1\xbf", kNotUnicode},
        DecodeCase{"OverlongThreeBytes", "\xe0\x9f\xbf", kNotUnicode},
        DecodeCase{"OverlongFourBytes", "\xf0\x8f\xbf\xbf", kNotUnicode},
        DecodeCase{"FirstSurrogateHalf", "\xed\xa0\x80", kNotUnicode},
        DecodeCase{"LastSurrogateHalf", "\xed\xbf\xbf", kNotUnicode},
        DecodeCase{"SurrogatePairAsCesu8", "\xed\xa0\xbd\xed\xb8\x80", kNotUnicode},
        DecodeCase{"AboveTheLargestCodePoint", "\xf4\x90\x80\x80", kNotUnicode},
        DecodeCase{"LeadByteOfNoSequence", "\xf5\x80\x80\x80", kNotUnicode},
        DecodeCase{"FiveByteForm", "\xf8\x88\x80\x80\x80", kNotUnicode},
        DecodeCase{"ByteFF", "ab\xff", kNotUnicode},
        DecodeCase{"LoneContinuationByte", "\x80", kNotUnicode},
        DecodeCase{"CutTwoByteSequence", "ab\xc3", kNotUnicode},
        DecodeCase{"CutFourByteSequence", "\xf0\x9f\x98", kNotUnicode},
        DecodeCase{"ContinuationMissing", "\xe2\x28\xa1", kNotUnicode},
        DecodeCase{"Windows1252Text", "caf\xe9 \x80", kNotUnicode}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Utf16, UnicodeFileText,
    testing::Values(
        DecodeCase{"LittleEndian", Bytes("\xff\xfeh\0\xe4\0\xac\x20"), L"h\u00e4\u20ac"},
        DecodeCase{"BigEndian", Bytes("\xfe\xff\0h\0\xe4\x20\xac"), L"h\u00e4\u20ac"},
        DecodeCase{"LittleEndianPair", Bytes("\xff\xfe" "a\0\x3d\xd8\x00\xde" "b\0"),
                   L"a\U0001F600b"},
        DecodeCase{"BigEndianPair", Bytes("\xfe\xff\0a\xd8\x3d\xde\x00\0b"), L"a\U0001F600b"},
        DecodeCase{"LargestPair", Bytes("\xff\xfe\xff\xdb\xff\xdf"), L"\U0010FFFF"},
        DecodeCase{"LineEndsAndZeroKept", Bytes("\xff\xfe" "a\0\r\0\n\0\0\0"),
                   std::wstring(L"a\r\n\0", 4)},
        DecodeCase{"OnlyTheMark", "\xff\xfe", L""},
        DecodeCase{"OnlyTheBigEndianMark", "\xfe\xff", L""},
        DecodeCase{"OddNumberOfBytes", Bytes("\xff\xfeh\0i"), kNotUnicode},
        DecodeCase{"HighHalfAtTheEnd", Bytes("\xff\xfeh\0\x3d\xd8"), kNotUnicode},
        DecodeCase{"HighHalfBeforeACharacter", Bytes("\xff\xfe\x3d\xd8h\0"), kNotUnicode},
        DecodeCase{"TwoHighHalves", Bytes("\xff\xfe\x3d\xd8\x3d\xd8"), kNotUnicode},
        DecodeCase{"LowHalfAlone", Bytes("\xff\xfe\x00\xde" "a\0"), kNotUnicode},
        DecodeCase{"PairTheWrongWayRound", Bytes("\xff\xfe\x00\xde\x3d\xd8"), kNotUnicode},
        DecodeCase{"BigEndianLowHalfAlone", Bytes("\xfe\xff\xdc\x00"), kNotUnicode}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// What PowerShell's -Encoding UTF32 writes, and its big-endian form.
INSTANTIATE_TEST_SUITE_P(
    Utf32, UnicodeFileText,
    testing::Values(
        DecodeCase{"LittleEndian", Bytes("\xff\xfe\0\0h\0\0\0\xe4\0\0\0\xac\x20\0\0"),
                   L"h\u00e4\u20ac"},
        DecodeCase{"BigEndian", Bytes("\0\0\xfe\xff\0\0\0h\0\0\0\xe4\0\0\x20\xac"),
                   L"h\u00e4\u20ac"},
        DecodeCase{"AboveFFFF", Bytes("\xff\xfe\0\0\x00\xf6\x01\0\xff\xff\x10\0"),
                   L"\U0001F600\U0010FFFF"},
        DecodeCase{"LineEndsAndZeroKept", Bytes("\xff\xfe\0\0\r\0\0\0\n\0\0\0\0\0\0\0"),
                   std::wstring(L"\r\n\0", 3)},
        DecodeCase{"OnlyTheMark", Bytes("\xff\xfe\0\0"), L""},
        DecodeCase{"OnlyTheBigEndianMark", Bytes("\0\0\xfe\xff"), L""},
        DecodeCase{"CutCharacter", Bytes("\xff\xfe\0\0h\0\0"), kNotUnicode},
        DecodeCase{"SurrogateValue", Bytes("\xff\xfe\0\0\x3d\xd8\0\0"), kNotUnicode},
        DecodeCase{"AboveTheLargestCodePoint", Bytes("\xff\xfe\0\0\0\0\x11\0"), kNotUnicode},
        DecodeCase{"BigEndianAboveTheLargest", Bytes("\0\0\xfe\xff\x01\0\0\0"), kNotUnicode}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(ByteOrderMarkForm, NamesTheFormOfEachMark) {
  const struct {
    std::string bytes;
    const wchar_t* form;
  } cases[] = {
      {"\xef\xbb\xbf", L"UTF-8"},         {Bytes("\xff\xfe\0\0"), L"UTF-32LE"},
      {Bytes("\0\0\xfe\xff"), L"UTF-32BE"}, {"\xff\xfe", L"UTF-16LE"},
      {Bytes("\xff\xfe\0"), L"UTF-16LE"},  {"\xfe\xff", L"UTF-16BE"},
      {Bytes("\0\0\xfe"), nullptr},        {"abc", nullptr},
  };
  for (const auto& c : cases) {
    const wchar_t* form = ByteOrderMarkForm(c.bytes);
    EXPECT_EQ(form ? std::wstring(form) : L"(none)", c.form ? std::wstring(c.form) : L"(none)")
        << testing::PrintToString(c.bytes);
  }
}

// The first line feed in the form of the byte order mark: in UTF-16 and UTF-32 only a whole unit
// of it, at a unit's place, so that a unit whose one byte is 0A (U+0A41, U+410A) is no line end.
TEST(FirstLineEnd, FindsTheFirstLineFeedInTheFormOfTheMark) {
  const struct {
    std::string bytes;
    std::size_t end;
  } cases[] = {
      {"token\r\nrest", 6},
      {"\xef\xbb\xbftoken\n", 8},
      {"token", std::string::npos},
      {Bytes("\xff\xfet\0\n\0"), 4},
      {Bytes("\xff\xfe\x0a\x41\n\0"), 4},
      {Bytes("\xff\xfe\0\n\n\0"), 4},
      {Bytes("\xff\xfet\0\n"), std::string::npos},
      {Bytes("\xfe\xff\0t\0\n"), 4},
      {Bytes("\xfe\xff\x41\x0a\0\n"), 4},
      {Bytes("\xff\xfe\0\0t\0\0\0\n\0\0\0"), 8},
      {Bytes("\xff\xfe\0\0\n\0\0\x41\n\0\0\0"), 8},
      {Bytes("\0\0\xfe\xff\0\0\0t\0\0\0\n"), 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstLineEnd(c.bytes), c.end) << testing::PrintToString(c.bytes);
  }
}

TEST(DropFinalLineEnd, DropsOneLineFeedOrCrLfAtTheVeryEnd) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"a", "a"},
      {"a\n", "a"},
      {"a\r\n", "a"},
      {"\n", ""},
      {"\r\n", ""},
      {"a\n\n", "a\n"},          // a last empty line is kept
      {"a\r\n\r\n", "a\r\n"},
      {"a\r\r\n", "a\r"},
      {"a\r", "a\r"},            // a lone CR is no line end here
      {"a\n\r", "a\n\r"},
      {"a\nb", "a\nb"},
      {"\xc3\xa4\n", "\xc3\xa4"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    DropFinalLineEnd(text);
    EXPECT_EQ(text, c.expected) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace Tamsel
