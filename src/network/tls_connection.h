#pragma once

#include <asio/error_code.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "network/byte_stream.h"
#include "platform/tls.h"

namespace Tamsel::Network {

// The TLS layer: a TLS session (TLS 1.2 or later) on memory buffers, over the stream below it,
// that verifies the server by the name it is connected to (never a proxy's), then carries the
// event in TLS records. Its end of sending is the client's close_notify; its end of the stream,
// the server's close_notify followed by the end of the stream below. A server that ends the
// session before that, or closes without a close_notify (a truncation), has not confirmed the
// event. Every step keeps the deadline it is given, and the handshake the step limit besides.
class TlsStream final : public StreamLayer {
 public:
  // caPem: CA certificates that are the only trusted anchors; empty for the system's trust.
  // identity: the client certificate for servers that ask for one; empty for none.
  TlsStream(std::unique_ptr<ByteStream> below, std::string caPem,
            Platform::TlsClientIdentity identity = {});
  ~TlsStream() override;

  asio::error_code Connect(const std::string& host, const std::string& port,
                           Deadline deadline) override;
  asio::error_code Write(std::string_view bytes, Deadline deadline) override;
  asio::error_code Read(std::string& received, Deadline deadline) override;
  void ExpectAnswer() override { expectAnswer = true; }
  asio::error_code EndSending(Deadline deadline) override;
  asio::error_code EndConfirms(Deadline deadline) override;
  void Close() override;

 private:
  asio::error_code Handshake(Deadline deadline);
  asio::error_code SendAll(const std::string& bytes, Deadline deadline);
  // Appends what the server sends next to incoming.
  asio::error_code Receive(Deadline deadline);
  // Reads what has come without waiting and takes it through the session; fails once the
  // server has ended the session.
  asio::error_code TakeWhatCame(Deadline deadline);
  // Takes incoming through the session, sending what it answers.
  asio::error_code DrainIncoming(Deadline deadline);
  // After the client's close_notify: one step of the wait for the server's end of the stream.
  asio::error_code ReadTowardsTheEnd(Deadline deadline);
  // The failure of a write, or the server's end of the session that caused it.
  asio::error_code Explained(const asio::error_code& error);
  static asio::error_code Unread(const asio::error_code& error);

  const std::string caPem;
  const Platform::TlsClientIdentity identity;
  // The server's close_notify, or the end of the connection, has come.
  bool serverEnded = false;
  // The client's close_notify has gone out.
  bool sendingEnded = false;
  // The end of the stream below waits for the server's close_notify (OpenAfterEndSending).
  bool endBelowPending = false;
  std::unique_ptr<Platform::TlsSession> session;
  bool expectAnswer = false;
  std::string answer;  // the server's data that came while the payload went out
  std::string incoming;
};

// The error that stands for a TLS failure; its message says what went wrong.
asio::error_code MakeErrorCode(Platform::TlsFailure failure);

}  // namespace Tamsel::Network
