#include "platform/network.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace Tamsel::Platform {

void SetSocketTimeouts(asio::ip::tcp::socket& socket, unsigned milliseconds) {
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
  timeout.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  const int handle = socket.native_handle();
  setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Asio's blocking write answers the EAGAIN of an expired send time-out by waiting for the socket
// to become writable, without limit, so the time-out would never end a write to a peer that has
// stopped reading. This loop calls send itself and keeps the time-out's meaning. MSG_NOSIGNAL:
// a peer that has gone is an error to report, not a SIGPIPE that ends the process.
asio::error_code WriteAll(asio::ip::tcp::socket& socket, const std::string& payload) {
  const char* next = payload.data();
  std::size_t left = payload.size();
  while (left > 0) {
    const ssize_t sent = ::send(socket.native_handle(), next, left, MSG_NOSIGNAL);
    if (sent >= 0) {
      next += sent;
      left -= static_cast<std::size_t>(sent);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return asio::error::timed_out;
    } else if (errno != EINTR) {
      return asio::error_code(errno, asio::system_category());
    }
  }
  return {};
}

}  // namespace Tamsel::Platform
