// The TLS streams of the loopback collector, on OpenSSL through Asio's TLS streams.

#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <asio/write.hpp>

#include "hec_receiver.h"
#include "hec_stream.h"

namespace Tamsel::Receiver {

namespace {

using asio::ip::tcp;

constexpr std::chrono::milliseconds kCloseAfter{200};

class TlsHecStream : public HecStream {
 public:
  TlsHecStream(const std::shared_ptr<tcp::socket>& socket,
               const std::shared_ptr<asio::ssl::context>& context)
      : socket(socket), context(context), stream(*socket, *context) {}

  void Start(Done done) override {
    stream.async_handshake(asio::ssl::stream_base::server, std::move(done));
  }
  void ReadSome(char* buffer, std::size_t size, Read done) override {
    stream.async_read_some(asio::buffer(buffer, size), std::move(done));
  }
  void WriteAll(const std::shared_ptr<std::string>& bytes, Done done) override {
    asio::async_write(stream, asio::buffer(*bytes),
                      [bytes, done](const asio::error_code& error, std::size_t) { done(error); });
  }
  // Sends its close_notify and closes the connection soon after, as HTTP servers do, whether or
  // not the client has answered with its own by then.
  void End(std::function<void()> done) override {
    auto timer = std::make_shared<asio::steady_timer>(socket->get_executor(), kCloseAfter);
    stream.async_shutdown([this, done, timer](const asio::error_code&) {
      timer->cancel();
      asio::error_code ignored;
      socket->close(ignored);
      done();
    });
    timer->async_wait([socket = socket](const asio::error_code& error) {
      asio::error_code ignored;
      if (!error) socket->close(ignored);
    });
  }

 private:
  std::shared_ptr<tcp::socket> socket;
  std::shared_ptr<asio::ssl::context> context;
  asio::ssl::stream<tcp::socket&> stream;
};

}  // namespace

HecStreamMaker MakeTlsHecStreams(const TlsServerSettings& tls) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->use_certificate_chain(asio::buffer(tls.certificatePem));
  context->use_private_key(asio::buffer(tls.privateKeyPem), asio::ssl::context::pem);
  return [context](const std::shared_ptr<tcp::socket>& socket) {
    return std::make_unique<TlsHecStream>(socket, context);
  };
}

HecReceiver::HecReceiver(const TlsServerSettings& tls, HecSettings settings)
    : HecReceiver(MakeTlsHecStreams(tls), std::move(settings)) {}

}  // namespace Tamsel::Receiver
