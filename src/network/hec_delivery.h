#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "network/delivery_protocol.h"
#include "network/hec_answer.h"
#include "network/hec_request.h"
#include "network/http_response.h"

namespace Tamsel::Network {

// The pace of the polls for an indexer acknowledgement: the first after firstPoll, then at
// intervals that double up to longestInterval, until ackLimit after the event's answer. Tests
// put in a faster one; the program always has these.
struct HecAckTiming {
  std::chrono::milliseconds firstPoll{1000};
  std::chrono::milliseconds longestInterval{10000};
  std::chrono::milliseconds ackLimit{300000};
};

// What one HTTP exchange with a collector gave.
struct HecExchange {
  asio::error_code error;  // the connection failed or timed out
  bool written = false;    // the whole request went out
  HttpResponseReader::State state = HttpResponseReader::State::Incomplete;
  int status = 0;
  std::string reason;
  HecAnswer answer;
  std::string body;
};

// Events to an HTTP Event Collector: one POST of the event's JSON per connection, confirmed by the
// collector's answer and, where the token has acknowledgement on, by polls for the
// acknowledgement on the same server.
class HecDelivery : public DeliveryProtocol {
 public:
  // token: visible ASCII; channel: the run's UUID; userAgent: "Quennick/<version>".
  HecDelivery(std::string token, std::string channel, bool https, std::string userAgent,
              HecAckTiming timing = {});

  std::unique_ptr<const Payload> MakePayload(std::string event, const std::wstring& host,
                                             const std::wstring& index, const std::wstring& source,
                                             const std::wstring& sourcetype,
                                             std::optional<long long> givenAt) override;
  asio::error_code WriteRequest(const Payload& payload, const std::string& host,
                                unsigned short port, const PayloadSink& sink) override;
  DeliveryOutcome Deliver(Connection& connection, const Payload& payload,
                          const std::string& host, const std::string& port,
                          Deadline runDeadline, const TakenSignal& taken) override;
  void SetProxyCredentials(std::string credentials) override {
    proxyCredentials = std::move(credentials);
  }

 private:
  // Hides the token and the proxy's credentials in a text of the collector's.
  void HideTexts(std::string& text) const;
  // Sends the request over the connection and reads the answer, within the deadline; written is
  // called once the whole request has gone out.
  HecExchange Exchange(Connection& connection, const Payload& request, Deadline deadline,
                       const TakenSignal& written = {});
  // The request's view of the server at host on port.
  HecEndpoint EndpointOf(const std::string& host, unsigned short port) const;
  // The POST of an event's body to the endpoint, as every try and a dry run make it.
  HecRequest EventRequest(const HecEndpoint& endpoint, const Payload& body) const;
  // Polls the server for the acknowledgement until it is true, the acknowledgement limit or
  // the run's deadline; host and port as given, for the connections and the log.
  DeliveryOutcome AwaitAcknowledgement(Connection& connection, const HecEndpoint& endpoint,
                                       unsigned long long ackId, std::size_t payloadSize,
                                       const std::string& host, const std::string& port,
                                       Deadline runDeadline);

  const std::string token;
  const std::string channel;
  const bool https;
  const HecAckTiming timing;
  const std::string userAgent;
  std::string proxyCredentials;
};

}  // namespace Tamsel::Network
