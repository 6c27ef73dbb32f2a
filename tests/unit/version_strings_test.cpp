#include "app/version_strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/version_info.h"
#include "version_block.h"

namespace Tamsel {
namespace {

using VersionBlock::Fields;
using Strings = std::vector<std::pair<std::u16string, std::u16string>>;
using Translation = std::optional<std::vector<std::uint8_t>>;

// The string table key of the user's default language with code page 04B0, as in "040904B0".
std::u16string UserLanguageTableKey() {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", unsigned{Platform::UserDefaultLanguageId()});
  return std::u16string(digits, digits + 4) + u"04B0";
}

// Where a case's string table lies: under the key it names, or under the user's language.
enum class TableKey { Named, UserLanguage };

struct BlockCase {
  const char* name;
  Strings strings;
  Translation translation;
  TableKey tableKey;
  std::u16string namedKey;  // for TableKey::Named
  std::wstring valueName;
  std::wstring queried;  // what QueryVersionString gives
  std::wstring read;     // what ReadVersionString gives, ", " made "."
  friend void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.name; }
};

const Translation kProductTranslation = std::vector<std::uint8_t>{0x09, 0x00, 0xb0, 0x04};
const Strings kVersions = {{u"FileVersion", u"1.0.0.0"}, {u"ProductVersion", u"1.0.0.0"}};

std::vector<std::uint8_t> BuildBlock(const BlockCase& c) {
  Fields fields;
  fields.strings = c.strings;
  fields.translation = c.translation;
  fields.stringTableKey = c.tableKey == TableKey::Named ? c.namedKey : UserLanguageTableKey();
  return VersionBlock::Build(fields);
}

class VersionBlockLookup : public testing::TestWithParam<BlockCase> {};

TEST_P(VersionBlockLookup, QueryVersionStringGivesTheValue) {
  const std::vector<std::uint8_t> block = BuildBlock(GetParam());
  EXPECT_EQ(QueryVersionString(block.data(), GetParam().valueName), GetParam().queried);
}

TEST_P(VersionBlockLookup, ReadVersionStringReplacesCommaSpaceByFullStop) {
  const std::vector<std::uint8_t> block = BuildBlock(GetParam());
  EXPECT_EQ(ReadVersionString(block.data(), GetParam().valueName), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionBlockLookup,
    testing::Values(
        BlockCase{"FileVersion", kVersions, kProductTranslation, TableKey::Named, u"000904b0",
                  L"FileVersion", L"1.0.0.0", L"1.0.0.0"},
        BlockCase{"ProductVersion", kVersions, kProductTranslation, TableKey::Named, u"000904b0",
                  L"ProductVersion", L"1.0.0.0", L"1.0.0.0"},
        BlockCase{"MissingNameIsEmpty", kVersions, kProductTranslation, TableKey::Named,
                  u"000904b0", L"Comments", L"", L""},
        BlockCase{"EmptyValue", {{u"Comments", u""}}, kProductTranslation, TableKey::Named,
                  u"000904b0", L"Comments", L"", L""},
        BlockCase{"VersionWrittenWithCommas", {{u"FileVersion", u"1, 0, 0, 0"}},
                  kProductTranslation, TableKey::Named, u"000904b0", L"FileVersion",
                  L"1, 0, 0, 0", L"1.0.0.0"},
        BlockCase{"CommasInAnyValue", {{u"FileDescription", u"a, b, c"}}, kProductTranslation,
                  TableKey::Named, u"000904b0", L"FileDescription", L"a, b, c", L"a.b.c"},
        BlockCase{"OnlyCommaFollowedBySpace", {{u"Comments", u"a,b, c,  d ,e,, ,"}},
                  kProductTranslation, TableKey::Named, u"000904b0", L"Comments",
                  L"a,b, c,  d ,e,, ,", L"a,b.c. d ,e,.,"},
        BlockCase{"NonAsciiValue", {{u"CompanyName", u"Orrind\u00e4l \u20ac"}},
                  kProductTranslation, TableKey::Named, u"000904b0", L"CompanyName",
                  L"Orrind\u00e4l \u20ac", L"Orrind\u00e4l \u20ac"},
        BlockCase{"ValueAboveTheBasicPlane", {{u"Comments", u"x\U0001F600y"}},
                  kProductTranslation, TableKey::Named, u"000904b0", L"Comments",
                  L"x\U0001F600y", L"x\U0001F600y"},
        BlockCase{"LanguageAndCodePageOfTheTranslation", kVersions,
                  std::vector<std::uint8_t>{0x0a, 0x0c, 0xe4, 0x04}, TableKey::Named,
                  u"0c0a04e4", L"FileVersion", L"1.0.0.0", L"1.0.0.0"},
        BlockCase{"TranslationsCodePageIsNotReplaced", kVersions,
                  std::vector<std::uint8_t>{0x09, 0x00, 0xe4, 0x04}, TableKey::Named,
                  u"000904b0", L"FileVersion", L"", L""},
        BlockCase{"FirstTranslationPairIsUsed", kVersions,
                  std::vector<std::uint8_t>{0x07, 0x04, 0xb0, 0x04, 0x09, 0x00, 0xb0, 0x04},
                  TableKey::Named, u"040704b0", L"FileVersion", L"1.0.0.0", L"1.0.0.0"},
        BlockCase{"SecondTranslationPairIsNotTried", kVersions,
                  std::vector<std::uint8_t>{0x07, 0x04, 0xb0, 0x04, 0x09, 0x00, 0xb0, 0x04},
                  TableKey::Named, u"000904b0", L"FileVersion", L"", L""},
        BlockCase{"WithoutTranslationTheUserLanguageIsUsed", kVersions, std::nullopt,
                  TableKey::UserLanguage, u"", L"FileVersion", L"1.0.0.0", L"1.0.0.0"},
        BlockCase{"ShortTranslationCountsAsNone", kVersions, std::vector<std::uint8_t>{0x09, 0x00},
                  TableKey::UserLanguage, u"", L"FileVersion", L"1.0.0.0", L"1.0.0.0"},
        BlockCase{"EmptyTranslationCountsAsNone", kVersions, std::vector<std::uint8_t>{},
                  TableKey::UserLanguage, u"", L"ProductVersion", L"1.0.0.0", L"1.0.0.0"},
        // Three bytes and the block's zero padding would read as the pair 0x0009, 0x00b0.
        BlockCase{"ShortTranslationIsNotReadAsAPair", kVersions,
                  std::vector<std::uint8_t>{0x09, 0x00, 0xb0}, TableKey::Named, u"000900b0",
                  L"FileVersion", L"", L""},
        BlockCase{"FallbackCommasAreReplacedToo", {{u"FileVersion", u"2, 5, 0, 17"}},
                  std::nullopt, TableKey::UserLanguage, u"", L"FileVersion", L"2, 5, 0, 17",
                  L"2.5.0.17"}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// Without a translation, no other table than the user language's is tried. (A user language of
// 0x0009 would make the product's key the fallback's key: then this case says nothing.)
TEST(QueryVersionString, WithoutTranslationTriesNoOtherLanguage) {
  if (Platform::UserDefaultLanguageId() == 0x0009) GTEST_SKIP() << "user language is 0x0009";
  Fields fields;
  fields.strings = kVersions;
  fields.translation = std::nullopt;
  const std::vector<std::uint8_t> block = VersionBlock::Build(fields);
  EXPECT_EQ(QueryVersionString(block.data(), L"FileVersion"), L"");
}

TEST(QueryVersionString, FindsTheFileVersionInTheProductsBlock) {
  const std::vector<std::uint8_t> block = VersionBlock::Build(VersionBlock::ProductFields());
  EXPECT_EQ(QueryVersionString(block.data(), L"FileVersion"), L"1.0.0.0");
  EXPECT_EQ(QueryVersionString(block.data(), L"ProductVersion"), L"1.0.0.0");
}

TEST(GetVersionResourceString, ReadsTheExecutablesOwnVersion) {
  EXPECT_EQ(GetVersionResourceString(L"FileVersion"), L"1.0.0.0");
  EXPECT_EQ(GetVersionResourceString(L"ProductVersion"), L"1.0.0.0");
  EXPECT_EQ(GetVersionResourceString(L"NoSuchValue"), L"");
}

// The executable's own block, found and locked as GetVersionResourceString does it.
class OwnVersionResource : public testing::Test {
 protected:
  void SetUp() override {
    Platform::ResourceInfo* info = Platform::FindOwnVersionResource();
    ASSERT_NE(info, nullptr);
    data = Platform::LoadResourceData(info);
    ASSERT_NE(data, nullptr);
    block = Platform::LockResourceData(data);
    ASSERT_NE(block, nullptr);
  }
  void TearDown() override {
    if (data) Platform::FreeResourceData(data);
  }

  Platform::ResourceData* data = nullptr;
  const void* block = nullptr;
};

TEST_F(OwnVersionResource, HoldsTheOneTranslationOfItsStringTable) {
  const void* value = nullptr;
  unsigned length = 0;
  ASSERT_TRUE(Platform::QueryVersionValue(block, L"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  std::uint16_t pair[2];
  std::memcpy(pair, value, sizeof pair);
  EXPECT_EQ(pair[0], 0x0009);
  EXPECT_EQ(pair[1], 0x04b0);
  EXPECT_EQ(QueryVersionString(block, L"FileVersion"), L"1.0.0.0");
}

TEST_F(OwnVersionResource, HasFileAndProductVersionOneInItsFixedPart) {
  const void* value = nullptr;
  unsigned length = 0;
  ASSERT_TRUE(Platform::QueryVersionValue(block, L"\\", &value, &length));
  ASSERT_EQ(length, 52u);
  std::uint32_t fixed[13];
  std::memcpy(fixed, value, sizeof fixed);
  EXPECT_EQ(fixed[0], 0xFEEF04BDu) << "signature";
  EXPECT_EQ(fixed[2], 0x00010000u) << "file version, high";
  EXPECT_EQ(fixed[3], 0u) << "file version, low";
  EXPECT_EQ(fixed[4], 0x00010000u) << "product version, high";
  EXPECT_EQ(fixed[5], 0u) << "product version, low";
}

}  // namespace
}  // namespace Tamsel
