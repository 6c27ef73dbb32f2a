#include "platform/locale_text-posix.h"

#include <gtest/gtest.h>

#include <ostream>

namespace Tamsel::Platform {
namespace {

struct NameCase {
  const char* lcAll;  // null: not set
  const char* lcCtype;
  const char* lang;
  bool utf8;
  friend void PrintTo(const NameCase& c, std::ostream* out) {
    const auto show = [](const char* value) { return value ? value : "(unset)"; };
    *out << "LC_ALL=" << show(c.lcAll) << " LC_CTYPE=" << show(c.lcCtype)
         << " LANG=" << show(c.lang);
  }
};

// Only LANG set.
NameCase Lang(const char* lang, bool utf8) { return NameCase{nullptr, nullptr, lang, utf8}; }

class LocaleName : public testing::TestWithParam<NameCase> {};

// True only where loading the locale could give nothing but UTF-8 or the C locale; every other
// name must be loaded to tell.
TEST_P(LocaleName, SaysUtf8OnlyWhereTheNameDecidesIt) {
  const NameCase& c = GetParam();
  EXPECT_EQ(LocaleNameIsUtf8(c.lcAll, c.lcCtype, c.lang), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LocaleName,
    testing::Values(
        // No name, or an empty one, is the C locale.
        NameCase{nullptr, nullptr, nullptr, true}, NameCase{"", "", "", true},
        Lang("C", true), Lang("POSIX", true),
        // The codeset in every spelling that the library's normal form makes "utf8".
        Lang("C.UTF-8", true), Lang("C.utf8", true), Lang("de_DE.UTF-8", true),
        Lang("fr_FR.utf8", true), Lang("en_US.Utf_8", true), Lang("sr_RS.UTF-8@latin", true),
        Lang("POSIX.UTF-8", true),
        // Another codeset, or none: only the locale's data says which.
        Lang("de_DE.ISO-8859-1", false), Lang("de_DE", false), Lang("de", false),
        Lang("de_DE@euro", false), Lang("ja_JP.eucJP", false), Lang("de_DE.UTF-16", false),
        Lang("de_DE.utf88", false), Lang("de_DE.", false), Lang("C ", false), Lang("c", false),
        // After the "@" a "." is part of the modifier: this is de_DE with its own codeset.
        Lang("de_DE@euro.UTF-8", false),
        // Without a language the library takes the name as it stands, with no codeset.
        Lang(".UTF-8", false), Lang("_DE.UTF-8", false), Lang("UTF-8", false),
        // LC_ALL before LC_CTYPE before LANG; an empty variable counts as unset.
        NameCase{"de_DE.ISO-8859-1", "C.UTF-8", "C.UTF-8", false},
        NameCase{"C.UTF-8", "de_DE", "de_DE", true}, NameCase{"C", "de_DE", "de_DE", true},
        NameCase{nullptr, "de_DE", "C.UTF-8", false}, NameCase{nullptr, "C.UTF-8", "de_DE", true},
        NameCase{"", "de_DE", "C.UTF-8", false}, NameCase{"", "", "de_DE", false},
        NameCase{nullptr, "", "C.UTF-8", true}));

}  // namespace
}  // namespace Tamsel::Platform
