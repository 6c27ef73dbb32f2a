#include "util/time_text.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "util/text_conversion.h"

namespace Tamsel {
namespace {

// Leap days, the century that is no leap year, the epochs, and a fraction of a second dropped.
TEST(UtcTimeText, PrintsTheCalendarDateAndTimeToTheSecond) {
  const struct {
    std::uint64_t fileTime;
    const char* text;
  } cases[] = {
      {0, "1601-01-01 00:00:00 UTC"},
      {315359990000000ull, "1601-12-31 23:59:59 UTC"},
      {116444736000000000ull, "1970-01-01 00:00:00 UTC"},
      {125963423999999999ull, "2000-02-29 23:59:59 UTC"},
      {133536836960000000ull, "2024-02-29 12:34:56 UTC"},
      {134433224450000000ull, "2027-01-02 00:14:05 UTC"},
      {157520160010000000ull, "2100-03-01 00:00:01 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToUtf8(UtcTimeText(c.fileTime)), c.text) << c.fileTime;
  }
}

}  // namespace
}  // namespace Tamsel
