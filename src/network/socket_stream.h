#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "network/byte_stream.h"

namespace Tamsel::Network {

// The bottom of every stack: a TCP socket. It is non-blocking, so that every step waits with
// poll or select for no longer than its deadline. Its end confirms where the server closed after
// this side's end reached it and its system acknowledged every byte.
class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(asio::io_context& ioContext);
  ~SocketStream() override;

  // Resolves host and port (UTF-8) and connects to the first address that accepts, each address
  // within the step limit and an equal share of what remains of the deadline for the addresses
  // untried (at least 1 second), and all of them within the deadline. The system's resolver has
  // no time-out of its own, so with a deadline it runs on a thread of its own, which is left
  // behind, still resolving, once the deadline has passed.
  asio::error_code Connect(const std::string& host, const std::string& port,
                           Deadline deadline) override;
  // Fails once the system has taken no byte for the step limit, or at the deadline.
  asio::error_code Write(std::string_view bytes, Deadline deadline) override;
  // asio::error::eof once the peer has closed in order.
  asio::error_code Read(std::string& received, Deadline deadline) override;
  // What the server sends stays in the system's buffers until it is read.
  void ExpectAnswer() override {}
  asio::error_code EndSending(Deadline deadline) override;
  // A server that ended its side before this side's end reached it closed on its own.
  asio::error_code EndConfirms(Deadline deadline) override;
  // {} also where the system cannot tell; the reset of a peer that closed before the rest
  // arrived; asio::error::timed_out with bytes still unacknowledged at the deadline.
  asio::error_code AwaitAcknowledgement(Deadline deadline) override;
  std::optional<std::size_t> Unacknowledged() override;
  void Close() override;
  unsigned short PeerPort() const override;

 private:
  asio::ip::tcp::socket socket;
  // The server had ended its side when this side ended its own: its end is its own.
  bool endedFirst = false;
};

}  // namespace Tamsel::Network
