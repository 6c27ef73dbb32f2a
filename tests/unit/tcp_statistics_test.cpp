// What Windows's statistics of a TCP connection tell of the bytes that the peer has not
// acknowledged: the count is plain arithmetic, the same on every platform.

#include "platform/tcp_statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace Tamsel::Platform {
namespace {

TcpInfoVersion0 Statistics(TcpState state, std::uint32_t bytesInFlight, std::uint64_t bytesOut) {
  TcpInfoVersion0 info{};
  info.state = state;
  info.bytesInFlight = bytesInFlight;
  info.bytesOut = bytesOut;
  return info;
}

// A count of none only once the peer has acknowledged this side's end of stream, which it does
// only after every byte before it; until then the end counts as one byte on top of what is in
// flight, whatever was sent in all.
TEST(CountUnacknowledged, IsNoneOnlyOnceThePeerHasAcknowledgedTheEndOfTheStream) {
  const struct {
    const char* name;
    TcpState state;
    std::uint32_t bytesInFlight;
    std::uint64_t bytesOut;
    std::optional<std::size_t> count;
  } cases[] = {
      {"EndAcknowledged", TcpState::FinWait2, 0, 34, 0},
      {"BothEndsAcknowledged", TcpState::TimeWait, 0, 34, 0},
      // Everything sent is acknowledged, but the end may wait behind bytes still unsent.
      {"EndOnItsWay", TcpState::FinWait1, 0, 34, 1},
      {"BytesAndEndOnTheirWay", TcpState::FinWait1, 34, 34, 35},
      {"EndsCrossed", TcpState::Closing, 10, 34, 11},
      {"PeerEndedFirst", TcpState::LastAck, 0, 34, 1},
      {"PeerEndedBytesOnTheirWay", TcpState::LastAck, 7, 34, 8},
      // This side has not ended its stream yet (or the system has not taken the end yet).
      {"Writing", TcpState::Established, 1000, 5000, 1001},
      {"WrittenAndAcknowledged", TcpState::Established, 0, 5000, 1},
      {"PeerEndedWhileWriting", TcpState::CloseWait, 20, 34, 21},
      // Ended, in order or by a reset: what the statistics last had in flight.
      {"ClosedInOrder", TcpState::Closed, 0, 34, 0},
      {"ClosedWithBytesInFlight", TcpState::Closed, 12, 34, 12},
      // No connection to tell of yet.
      {"Listening", TcpState::Listen, 0, 0, std::nullopt},
      {"Connecting", TcpState::SynSent, 0, 0, std::nullopt},
      {"Accepting", TcpState::SynReceived, 0, 0, std::nullopt},
      {"StateUnknown", static_cast<TcpState>(11), 5, 34, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountUnacknowledged(Statistics(c.state, c.bytesInFlight, c.bytesOut)), c.count)
        << c.name;
  }
}

// The end of stream on top of the most that can be in flight does not wrap around to none where
// a count is 32 bits wide.
TEST(CountUnacknowledged, DoesNotWrapAroundAtTheWidthOfACount) {
  const std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
  const std::optional<std::size_t> count =
      CountUnacknowledged(Statistics(TcpState::FinWait1, most, most));
  ASSERT_TRUE(count.has_value());
  EXPECT_GE(*count, std::size_t{most});
}

}  // namespace
}  // namespace Tamsel::Platform
