#include "platform/network.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace Tamsel::Platform {

namespace {

// poll's time-out for the deadline: -1 waits without limit, and a deadline within the next
// millisecond still gets one, so that the wait never ends before it.
int PollTimeout(SocketDeadline deadline) {
  if (deadline == SocketDeadline::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace

asio::error_code StartConnect(asio::ip::tcp::socket& socket,
                              const asio::ip::tcp::endpoint& endpoint) {
  int result;
  do {
    result = ::connect(socket.native_handle(), endpoint.data(),
                       static_cast<socklen_t>(endpoint.size()));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? asio::error_code() : asio::error_code(errno, asio::system_category());
}

asio::error_code PendingConnectResult(asio::ip::tcp::socket& socket) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    error = errno;
  }
  return asio::error_code(error, asio::system_category());
}

SocketReady WaitForSocket(asio::ip::tcp::socket& socket, SocketWait wait,
                          SocketDeadline deadline) {
  // A peer that makes a little room time and again must not keep the wait going past its end.
  if (std::chrono::steady_clock::now() >= deadline) return SocketReady::TimedOut;
  pollfd entry{};
  entry.fd = socket.native_handle();
  entry.events = wait == SocketWait::Readable ? POLLIN : POLLOUT;  // a connect ends writable
  const int result = ::poll(&entry, 1, PollTimeout(deadline));
  // A connect that failed is for PendingConnectResult to tell.
  if (result > 0 && (entry.revents & POLLERR) != 0 && wait != SocketWait::Connected) {
    return SocketReady::Failed;
  }
  // An interrupted poll counts as a wake-up: the caller's next try finds out whether it can go on.
  return result != 0 || std::chrono::steady_clock::now() < deadline ? SocketReady::Ready
                                                                     : SocketReady::TimedOut;
}

// recv returns the reset itself.
asio::error_code ResetBehindEndOfStream(asio::ip::tcp::socket&) { return {}; }

bool PeerEndedItsSide(asio::ip::tcp::socket& socket) {
  pollfd entry{};
  entry.fd = socket.native_handle();
  entry.events = POLLRDHUP;
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLRDHUP) != 0;
}

// A peer that answers this side's end of stream has acknowledged it by then, and the connection
// goes from FIN_WAIT2 to TIME_WAIT; a peer's end that crossed this side's leaves it CLOSING until
// the acknowledgement comes.
bool ClosedTogether(asio::ip::tcp::socket& socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  return getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
         info.tcpi_state == TCP_CLOSING;
}

std::optional<std::size_t> UnacknowledgedBytes(asio::ip::tcp::socket& socket) {
  int queued = 0;
  if (ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

NetworkLibraryHold::NetworkLibraryHold() = default;
NetworkLibraryHold::~NetworkLibraryHold() = default;

}  // namespace Tamsel::Platform
