#include "util/quantity_text.h"

#include <gtest/gtest.h>

#include <string>

#include "util/text_conversion.h"

namespace Tamsel {
namespace {

TEST(CountText, TakesTheWordsForOneOnlyForOne) {
  const struct {
    unsigned long long count;
    const char* text;
  } cases[] = {{1, "1 more time"}, {0, "0 more times"}, {2, "2 more times"},
               {11, "11 more times"}, {21, "21 more times"}, {4294967296ULL, "4294967296 more times"}};
  for (const auto& c : cases) {
    EXPECT_EQ(WideToUtf8(CountText(c.count, L"more time", L"more times")), c.text) << c.count;
  }
}

TEST(DurationText, PrintsSecondsWithTheirPluralAndAShortenedLimitAsItIs) {
  const struct {
    long long ms;
    const char* text;
  } cases[] = {
      {1000, "1 second"},      {10000, "10 seconds"},   {300000, "300 seconds"},
      {0, "0 seconds"},        {400, "0.4 seconds"},    {1500, "1.5 seconds"},
      {20, "0.02 seconds"},    {1, "0.001 seconds"},    {86400000, "86400 seconds"},
      {-5, "0 seconds"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToUtf8(DurationText(std::chrono::milliseconds(c.ms))), c.text) << c.ms;
  }
}

TEST(SizeText, PrintsWholeMebibytesAndKibibytesByTheirUnit) {
  const struct {
    std::size_t bytes;
    const char* text;
  } cases[] = {
      {16 * 1024 * 1024, "16 MiB"}, {1024 * 1024, "1 MiB"}, {4096, "4 KiB"},
      {1536 * 1024, "1536 KiB"},    {1, "1 byte"},          {100, "100 bytes"},
      {0, "0 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(WideToUtf8(SizeText(c.bytes)), c.text) << c.bytes;
}

}  // namespace
}  // namespace Tamsel
