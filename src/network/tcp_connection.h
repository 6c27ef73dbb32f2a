#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "network/connection.h"

namespace Tamsel::Network {

// A plain TCP connection. The socket is non-blocking, so that every step waits with poll or
// select for no longer than its deadline.
class TcpConnection final : public Connection {
 public:
  explicit TcpConnection(asio::io_context& ioContext);
  ~TcpConnection() override;

  asio::error_code Connect(const std::string& host, const std::string& port,
                           Deadline deadline) override;
  asio::error_code Write(const Payload& payload, Deadline deadline) override;
  Confirmation Confirm(Deadline deadline, asio::error_code& error) override;
  asio::error_code Read(std::string& received, Deadline deadline) override;
  void Close() override;
  unsigned short PeerPort() const override;

 private:
  asio::ip::tcp::socket socket;
};

// Resolves host and port (UTF-8) and connects the socket, non-blocking, to the first address
// that accepts, each address within addressLimit and an equal share of what remains of the
// deadline for the addresses untried (at least 1 second), and all of them within the deadline;
// transports over TCP share it. The system's resolver has no time-out of its own, so with a
// deadline it runs on a thread of its own, which is left behind, still resolving, once the
// deadline has passed.
asio::error_code ConnectSocket(asio::ip::tcp::socket& socket, const std::string& host,
                               const std::string& port, Deadline deadline,
                               std::chrono::milliseconds addressLimit);

// The steps over a socket that ConnectSocket connected, for the transports over TCP. WriteAll
// writes every byte or fails, with asio::error::timed_out once the deadline has passed or once
// the system has taken no byte for stallLimit.
asio::error_code WriteAll(asio::ip::tcp::socket& socket, const char* data, std::size_t size,
                          Deadline deadline, std::chrono::milliseconds stallLimit);
// Reads what has come, into buffer, waiting for it until the deadline (asio::error::timed_out);
// asio::error::eof once the peer has closed in order.
asio::error_code ReadSome(asio::ip::tcp::socket& socket, char* buffer, std::size_t size,
                          std::size_t& count, Deadline deadline);
// The peer's port of a connected socket; 0 for a socket that is not connected.
unsigned short PortOf(const asio::ip::tcp::socket& socket);
// Whether the peer's system has acknowledged every byte written, where the system tells: a
// write whose bytes are still unacknowledged at the end of the wait for the close never arrived.
bool PayloadAcknowledged(asio::ip::tcp::socket& socket);
// Once the peer has closed: waits until its system has acknowledged every byte written, the end
// of the stream included. {} then, and where the system cannot tell; the connection's error
// once it failed (the reset of a peer that closed before the rest arrived); asio::error::timed_out
// with bytes still unacknowledged at the deadline. A peer's close confirms a delivery only after
// this has returned {}.
asio::error_code AwaitAcknowledgement(asio::ip::tcp::socket& socket, Deadline deadline);

}  // namespace Tamsel::Network
