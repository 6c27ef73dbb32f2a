#pragma once

// The statistics that Windows keeps of a TCP connection (the SIO_TCP_INFO control code, Windows
// 10 1703 and later), and what they tell of the bytes that the peer has not acknowledged. Plain
// data, so that the count is the same and testable on every platform; only Windows asks for it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace Tamsel::Platform {

// TCPSTATE, in the order of RFC 793's states, as Windows numbers them.
enum class TcpState : std::int32_t {
  Closed = 0,
  Listen = 1,
  SynSent = 2,
  SynReceived = 3,
  Established = 4,
  FinWait1 = 5,
  FinWait2 = 6,
  CloseWait = 7,
  Closing = 8,
  LastAck = 9,
  TimeWait = 10,
};

// TCP_INFO_v0, field for field, which the system fills in: BOOLEAN and UCHAR are one byte,
// ULONG four, ULONG64 eight and aligned to eight, as Windows lays structures out (88 bytes in
// all, also for the 32-bit program). mingw-w64's headers do not have it.
struct TcpInfoVersion0 {
  TcpState state;
  std::uint32_t mss;
  std::uint64_t connectionTimeMs;
  std::uint8_t timestampsEnabled;
  std::uint32_t rttUs;
  std::uint32_t minRttUs;
  std::uint32_t bytesInFlight;  // sent and not acknowledged yet
  std::uint32_t cwnd;
  std::uint32_t sndWnd;
  std::uint32_t rcvWnd;
  std::uint32_t rcvBuf;
  std::uint64_t bytesOut;  // sent in all
  std::uint64_t bytesIn;
  std::uint32_t bytesReordered;
  std::uint32_t bytesRetrans;
  std::uint32_t fastRetrans;
  std::uint32_t dupAcksIn;
  std::uint32_t timeoutEpisodes;
  std::uint8_t synRetrans;
};

// How many bytes that this side wrote the peer has not acknowledged, by the statistics; nothing
// where they cannot tell (a connection not made yet, or a state that they do not name).
//
// The statistics count what was sent, not what was written: bytes that still wait in the send
// buffer, behind a full window or a slow link, are in neither bytesInFlight nor bytesOut. A
// caller's own count of what it wrote, less bytesOut minus bytesInFlight, would hold only if
// bytesOut counted each byte once, which the documentation does not say. What does tell is this
// side's end of stream: it goes out after every byte written before it, and the peer acknowledges
// it only once it has them all. So once the peer has acknowledged it (FIN_WAIT_2, or TIME_WAIT
// after the peer's own end), nothing is left, unsent bytes included. Until then the end of stream
// counts as one byte on top of what is in flight, as Linux counts it, whether it has gone out or
// not: the count leaves out what is still unsent, but while the connection lasts it is none only
// once the peer has acknowledged every byte, and it falls as acknowledgements come, which tells
// that bytes move.
inline std::optional<std::size_t> CountUnacknowledged(const TcpInfoVersion0& info) {
  switch (info.state) {
    case TcpState::FinWait2:
    case TcpState::TimeWait:
      return 0;
    case TcpState::Established:
    case TcpState::CloseWait:
    case TcpState::FinWait1:
    case TcpState::Closing:
    case TcpState::LastAck: {
      // size_t is 32 bits wide in the 32-bit program.
      const std::uint64_t count = std::uint64_t{info.bytesInFlight} + 1;
      return static_cast<std::size_t>(
          std::min<std::uint64_t>(count, std::numeric_limits<std::size_t>::max()));
    }
    // Ended: in order after the peer's end (none in flight then), or by a reset, which the read
    // tells; whether the peer had this side's end of stream, the statistics no longer say.
    case TcpState::Closed:
      return info.bytesInFlight;
    default:
      return std::nullopt;
  }
}

}  // namespace Tamsel::Platform
