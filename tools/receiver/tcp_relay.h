#pragma once

// A TCP relay on loopback, as socat or a load balancer in TCP mode is: in front of a back end,
// it shows the client only its own end of each connection.

#include <memory>

namespace Tamsel::Receiver {

enum class RelayMode {
  // The bytes go through both ways as they come.
  Forward,
  // As Forward, but one bit of the client's second encrypted record is flipped on its way: in
  // TLS 1.3 the first after the client's Finished, which carries the event. A TLS back end
  // answers it with a bad_record_mac alert.
  CorruptTheEvent,
};

// Each connection it accepts gets one of its own to the back end, made at once. An end of
// stream from either side is passed on to the other as one (a half-close); once both ways have
// ended, or either side has failed (a reset), both connections are closed, as socat closes
// them. The client's side is acknowledged by the relay's system, whatever the back end does.
class TcpRelay {
 public:
  // Listens on 127.0.0.1, on a port of the system's choice, for a back end on 127.0.0.1.
  explicit TcpRelay(unsigned short backEndPort, RelayMode mode = RelayMode::Forward);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  unsigned short Port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace Tamsel::Receiver
