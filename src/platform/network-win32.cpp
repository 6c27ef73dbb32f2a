#include "platform/network.h"

#include "platform/tcp_statistics.h"

#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

// mingw-w64's headers lack the control code; this is its value in Windows's mstcpip.h.
#ifndef SIO_TCP_INFO
#define SIO_TCP_INFO _WSAIORW(IOC_VENDOR, 39)
#endif

namespace Tamsel::Platform {

// The structure that SIO_TCP_INFO fills in, as Windows lays it out for a 32-bit program too.
static_assert(sizeof(TcpInfoVersion0) == 88);
static_assert(offsetof(TcpInfoVersion0, connectionTimeMs) == 8);
static_assert(offsetof(TcpInfoVersion0, timestampsEnabled) == 16);
static_assert(offsetof(TcpInfoVersion0, bytesInFlight) == 28);
static_assert(offsetof(TcpInfoVersion0, bytesOut) == 48);
static_assert(offsetof(TcpInfoVersion0, synRetrans) == 84);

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

// Windows 10 1703 and later tell by the connection's statistics (see CountUnacknowledged for what
// they can and cannot show). Older systems, and Wine, refuse the control code (WSAEOPNOTSUPP;
// WSAEINVAL on some), and then the close alone counts, as it did before; a system that has
// refused it once refuses it every time, and is not asked again.
std::optional<std::size_t> UnacknowledgedBytes(asio::ip::tcp::socket& socket) {
  static std::atomic<bool> refused{false};
  if (refused.load(std::memory_order_relaxed)) return std::nullopt;
  DWORD version = 0;
  TcpInfoVersion0 info{};
  DWORD size = 0;
  if (WSAIoctl(socket.native_handle(), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info,
               &size, nullptr, nullptr) != 0) {
    // Not every WSAEINVAL need mean that the system lacks the code: that one is not kept.
    if (WSAGetLastError() == WSAEOPNOTSUPP) refused.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  if (size < sizeof info) return std::nullopt;
  return CountUnacknowledged(info);
}

NetworkLibraryHold::NetworkLibraryHold() {
  WSADATA data;
  held = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

NetworkLibraryHold::~NetworkLibraryHold() {
  if (held) WSACleanup();
}

}  // namespace Tamsel::Platform
