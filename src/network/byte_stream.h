#pragma once

#include <asio/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "network/deadline.h"

namespace Tamsel::Network {

// The step limit: how long a connect to one address and the wait for the server's close may
// each take, and how long a write may go on without a byte moving.
inline constexpr std::chrono::milliseconds kSocketTimeout{10000};

// One byte stream to a server, which the connection's layers stack up: each layer sits on the
// stream of the one below it (a socket at the bottom, then a proxy's tunnel, then TLS), and the
// delivery protocols talk to the top one. The steps that confirm a delivery by the server's
// orderly close are the same for every stack (StreamConnection::Confirm); each layer adds what
// an end of its own means.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Connects to the server at host and port (UTF-8, as given), dropping any earlier connection
  // first, within the deadline and, for each step that a layer times itself, the step limit.
  virtual asio::error_code Connect(const std::string& host, const std::string& port,
                                   Deadline deadline) = 0;
  // Writes every byte, or fails: with asio::error::timed_out once the deadline has passed, or
  // once no byte has moved for the step limit.
  virtual asio::error_code Write(std::string_view bytes, Deadline deadline) = 0;
  // Appends what the server sends next to received, waiting for it until the deadline
  // (asio::error::timed_out); asio::error::eof at the end of the stream. Once the sending side
  // has ended, the end is the one that confirms (EndConfirms), and a layer may keep to itself
  // what it reads meanwhile.
  virtual asio::error_code Read(std::string& received, Deadline deadline) = 0;
  // Before a protocol's request: what the server sends while it goes out is kept for Read.
  virtual void ExpectAnswer() = 0;
  // Ends the sending side, so that the server sees the end of the stream; an error where the
  // stream can already tell that the server ended it on its own.
  virtual asio::error_code EndSending(Deadline deadline) = 0;
  // After EndSending, once Read has reached the end: {} where the end confirms that the server
  // took every byte, else why it does not.
  virtual asio::error_code EndConfirms(Deadline deadline) = 0;
  // Whether the stream stays open towards this side after EndSending, for what the server sends
  // in answer to the end: a proxy may end its tunnel both ways there.
  virtual bool OpenAfterEndSending() const { return true; }
  // Waits until the peer's system has acknowledged every byte written, the end of the stream
  // included, where the system tells: {}, the connection's error, or asio::error::timed_out.
  virtual asio::error_code AwaitAcknowledgement(Deadline deadline) = 0;
  // The bytes written that the peer's system has not acknowledged yet; none where it cannot tell.
  virtual std::optional<std::size_t> Unacknowledged() = 0;
  // Drops the connection, if there is one.
  virtual void Close() = 0;
  // The server's port, however it was given (a service name, digits with leading zeros); 0
  // while there is no connection.
  virtual unsigned short PeerPort() const = 0;
  // Why the last Connect failed, for a message: the system's text for the error, unless a layer
  // knows more (what a proxy answered).
  virtual std::wstring DescribeConnectFailure(const asio::error_code& error) const;

  // For the steps that a layer times itself (a connect to one address, a stalled write, a
  // handshake, a proxy's answer); kSocketTimeout unless the client says otherwise.
  virtual void SetStepLimit(std::chrono::milliseconds limit) { stepLimit = limit; }

 protected:
  std::chrono::milliseconds stepLimit = kSocketTimeout;
};

// A layer on the stream below it, which it owns; every step that the layer does not change is
// the lower stream's.
class StreamLayer : public ByteStream {
 public:
  explicit StreamLayer(std::unique_ptr<ByteStream> below) : below(std::move(below)) {}

  asio::error_code Connect(const std::string& host, const std::string& port,
                           Deadline deadline) override {
    return below->Connect(host, port, deadline);
  }
  asio::error_code Write(std::string_view bytes, Deadline deadline) override {
    return below->Write(bytes, deadline);
  }
  asio::error_code Read(std::string& received, Deadline deadline) override {
    return below->Read(received, deadline);
  }
  void ExpectAnswer() override { below->ExpectAnswer(); }
  asio::error_code EndSending(Deadline deadline) override { return below->EndSending(deadline); }
  asio::error_code EndConfirms(Deadline deadline) override {
    return below->EndConfirms(deadline);
  }
  bool OpenAfterEndSending() const override { return below->OpenAfterEndSending(); }
  asio::error_code AwaitAcknowledgement(Deadline deadline) override {
    return below->AwaitAcknowledgement(deadline);
  }
  std::optional<std::size_t> Unacknowledged() override { return below->Unacknowledged(); }
  void Close() override { below->Close(); }
  unsigned short PeerPort() const override { return below->PeerPort(); }
  std::wstring DescribeConnectFailure(const asio::error_code& error) const override {
    return below->DescribeConnectFailure(error);
  }
  void SetStepLimit(std::chrono::milliseconds limit) override {
    ByteStream::SetStepLimit(limit);
    below->SetStepLimit(limit);
  }

 protected:
  const std::unique_ptr<ByteStream> below;
};

// Makes a layer on the stream it is given: how a run adds TLS to its stack.
using LayerMaker = std::function<std::unique_ptr<ByteStream>(std::unique_ptr<ByteStream>)>;

// Whether the bytes written have moved towards the peer since the last look (left, now, against
// unacknowledged, before), which then gives a wait another stepLimit from now, within the
// deadline: a slow link may take minutes over what a full send buffer holds.
bool MovedOn(std::optional<std::size_t> left, std::optional<std::size_t>& unacknowledged,
             Deadline& stalledBy, Deadline deadline, std::chrono::milliseconds stepLimit);

// Whether the peer's system acknowledged the bytes written, where the system tells, given what it
// has not acknowledged: a write whose bytes are still unacknowledged at the end of the wait for
// the close never arrived.
bool PayloadAcknowledged(std::optional<std::size_t> unacknowledged);

}  // namespace Tamsel::Network
