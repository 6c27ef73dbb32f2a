#pragma once

#include <asio/error_code.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "network/connection.h"
#include "platform/tls.h"

namespace Tamsel::Network {

// A connection to a TLS data input: TCP, then a TLS handshake (TLS 1.2 or later) that verifies
// the server, then the event in TLS records. The confirmation is the server's answer to the
// client's close_notify. Every step keeps the deadline it is given, and the handshake the
// 10-second time-out besides.
class TlsConnection : public Connection {
 public:
  // caPem: CA certificates that are the only trusted roots; empty for the system's trust.
  TlsConnection(asio::io_context& ioContext, std::string caPem);
  ~TlsConnection() override;

  asio::error_code Connect(const std::string& host, const std::string& port,
                           Deadline deadline) override;
  asio::error_code Write(const std::string& payload, Deadline deadline) override;
  Confirmation Confirm(Deadline deadline, asio::error_code& error) override;
  asio::error_code Read(std::string& received, Deadline deadline) override;
  void Close() override;

 private:
  asio::error_code Handshake(Deadline deadline);
  asio::error_code SendAll(const std::string& bytes, Deadline deadline);
  // Appends what the server sends next to incoming.
  asio::error_code Receive(Deadline deadline);

  const std::string caPem;
  asio::ip::tcp::socket socket;
  std::unique_ptr<Platform::TlsSession> session;
  std::string incoming;
};

// The error that stands for a TLS failure; its message says what went wrong.
asio::error_code MakeErrorCode(Platform::TlsFailure failure);

}  // namespace Tamsel::Network
