#pragma once

#include <asio/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <string>

#include "network/byte_stream.h"
#include "network/deadline.h"
#include "network/payload.h"

namespace Tamsel::Network {

// The least rate, in bytes a second, at which a write of a payload must go on: a write ends
// after the step limit and its size at this rate, however often a byte moves.
inline constexpr std::size_t kLeastWriteRate = 64 * 1024;

// How the server answered the end of a delivery.
enum class Confirmation {
  // The server closed the connection in order after reading everything, and its system has
  // acknowledged every byte: it has the event.
  Confirmed,
  // The deadline passed with the connection still open; every byte was written, none refused.
  TimedOut,
  // The connection failed (a reset or another error): the event may not have been read whole.
  Failed,
};

// One connection to a server's data input at a time, over which an event is written whole and
// then confirmed by the server's close. Plain TCP and TLS give the sender the same steps.
class Connection {
 public:
  virtual ~Connection() = default;

  // Resolves host and port (UTF-8) and connects to the first address that accepts, dropping
  // any earlier connection first. Each address gets at most the step limit, all of them within
  // the deadline.
  virtual asio::error_code Connect(const std::string& host, const std::string& port,
                                   Deadline deadline) = 0;
  // Writes every byte of the payload, as the payload hands them over, or fails: with
  // asio::error::timed_out once the deadline has passed, or once no byte has moved for the step
  // limit.
  virtual asio::error_code Write(const Payload& payload, Deadline deadline) = 0;
  // After the payload: ends the sending side and waits for the server to close, discarding
  // whatever it sends meanwhile, until the deadline; where the connection can tell that the
  // bytes written have stopped moving towards the server, for no longer than the step limit
  // after that. error tells why a Failed confirmation failed.
  virtual Confirmation Confirm(Deadline deadline, asio::error_code& error) = 0;
  // Reads what the server sends next and appends it to received, waiting for it until the
  // deadline (asio::error::timed_out); asio::error::eof once the server has ended the connection.
  // For protocols in which the server answers over the connection.
  virtual asio::error_code Read(std::string& received, Deadline deadline) = 0;
  // Before the payload, for protocols in which the server answers: what the server sends while
  // the payload goes out is kept for Read, and its end after an answer ends the answer.
  virtual void ExpectAnswer() {}
  // Drops the connection, if there is one.
  virtual void Close() = 0;
  // The server's port that the connection went to, however the port was given (a service
  // name, digits with leading zeros); 0 while there is no connection.
  virtual unsigned short PeerPort() const = 0;
  // Why the last Connect failed, for a message: through a proxy, what the proxy answered.
  virtual std::wstring DescribeConnectFailure(const asio::error_code& error) const = 0;

  // The step limit: for the steps that the connection times itself (a connect to one address,
  // a handshake) and for those that a protocol times over it; kSocketTimeout unless the client
  // says otherwise.
  virtual void SetStepLimit(std::chrono::milliseconds limit) { stepLimit = limit; }
  std::chrono::milliseconds StepLimit() const { return stepLimit; }
  // The rate below which a write of a payload ends; kLeastWriteRate unless the client says
  // otherwise.
  void SetLeastWriteRate(std::size_t bytesPerSecond) { leastWriteRate = bytesPerSecond; }
  // How long a write of size bytes may take in all: the step limit and the size at the least
  // rate. Within it, a write still ends once no byte has moved for the step limit.
  std::chrono::milliseconds WriteLimit(std::size_t size) const {
    return stepLimit + std::chrono::milliseconds(static_cast<unsigned long long>(size) * 1000 /
                                                 leastWriteRate);
  }

 protected:
  std::chrono::milliseconds stepLimit = kSocketTimeout;
  std::size_t leastWriteRate = kLeastWriteRate;
};

}  // namespace Tamsel::Network
