#pragma once

#include <asio/error_code.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "network/connection.h"
#include "platform/tls.h"

namespace Tamsel::Network {

// A connection to a TLS data input: TCP, then a TLS handshake (TLS 1.2 or later) that verifies
// the server, then the event in TLS records. The confirmation is the server's close_notify in
// answer to the client's, followed by the end of the connection; a server that ends the session
// before that, or closes without a close_notify, has not confirmed the event. Every step keeps
// the deadline it is given, and the handshake the 10-second time-out besides.
class TlsConnection : public Connection {
 public:
  // caPem: CA certificates that are the only trusted anchors; empty for the system's trust.
  // identity: the client certificate for servers that ask for one; empty for none.
  TlsConnection(asio::io_context& ioContext, std::string caPem,
                Platform::TlsClientIdentity identity = {});
  ~TlsConnection() override;

  asio::error_code Connect(const std::string& host, const std::string& port,
                           Deadline deadline) override;
  asio::error_code Write(const Payload& payload, Deadline deadline) override;
  Confirmation Confirm(Deadline deadline, asio::error_code& error) override;
  asio::error_code Read(std::string& received, Deadline deadline) override;
  void ExpectAnswer() override { expectAnswer = true; }
  void Close() override;
  unsigned short PeerPort() const override;

 private:
  asio::error_code Handshake(Deadline deadline);
  asio::error_code SendAll(const std::string& bytes, Deadline deadline);
  // Encrypts a piece of the payload and sends it a chunk at a time; records holds a chunk's.
  asio::error_code SendPiece(std::string_view piece, std::string& records, Deadline deadline);
  // Appends what the server sends next to incoming.
  asio::error_code Receive(Deadline deadline);
  // Reads what has come without waiting and takes it through the session; fails once the
  // server has ended the session.
  asio::error_code TakeWhatCame(Deadline deadline);
  // Takes incoming through the session, sending what it answers.
  asio::error_code DrainIncoming(Deadline deadline);
  // The failure of a write, or the server's end of the session that caused it.
  asio::error_code Explained(const asio::error_code& error);
  static asio::error_code Unread(const asio::error_code& error);

  const std::string caPem;
  const Platform::TlsClientIdentity identity;
  // The server's close_notify, or the end of the connection, has come.
  bool serverEnded = false;
  asio::ip::tcp::socket socket;
  std::unique_ptr<Platform::TlsSession> session;
  bool expectAnswer = false;
  std::string answer;  // the server's data that came while the payload went out
  std::string incoming;
};

// The error that stands for a TLS failure; its message says what went wrong.
asio::error_code MakeErrorCode(Platform::TlsFailure failure);

}  // namespace Tamsel::Network
