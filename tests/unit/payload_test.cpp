#include "network/payload.h"

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "network/hec_request.h"

namespace Tamsel::Network {
namespace {

// The sink's first error ends the write: nothing more goes to it, however much of the payload
// is still to come, made or whole, and the write returns that error.
TEST(PayloadWrite, EndsAtTheSinksFirstError) {
  const HecEventBody made(std::string(10000, '\x01'), "", "", "", "");
  const WholePayload whole(std::string(3 * kPieceSize, 'e'));
  const HecRequest headBeforeWhole({"h", "80", false, "t", "c"}, "/", whole, "UA");
  struct {
    const Payload& payload;
    std::size_t failingPiece;
  } const cases[] = {{made, 2}, {headBeforeWhole, 1}};
  for (const auto& c : cases) {
    std::size_t handed = 0;
    const asio::error_code error = WritePayload(
        c.payload,
        [&](std::string_view) {
          return ++handed == c.failingPiece ? asio::error::connection_reset : asio::error_code();
        },
        1000);
    EXPECT_EQ(error, asio::error::connection_reset);
    EXPECT_EQ(handed, c.failingPiece);
  }
}

// A whole payload larger than a piece reaches the sink in one piece, with nothing gathered
// before it; an empty payload hands nothing over.
TEST(PayloadWrite, HandsAWholePayloadOverAsItLies) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{7}, 3 * kPieceSize}) {
    const WholePayload payload(std::string(size, 'e'));
    std::vector<std::size_t> handed;
    EXPECT_EQ(WritePayload(payload,
                           [&handed](std::string_view piece) {
                             handed.push_back(piece.size());
                             return asio::error_code();
                           }),
              asio::error_code());
    EXPECT_EQ(handed, size == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{size});
  }
}

}  // namespace
}  // namespace Tamsel::Network
