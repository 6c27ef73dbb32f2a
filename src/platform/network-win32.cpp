#include "platform/network.h"

#include <winsock2.h>

#include <algorithm>

namespace Tamsel::Platform {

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

namespace {

DWORD WaitMilliseconds(SocketDeadline deadline) {
  if (deadline == SocketDeadline::max()) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 86400LL * 1000));
}

// Windows reports a failed connect in the exception set of select, not as writable (and WSAPoll
// does not report it at all before Windows 10 2004).
bool WaitForConnect(SOCKET handle, SocketDeadline deadline) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(handle, &writable);
  FD_SET(handle, &failed);
  timeval timeout{};
  timeval* limit = nullptr;
  if (deadline != SocketDeadline::max()) {
    const DWORD milliseconds = WaitMilliseconds(deadline);
    timeout.tv_sec = static_cast<long>(milliseconds / 1000);
    timeout.tv_usec = static_cast<long>(milliseconds % 1000) * 1000;
    limit = &timeout;
  }
  return select(0, nullptr, &writable, &failed, limit) != 0;
}

}  // namespace

// Once connected, WSAPoll: under Wine, select on a socket whose peer closes while it waits can
// miss both the close and its own time-out, and wait for ever.
// A reset comes as POLLERR, and it is a failed connection whatever a recv that follows returns:
// under Wine that recv returns 0, as after an orderly close. POLLHUP alone also comes with an
// orderly close, so it is left to the next read to tell.
SocketReady WaitForSocket(asio::ip::tcp::socket& socket, SocketWait wait,
                          SocketDeadline deadline) {
  // A peer that makes a little room time and again must not keep the wait going past its end.
  if (std::chrono::steady_clock::now() >= deadline) return SocketReady::TimedOut;
  const SOCKET handle = socket.native_handle();
  bool woken;
  if (wait == SocketWait::Connected) {
    woken = WaitForConnect(handle, deadline);
  } else {
    WSAPOLLFD entry{};
    entry.fd = handle;
    entry.events = wait == SocketWait::Readable ? POLLRDNORM : POLLWRNORM;
    const DWORD milliseconds = WaitMilliseconds(deadline);
    const int result =
        WSAPoll(&entry, 1, milliseconds == INFINITE ? -1 : static_cast<INT>(milliseconds));
    if (result > 0 && (entry.revents & POLLERR) != 0) return SocketReady::Failed;
    woken = result != 0;
  }
  return woken || std::chrono::steady_clock::now() < deadline ? SocketReady::Ready
                                                               : SocketReady::TimedOut;
}

// Under Wine a recv after a reset that followed the client's shutdown returns 0, as after an
// orderly close, while WSAPoll still reports the reset.
asio::error_code ResetBehindEndOfStream(asio::ip::tcp::socket& socket) {
  WSAPOLLFD entry{};
  entry.fd = socket.native_handle();
  entry.events = POLLRDNORM;
  if (WSAPoll(&entry, 1, 0) <= 0 || (entry.revents & POLLERR) == 0) return {};
  const asio::error_code error = PendingConnectResult(socket);
  return error ? error : asio::error::connection_reset;
}

// Windows tells neither (a peek would take a banner for the end), so the close alone counts.
bool PeerEndedItsSide(asio::ip::tcp::socket&) { return false; }
bool ClosedTogether(asio::ip::tcp::socket&) { return false; }

// Windows counts the bytes in flight (SIO_TCP_INFO) but not those still waiting in the send
// buffer, so it cannot tell.
std::optional<std::size_t> UnacknowledgedBytes(asio::ip::tcp::socket&) { return std::nullopt; }

NetworkLibraryHold::NetworkLibraryHold() {
  WSADATA data;
  held = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

NetworkLibraryHold::~NetworkLibraryHold() {
  if (held) WSACleanup();
}

}  // namespace Tamsel::Platform
