// The TLS side of the loopback receiver, on OpenSSL through Asio's TLS streams.

#include <asio/ssl.hpp>
#include <memory>
#include <vector>

#include "loopback_receiver.h"
#include "read_server.h"

namespace Tamsel::Receiver {

namespace {

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket&>;

class TlsReadServer : public ReadServer, public std::enable_shared_from_this<TlsReadServer> {
 public:
  explicit TlsReadServer(const TlsServerSettings& settings)
      : context(asio::ssl::context::tls_server) {
    context.set_options(asio::ssl::context::default_workarounds |
                        asio::ssl::context::single_dh_use);
    SSL_CTX* native = context.native_handle();
    if (settings.versions == TlsVersions::OutdatedOnly) {
      // OpenSSL 3 offers these versions only at security level 0.
      SSL_CTX_set_security_level(native, 0);
      SSL_CTX_set_min_proto_version(native, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(native, TLS1_1_VERSION);
    } else {
      SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    }
    context.use_certificate_chain(asio::buffer(settings.certificatePem));
    context.use_private_key(asio::buffer(settings.privateKeyPem), asio::ssl::context::pem);
  }

  void Serve(const std::shared_ptr<tcp::socket>& socket, Record record) override {
    auto session = std::make_shared<Session>(Session{socket, TlsStream(*socket, context),
                                                     std::move(record),
                                                     std::vector<char>(64 * 1024)});
    session->stream.async_handshake(
        asio::ssl::stream_base::server,
        [self = shared_from_this(), session](const asio::error_code& error) {
          if (error) {
            self->End(session);
          } else {
            self->ReadNext(session);
          }
        });
  }

 private:
  struct Session {
    std::shared_ptr<tcp::socket> socket;  // the stream works on it
    TlsStream stream;
    Record record;
    std::vector<char> buffer;
  };

  void ReadNext(const std::shared_ptr<Session>& session) {
    session->stream.async_read_some(
        asio::buffer(session->buffer),
        [self = shared_from_this(), session](const asio::error_code& error, std::size_t count) {
          session->record(session->buffer.data(), count, false);
          if (!error) {
            self->ReadNext(session);
          } else if (error == asio::error::eof) {
            // The client's close_notify: everything has been read; answer it and close.
            session->stream.async_shutdown(
                [self, session](const asio::error_code&) { self->End(session); });
          } else {
            self->End(session);
          }
        });
  }

  void End(const std::shared_ptr<Session>& session) {
    asio::error_code ignored;
    session->socket->close(ignored);
    session->record(nullptr, 0, true);
  }

  asio::ssl::context context;
};

}  // namespace

LoopbackReceiver::LoopbackReceiver(const TlsServerSettings& tls, ConnectionMode mode,
                                   unsigned short port, const std::string& address)
    : LoopbackReceiver(std::make_shared<TlsReadServer>(tls), mode, port, address) {}

}  // namespace Tamsel::Receiver
