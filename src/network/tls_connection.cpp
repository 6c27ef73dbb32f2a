#include "network/tls_connection.h"

#include <algorithm>

#include "network/tcp_connection.h"

namespace Tamsel::Network {

using Platform::TlsFailure;
using Platform::TlsStatus;

namespace {

class TlsCategory : public asio::error_category {
 public:
  const char* name() const noexcept override { return "tls"; }
  std::string message(int value) const override {
    switch (static_cast<TlsFailure>(value)) {
      case TlsFailure::UntrustedIssuer:
        return "untrusted issuer: the server's certificate does not chain to a trusted root";
      case TlsFailure::NameMismatch:
        return "name mismatch: the server's certificate is not for this host name or address";
      case TlsFailure::Expired:
        return "expired: the server's certificate has expired or is not valid yet";
      case TlsFailure::CertificateRejected:
        return "certificate rejected: the server's certificate is not valid for a TLS server";
      case TlsFailure::ProtocolVersion:
        return "handshake failure: the server offers no TLS version from 1.2 on";
      case TlsFailure::HandshakeFailure:
        return "handshake failure: the server closed the connection or did not answer in TLS";
      case TlsFailure::HandshakeTimedOut:
        return "handshake failure: the server did not complete the TLS handshake in time";
      case TlsFailure::ProtocolError:
        return "TLS failure: the session with the server broke down";
      case TlsFailure::Unavailable:
        return "TLS failure: the system's TLS support could not be set up";
    }
    return "TLS failure";
  }
};

// Data goes out in pieces of this size, so that a large event is never all in records at once.
constexpr std::size_t kWriteChunk = 64 * 1024;

}  // namespace

asio::error_code MakeErrorCode(TlsFailure failure) {
  static const TlsCategory category;
  return asio::error_code(static_cast<int>(failure), category);
}

TlsConnection::TlsConnection(asio::io_context& ioContext, std::string caPem)
    : caPem(std::move(caPem)), socket(ioContext) {}

TlsConnection::~TlsConnection() { Close(); }

asio::error_code TlsConnection::Connect(const std::string& host, const std::string& port,
                                        Deadline deadline) {
  Close();
  asio::error_code error = ConnectSocket(socket, host, port, deadline, stepLimit);
  if (error) {
    Close();
    return error;
  }
  TlsFailure failure{};
  session = Platform::StartTlsSession(host, caPem, failure);
  error = session ? Handshake(WithinFromNow(stepLimit, deadline)) : MakeErrorCode(failure);
  if (error) Close();
  return error;
}

asio::error_code TlsConnection::Handshake(Deadline deadline) {
  std::string outgoing;
  for (;;) {
    TlsFailure failure{};
    const TlsStatus status = session->Handshake(incoming, outgoing, failure);
    // The last flight, or the alert that tells the server why the client gives up.
    asio::error_code error = outgoing.empty() ? asio::error_code() : SendAll(outgoing, deadline);
    outgoing.clear();
    if (status == TlsStatus::Done) return error;
    if (status == TlsStatus::Failed) return MakeErrorCode(failure);
    if (!error) error = Receive(deadline);
    if (error == asio::error::timed_out) return MakeErrorCode(TlsFailure::HandshakeTimedOut);
    if (error == asio::error::eof || error == asio::error::connection_reset ||
        error == asio::error::connection_aborted) {
      return MakeErrorCode(TlsFailure::HandshakeFailure);
    }
    if (error) return error;
  }
}

asio::error_code TlsConnection::Write(const std::string& payload, Deadline deadline) {
  if (!session) return asio::error::not_connected;
  std::string records;
  for (std::size_t offset = 0; offset < payload.size(); offset += kWriteChunk) {
    const std::size_t size = std::min(kWriteChunk, payload.size() - offset);
    TlsFailure failure{};
    records.clear();
    if (!session->Encrypt(payload.data() + offset, size, records, failure)) {
      return MakeErrorCode(failure);
    }
    if (const asio::error_code error = SendAll(records, deadline)) return error;
  }
  return {};
}

Confirmation TlsConnection::Confirm(Deadline deadline, asio::error_code& error) {
  error.clear();
  if (!session) {
    error = asio::error::not_connected;
    return Confirmation::Failed;
  }
  std::string closeNotify;
  session->Shutdown(closeNotify);
  error = SendAll(closeNotify, deadline);
  if (!error) socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  while (!error) {
    TlsFailure failure{};
    const TlsStatus status = session->Drain(incoming, failure);
    if (status == TlsStatus::Done) return Confirmation::Confirmed;
    if (status == TlsStatus::Failed) {
      error = MakeErrorCode(failure);
      break;
    }
    error = Receive(deadline);
    // A server may end the connection without a close_notify of its own: it has still read
    // everything up to the client's.
    if (error == asio::error::eof) {
      error.clear();
      return Confirmation::Confirmed;
    }
  }
  return error == asio::error::timed_out && PayloadAcknowledged(socket) ? Confirmation::TimedOut
                                                                         : Confirmation::Failed;
}

asio::error_code TlsConnection::Read(std::string& received, Deadline deadline) {
  if (!session) return asio::error::not_connected;
  for (;;) {
    const std::size_t before = received.size();
    TlsFailure failure{};
    const TlsStatus status = session->Decrypt(incoming, received, failure);
    if (status == TlsStatus::Failed) return MakeErrorCode(failure);
    if (received.size() > before) return {};
    if (status == TlsStatus::Done) return asio::error::eof;
    // A server's close without its close_notify ends the stream as well; whether what came
    // before is whole, the protocol's own framing tells.
    if (const asio::error_code error = Receive(deadline)) return error;
  }
}

void TlsConnection::Close() {
  session.reset();
  incoming.clear();
  asio::error_code ignored;
  socket.close(ignored);
}

asio::error_code TlsConnection::SendAll(const std::string& bytes, Deadline deadline) {
  return WriteAll(socket, bytes.data(), bytes.size(), deadline);
}

asio::error_code TlsConnection::Receive(Deadline deadline) {
  char buffer[16 * 1024];
  std::size_t received = 0;
  const asio::error_code error = ReadSome(socket, buffer, sizeof buffer, received, deadline);
  incoming.append(buffer, error ? 0 : received);
  return error;
}

}  // namespace Tamsel::Network
