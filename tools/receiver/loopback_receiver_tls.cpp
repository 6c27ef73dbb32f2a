// The TLS side of the loopback receiver, on OpenSSL through Asio's TLS streams.

#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <memory>
#include <vector>

#include "loopback_receiver.h"
#include "read_server.h"

namespace Tamsel::Receiver {

namespace {

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket&>;

void SetVersions(SSL_CTX* native, TlsVersions versions) {
  switch (versions) {
    case TlsVersions::OutdatedOnly:
      // OpenSSL 3 offers these versions only at security level 0.
      SSL_CTX_set_security_level(native, 0);
      SSL_CTX_set_min_proto_version(native, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(native, TLS1_1_VERSION);
      return;
    case TlsVersions::Tls12Only:
      SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
      SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION);
      return;
    case TlsVersions::Tls13Only:
      SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION);
      return;
    case TlsVersions::Current:
      SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
      return;
  }
}

class TlsReadServer : public ReadServer, public std::enable_shared_from_this<TlsReadServer> {
 public:
  explicit TlsReadServer(const TlsServerSettings& settings)
      : context(asio::ssl::context::tls_server),
        renegotiatedCertificatePem(settings.renegotiatedCertificatePem),
        renegotiatedKeyPem(settings.renegotiatedKeyPem) {
    context.set_options(asio::ssl::context::default_workarounds |
                        asio::ssl::context::single_dh_use);
    SSL_CTX* native = context.native_handle();
    // A test server must be able to show weak certificates (SHA-1 signatures, RSA-1024 keys):
    // refusing them is the client's business.
    SSL_CTX_set_security_level(native, 0);
    SetVersions(native, settings.versions);
    if (!settings.tls12Ciphers.empty()) {
      SSL_CTX_set_cipher_list(native, settings.tls12Ciphers.c_str());
    }
    context.use_certificate_chain(asio::buffer(settings.certificatePem));
    context.use_private_key(asio::buffer(settings.privateKeyPem), asio::ssl::context::pem);
    if (!settings.clientCaPem.empty()) {
      context.add_certificate_authority(asio::buffer(settings.clientCaPem));
      context.add_verify_path("/nonexistent");  // nothing but the given CA
      X509_STORE* store = SSL_CTX_get_cert_store(native);
      BIO* text = BIO_new_mem_buf(settings.clientCaPem.data(),
                                  static_cast<int>(settings.clientCaPem.size()));
      while (X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
      }
      ERR_clear_error();
      BIO_free(text);
      context.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    }
  }

  bool Serves(ConnectionMode mode) const override {
    return mode == ConnectionMode::Read || mode == ConnectionMode::EndSessionAfterHandshake ||
           mode == ConnectionMode::ReadPartThenEndSession || mode == ConnectionMode::Renegotiate ||
           mode == ConnectionMode::Flood || mode == ConnectionMode::ReadThenReset ||
           mode == ConnectionMode::DropAfterHandshake || mode == ConnectionMode::SilentThenDrop;
  }

  void Serve(const std::shared_ptr<tcp::socket>& socket, ConnectionMode mode,
             Record record) override {
    // A close_notify goes out at once, not held back behind the server's last records until
    // the close's reset drops it: the client then always sees how the session ended.
    asio::error_code ignored;
    socket->set_option(tcp::no_delay(true), ignored);
    if (mode == ConnectionMode::EndSessionAfterHandshake ||
        mode == ConnectionMode::DropAfterHandshake) {
      EndSessionAfterHandshake(*socket, mode == ConnectionMode::EndSessionAfterHandshake);
      record(nullptr, 0, true);
      return;
    }
    auto session = std::make_shared<Session>(Session{socket, TlsStream(*socket, context),
                                                     std::move(record),
                                                     std::vector<char>(64 * 1024), mode, 0});
    session->stream.async_handshake(
        asio::ssl::stream_base::server,
        [self = shared_from_this(), session](const asio::error_code& error) {
          if (error) {
            self->End(session);
            return;
          }
          if (session->mode == ConnectionMode::SilentThenDrop) return self->DropLater(session);
          if (session->mode == ConnectionMode::Flood) self->FloodNext(session);
          self->ReadNext(session);
        });
  }

 private:
  struct Session {
    std::shared_ptr<tcp::socket> socket;  // the stream works on it
    TlsStream stream;
    Record record;
    std::vector<char> buffer;
    ConnectionMode mode;
    std::size_t read;
  };

  void ReadNext(const std::shared_ptr<Session>& session) {
    std::size_t want = session->buffer.size();
    if (session->mode == ConnectionMode::ReadPartThenEndSession) {
      want = std::min(want, kStallAfterBytes - session->read);
    }
    session->stream.async_read_some(
        asio::buffer(session->buffer.data(), want),
        [self = shared_from_this(), session](const asio::error_code& error, std::size_t count) {
          session->record(session->buffer.data(), count, false);
          session->read += count;
          if (!error) {
            self->AfterRead(session);
          } else if (error == asio::error::eof && session->mode == ConnectionMode::Flood) {
            // Everything has been read, and the records go on, unanswered.
          } else if (error == asio::error::eof &&
                     session->mode == ConnectionMode::ReadThenReset) {
            self->Reset(session);  // everything read, and no close_notify in answer
          } else if (error == asio::error::eof) {
            // The client's close_notify: everything has been read; answer it and close.
            self->EndSession(session);
          } else {
            self->End(session);
          }
        });
  }

