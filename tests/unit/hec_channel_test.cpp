#include "network/hec_channel.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace Tamsel::Network {
namespace {

TEST(HecChannel, SetsTheVersionAndVariantBitsOverTheBytes) {
  std::array<unsigned char, 16> ones{};
  ones.fill(0xFF);
  EXPECT_EQ(FormatRandomUuid(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(FormatRandomUuid({}), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(FormatRandomUuid({0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x23, 0x45,
                              0x67, 0x89, 0xab, 0xcd, 0xef}),
            "12345678-9abc-4ef0-8123-456789abcdef");
}

// Drawn from the system's source: a hundred channels, all different, all of version 4 with the
// RFC's variant.
TEST(HecChannel, IsNewAndRandomOnEveryDraw) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::optional<std::string> channel = NewHecChannel();
    ASSERT_TRUE(channel);
    ASSERT_EQ(channel->size(), 36u);
    EXPECT_EQ((*channel)[14], '4');
    EXPECT_NE(std::string("89ab").find((*channel)[19]), std::string::npos) << *channel;
    seen.insert(*channel);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace Tamsel::Network
