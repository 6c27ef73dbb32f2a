#include "network/byte_stream.h"

#include "platform/system_text.h"

namespace Tamsel::Network {

std::wstring ByteStream::DescribeConnectFailure(const asio::error_code& error) const {
  return Platform::DescribeSystemError(error);
}

bool MovedOn(std::optional<std::size_t> left, std::optional<std::size_t>& unacknowledged,
             Deadline& stalledBy, Deadline deadline, std::chrono::milliseconds stepLimit) {
  if (stalledBy >= deadline) return false;
  if (!left || !unacknowledged || *left >= *unacknowledged) return false;
  unacknowledged = left;
  stalledBy = WithinFromNow(stepLimit, deadline);
  return true;
}

// Bytes that the peer's system has not acknowledged by the end of the wait were never taken:
// the write did not complete, however much of it fitted into this side's send buffer.
bool PayloadAcknowledged(std::optional<std::size_t> unacknowledged) {
  return !unacknowledged || *unacknowledged <= 1;  // the end-of-stream mark counts as one
}

}  // namespace Tamsel::Network
