#pragma once

#include <asio/error_code.hpp>
#include <memory>
#include <optional>
#include <string>

#include "network/byte_stream.h"
#include "network/http_response.h"
#include "network/proxy_settings.h"

namespace Tamsel::Network {

// How a connect through the proxy failed in the tunnel itself, before the server was reached.
struct TunnelFailure {
  enum class Kind {
    // The proxy could not be reached: every server of the pass goes through it.
    ProxyFailed,
    // The proxy did not open the tunnel to this server (it could not reach it, it broke off, its
    // answer was none to trust, or it did not answer in time, as a proxy does whose own connect
    // to the server hangs): the next server may fare better.
    ServerFailed,
    // The proxy refused the tunnel (407, 403, 405: it needs other credentials, or forbids the
    // port): it would refuse every server alike.
    Refused,
  };
  Kind kind;
  // The proxy's answer ("HTTP 502 Bad Gateway") or why there was none, fit for a message, with
  // the credentials hidden.
  std::wstring reason;
  // Where the proxy did not answer in time: the time it had ("10 seconds"), so that a message
  // that names the proxy says so once, not after "did not open the tunnel".
  std::optional<std::wstring> answerLimit;
};

// The proxy's tunnel: the stream below connects to the HTTP proxy (only the proxy's name is
// resolved here), which is asked with CONNECT to open a tunnel to the server, named as given;
// once it has, the layers above talk to the server through it as over the stream below. The
// proxy's answer must come within the step limit and is read with the HTTP response reader and
// its limits; what came after the answer's headers is the server's, and the first Read hands it
// on.
class ProxyTunnel final : public StreamLayer {
 public:
  ProxyTunnel(std::unique_ptr<ByteStream> below, ProxySettings proxy);

  asio::error_code Connect(const std::string& host, const std::string& port,
                           Deadline deadline) override;
  asio::error_code Read(std::string& received, Deadline deadline) override;
  void Close() override;
  // Proxies such as tinyproxy end the tunnel at this side's end of stream, closing it towards the
  // server and this side alike: nothing that the server sends after it comes back.
  bool OpenAfterEndSending() const override { return false; }
  // The server's port, as the tunnel was asked for it.
  unsigned short PeerPort() const override;
  // A failure in the tunnel names the proxy and says what it answered: a message that names
  // only the server (a poll's) would blame it for the proxy.
  std::wstring DescribeConnectFailure(const asio::error_code& error) const override;

  // After a Connect that failed in the tunnel: how; none after any other.
  const std::optional<TunnelFailure>& Failure() const { return failure; }
  // "host:port", as given, for messages.
  std::wstring ProxyName() const;

 private:
  // Asks the proxy for the tunnel and reads its answer by the deadline.
  asio::error_code Open(const std::string& host, unsigned short port, Deadline deadline,
                        bool cutByTheDeadline);
  // The read of the answer failed: the proxy did not answer in time, closed, or broke off.
  asio::error_code Unanswered(const asio::error_code& error, bool cutByTheDeadline);
  // What the answer, read to the end of its head, means; lastRead is the read that ended it,
  // whose bytes after the head are the server's.
  asio::error_code TakeAnswer(const HttpResponseReader& reader, const std::string& lastRead);
  asio::error_code Fail(TunnelFailure::Kind kind, std::wstring reason,
                        const asio::error_code& error,
                        std::optional<std::wstring> answerLimit = std::nullopt);

  const ProxySettings proxy;
  std::optional<TunnelFailure> failure;
  std::string early;  // the server's bytes that came with the proxy's answer, for Read
  unsigned short serverPort = 0;
};

// The request that asks the proxy for a tunnel to host (an IPv6 address in brackets) on port,
// with Basic authentication where there are credentials ("user:password").
std::string TunnelRequest(const std::string& host, unsigned short port,
                          const std::string& credentials);

enum class TunnelError { Refused = 1, NotOpened };

asio::error_code MakeErrorCode(TunnelError error);

}  // namespace Tamsel::Network
