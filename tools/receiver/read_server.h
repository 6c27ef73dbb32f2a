#pragma once

// How a receiver hands its Read connections to a server other than its plain reader.

#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <memory>

#include "loopback_receiver.h"

namespace Tamsel::Receiver {

class ReadServer {
 public:
  // Called with the bytes read, and with closed once the connection is over.
  using Record = std::function<void(const char* bytes, std::size_t count, bool closed)>;

  virtual ~ReadServer() = default;
  // Whether it serves connections in this mode, instead of the receiver's plain handling.
  virtual bool Serves(ConnectionMode mode) const = 0;
  // Takes over a socket that has just been accepted, on the receiver's thread; its work runs
  // there too, as asynchronous operations of the socket's executor.
  virtual void Serve(const std::shared_ptr<asio::ip::tcp::socket>& socket, ConnectionMode mode,
                     Record record) = 0;
};

}  // namespace Tamsel::Receiver
