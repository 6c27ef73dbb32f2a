#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <optional>

namespace Tamsel::Platform {

// The moment by which a socket operation must be over; time_point::max() means no limit.
using SocketDeadline = std::chrono::steady_clock::time_point;

// Connected: a connect that StartConnect began has ended, well or not.
enum class SocketWait { Readable, Writable, Connected };

// Starts connecting the open, non-blocking socket to the endpoint. asio::error::would_block or
// asio::error::in_progress mean that the connection is on its way: wait until the socket is
// Connected, then ask PendingConnectResult.
asio::error_code StartConnect(asio::ip::tcp::socket& socket,
                              const asio::ip::tcp::endpoint& endpoint);
// How the connection that StartConnect began has ended; later, the error that ended a
// connection, if the system still holds one (it hands each out once).
asio::error_code PendingConnectResult(asio::ip::tcp::socket& socket);

enum class SocketReady {
  // Readable, writable or connected; also a spurious wake-up, so the caller tries its operation
  // again.
  Ready,
  // The system reports the connection failed (a reset) whatever a read would return next.
  Failed,
  // The deadline has passed.
  TimedOut,
};

// Waits until the socket is readable or writable, or has failed, or the deadline passes.
SocketReady WaitForSocket(asio::ip::tcp::socket& socket, SocketWait wait,
                          SocketDeadline deadline);

// After a read that found the end of the stream: the error of a connection that was reset
// instead, where the system's read hides it, or {}.
asio::error_code ResetBehindEndOfStream(asio::ip::tcp::socket& socket);

// Whether the peer has ended its side of the connection already: its end of stream has arrived,
// read or not. False where the system cannot tell.
bool PeerEndedItsSide(asio::ip::tcp::socket& socket);

// Once the peer's end of stream has been read, after this side had ended its own: whether the
// peer's end came before the peer had acknowledged this side's (a simultaneous close rather than
// an answer to it). False where the system cannot tell.
bool ClosedTogether(asio::ip::tcp::socket& socket);

// How many bytes written to the connected socket its peer has not acknowledged yet, unsent ones
// included, where the system tells.
std::optional<std::size_t> UnacknowledgedBytes(asio::ip::tcp::socket& socket);

// Holds a start of the system's network library for as long as it lives (Windows counts the
// starts of Winsock; POSIX has nothing to start). A thread that may still run when the process
// ends (a resolution that the time limit left behind) holds one, so that the exit handlers'
// clean-up of the library cannot pull it away from under the thread.
class NetworkLibraryHold {
 public:
  NetworkLibraryHold();
  ~NetworkLibraryHold();
  NetworkLibraryHold(const NetworkLibraryHold&) = delete;
  NetworkLibraryHold& operator=(const NetworkLibraryHold&) = delete;

 private:
  [[maybe_unused]] bool held = false;  // a start that the destructor ends (Windows only)
};

}  // namespace Tamsel::Platform
