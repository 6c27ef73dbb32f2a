#pragma once

// One client's connection and the one made for it to a back end, relayed both ways: the TCP
// relay's, and the test proxy's once it has opened a tunnel.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "tcp_relay.h"

namespace Tamsel::Receiver {

// Follows the records of a TLS stream as its bytes come, to flip a bit of one of them.
class RelayRecordCorrupter {
 public:
  // Flips the lowest bit of the first body byte of the target-th record of application data
  // (counted from 1; 0 for none).
  explicit RelayRecordCorrupter(int target) : target(target) {}

  // Takes the stream's next bytes, in place.
  void Pass(char* bytes, std::size_t count);

 private:
  static constexpr std::size_t kRecordHeader = 5;
  const int target;
  int seen = 0;
  unsigned char header[kRecordHeader] = {};
  std::size_t headerFill = 0;
  std::size_t bodyLeft = 0;
  bool bodyStart = false;
};

// An end of stream from either side is passed on to the other as one (a half-close); once both
// ways have ended, or either side has failed (a reset), both connections are closed, as socat
// closes them.
struct RelayedConnection : std::enable_shared_from_this<RelayedConnection> {
  // Both sockets still to be connected.
  RelayedConnection(asio::io_context& io, RelayMode mode);
  // Both connected; the bytes go through as they come.
  RelayedConnection(asio::ip::tcp::socket client, asio::ip::tcp::socket backEnd);

  asio::ip::tcp::socket client;
  asio::ip::tcp::socket backEnd;
  RelayRecordCorrupter corrupter;
  int ended = 0;  // the directions whose end of stream has been passed on
  // The client's end of stream ends both ways at once, as tinyproxy ends its tunnels: the back
  // end gets the end, and nothing that it sends after it reaches the client.
  bool endBothAtTheClientsEnd = false;

  // Relays until both ways have ended; the client's bytes that were read before, if any, go to
  // the back end first.
  void Start(std::string fromClientAlready = {});
  void Close();

 private:
  void Pump(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to, bool fromClient);
};

}  // namespace Tamsel::Receiver
