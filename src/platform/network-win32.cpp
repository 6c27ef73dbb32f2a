#include "platform/network.h"

#include <winsock2.h>

#include <algorithm>

namespace Tamsel::Platform {

void SetSocketTimeouts(asio::ip::tcp::socket& socket, unsigned milliseconds) {
  const DWORD timeout = milliseconds;
  const SOCKET handle = socket.native_handle();
  setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
  setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
}

asio::error_code StartConnect(asio::ip::tcp::socket& socket,
                              const asio::ip::tcp::endpoint& endpoint) {
  if (::connect(socket.native_handle(), static_cast<const sockaddr*>(endpoint.data()),
                static_cast<int>(endpoint.size())) == 0) {
    return {};
  }
  return asio::error_code(WSAGetLastError(), asio::system_category());
}

asio::error_code PendingConnectResult(asio::ip::tcp::socket& socket) {
  int error = 0;
  int size = sizeof error;
  if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                 &size) != 0) {
    error = WSAGetLastError();
  }
  return asio::error_code(error, asio::system_category());
}

// Windows reports a failed connect in the exception set, not as writable, so that set is always
// watched too.
bool WaitForSocket(asio::ip::tcp::socket& socket, SocketWait wait, SocketDeadline deadline) {
  // A peer that makes a little room time and again must not keep the wait going past its end.
  if (std::chrono::steady_clock::now() >= deadline) return false;
  const SOCKET handle = socket.native_handle();
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(handle, &ready);
  FD_SET(handle, &failed);
  timeval timeout{};
  timeval* limit = nullptr;
  if (deadline != SocketDeadline::max()) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    const long long micros = std::clamp<long long>(left.count(), 0, 86400LL * 1000000);
    timeout.tv_sec = static_cast<long>(micros / 1000000);
    timeout.tv_usec = static_cast<long>(micros % 1000000);
    limit = &timeout;
  }
  const int result = select(0, wait == SocketWait::Readable ? &ready : nullptr,
                            wait == SocketWait::Writable ? &ready : nullptr, &failed, limit);
  return result != 0 || std::chrono::steady_clock::now() < deadline;
}

// Windows counts the bytes in flight (SIO_TCP_INFO) but not those still waiting in the send
// buffer, so it cannot tell.
std::optional<std::size_t> UnacknowledgedBytes(asio::ip::tcp::socket&) { return std::nullopt; }

}  // namespace Tamsel::Platform
