#pragma once

// The byte stream that a collector connection runs over: the TCP socket itself, or TLS on it.

#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>

#include "loopback_receiver.h"

namespace Tamsel::Receiver {

class HecStream {
 public:
  using Done = std::function<void(const asio::error_code&)>;
  using Read = std::function<void(const asio::error_code&, std::size_t)>;

  virtual ~HecStream() = default;
  // The TLS handshake; at once for plain TCP.
  virtual void Start(Done done) = 0;
  virtual void ReadSome(char* buffer, std::size_t size, Read done) = 0;
  virtual void WriteAll(const std::shared_ptr<std::string>& bytes, Done done) = 0;
  // Ends the connection in order after the answer (with TLS, after a close_notify).
  virtual void End(std::function<void()> done) = 0;
};

using HecStreamMaker =
    std::function<std::unique_ptr<HecStream>(const std::shared_ptr<asio::ip::tcp::socket>&)>;

// TLS streams that show the given certificate.
HecStreamMaker MakeTlsHecStreams(const TlsServerSettings& tls);

}  // namespace Tamsel::Receiver