  // Records of kFloodByte without pause, for as long as the connection lasts.
  void FloodNext(const std::shared_ptr<Session>& session) {
    static const std::vector<char> flood(16 * 1024, kFloodByte);
    asio::async_write(session->stream, asio::buffer(flood),
                      [self = shared_from_this(), session](const asio::error_code& error,
                                                           std::size_t) {
                        if (!error) self->FloodNext(session);
                      });
  }

  void AfterRead(const std::shared_ptr<Session>& session) {
    if (session->mode == ConnectionMode::ReadPartThenEndSession &&
        session->read >= kStallAfterBytes) {
      return EndSessionUnread(session);
    }
    if (session->mode == ConnectionMode::Renegotiate) {
      // Once. The handshake call puts the request out; the new handshake itself then runs
      // inside the reads that follow.
      session->mode = ConnectionMode::Read;
      SSL* ssl = session->stream.native_handle();
      if (!renegotiatedCertificatePem.empty()) ShowInTheNextHandshake(ssl);
      if (SSL_renegotiate(ssl) == 1) {
        session->stream.async_handshake(
            asio::ssl::stream_base::server,
            [self = shared_from_this(), session](const asio::error_code& error) {
              if (error) return self->End(session);
              self->ReadNext(session);
            });
        return;
      }
    }
    ReadNext(session);
  }

  // The renegotiated certificate, its intermediates and its key, for the session alone. The
  // client asks to resume its session in the new handshake, which would show no certificate.
  void ShowInTheNextHandshake(SSL* ssl) const {
    SSL_set_options(ssl, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    BIO* text = BIO_new_mem_buf(renegotiatedCertificatePem.data(),
                                static_cast<int>(renegotiatedCertificatePem.size()));
    bool first = true;
    while (X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr)) {
      if (first) {
        SSL_use_certificate(ssl, certificate);
      } else {
        SSL_add1_chain_cert(ssl, certificate);
      }
      first = false;
      X509_free(certificate);
    }
    BIO_free(text);
    text = BIO_new_mem_buf(renegotiatedKeyPem.data(), static_cast<int>(renegotiatedKeyPem.size()));
    if (EVP_PKEY* key = PEM_read_bio_PrivateKey(text, nullptr, nullptr, nullptr)) {
      SSL_use_PrivateKey(ssl, key);
      EVP_PKEY_free(key);
    }
    BIO_free(text);
    ERR_clear_error();
  }

  // Closes without a close_notify once kSilenceBeforeDrop has passed, with whatever came unread.
  void DropLater(const std::shared_ptr<Session>& session) {
    auto timer = std::make_shared<asio::steady_timer>(session->socket->get_executor(),
                                                      kSilenceBeforeDrop);
    timer->async_wait([self = shared_from_this(), session, timer](const asio::error_code&) {
      self->End(session);
    });
  }

  // On the socket itself, blocking for a moment on the receiver's thread: OpenSSL then reads
  // no byte past the client's Finished, and the event that the client sends after it stays
  // unread in the system, where the close turns it into a reset, as a relay's close does. With
  // closeNotify false, the close comes without one.
  void EndSessionAfterHandshake(tcp::socket& socket, bool closeNotify) {
    const int handle = socket.native_handle();
    const timeval limit{5, 0};  // a client that never completes the handshake
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    asio::error_code ignored;
    SSL* ssl = SSL_new(context.native_handle());
    if (ssl && SSL_set_fd(ssl, handle) == 1) {
      SSL_set_accept_state(ssl);
      if (SSL_accept(ssl) == 1 && closeNotify) SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
    socket.close(ignored);
  }

  // Sends the server's close_notify and closes at once, whatever the client sends meanwhile or
  // has sent: with the receiving side shut, the wait for the client's close_notify ends at
  // once, and what is left unread makes the close a reset.
  void EndSessionUnread(const std::shared_ptr<Session>& session) {
    asio::error_code ignored;
    session->socket->shutdown(tcp::socket::shutdown_receive, ignored);
    EndSession(session);
  }

  // Sends the server's close_notify, reads the client's if it has not come yet, and closes.
  void EndSession(const std::shared_ptr<Session>& session) {
    session->stream.async_shutdown(
        [self = shared_from_this(), session](const asio::error_code&) { self->End(session); });
  }

  void Reset(const std::shared_ptr<Session>& session) {
    asio::error_code ignored;
    session->socket->set_option(asio::socket_base::linger(true, 0), ignored);
    End(session);
  }

  void End(const std::shared_ptr<Session>& session) {
    asio::error_code ignored;
    session->socket->close(ignored);
    session->record(nullptr, 0, true);
  }

  asio::ssl::context context;
  const std::string renegotiatedCertificatePem;
  const std::string renegotiatedKeyPem;
};

}  // namespace

LoopbackReceiver::LoopbackReceiver(const TlsServerSettings& tls, ConnectionMode mode,
                                   unsigned short port, const std::string& address)
    : LoopbackReceiver(std::make_shared<TlsReadServer>(tls), mode, port, address) {}

}  // namespace Tamsel::Receiver
