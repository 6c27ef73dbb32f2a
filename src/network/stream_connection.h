#pragma once

#include <asio/error_code.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "network/byte_stream.h"
#include "network/connection.h"

namespace Tamsel::Network {

// The connection that the delivery protocols use, over the stack of byte streams that the run
// built (a socket; a proxy's tunnel; TLS), whose top stream it talks to.
class StreamConnection : public Connection {
 public:
  explicit StreamConnection(std::unique_ptr<ByteStream> top);
  ~StreamConnection() override;

  asio::error_code Connect(const std::string& host, const std::string& port,
                           Deadline deadline) override;
  asio::error_code Write(const Payload& payload, Deadline deadline) override;
  Confirmation Confirm(Deadline deadline, asio::error_code& error) override;
  asio::error_code Read(std::string& received, Deadline deadline) override;
  void ExpectAnswer() override;
  void Close() override;
  unsigned short PeerPort() const override;
  std::wstring DescribeConnectFailure(const asio::error_code& error) const override;
  void SetStepLimit(std::chrono::milliseconds limit) override;

 private:
  // Reads up to the end of the stream that follows this side's end, or fails.
  asio::error_code AwaitEnd(Deadline deadline);

  const std::unique_ptr<ByteStream> top;
};

}  // namespace Tamsel::Network
