#pragma once

#include <optional>
#include <string>

#include "network/delivery_protocol.h"

namespace Tamsel::Network {

// Events to a Splunk TCP data input: the event behind its "***SPLUNK*** " header line, written
// whole over the connection and confirmed by the server's orderly close, which the server's
// system must have acknowledged all of.
class TcpInputDelivery final : public DeliveryProtocol {
 public:
  std::unique_ptr<const Payload> MakePayload(std::string event, const std::wstring& host,
                                             const std::wstring& index, const std::wstring& source,
                                             const std::wstring& sourcetype,
                                             std::optional<long long> givenAt) override;
  asio::error_code WriteRequest(const Payload& payload, const std::string& host,
                                unsigned short port, const PayloadSink& sink) override;
  DeliveryOutcome Deliver(Connection& connection, const Payload& payload,
                          const std::string& host, const std::string& port,
                          Deadline runDeadline, const TakenSignal& taken) override;
};

}  // namespace Tamsel::Network
