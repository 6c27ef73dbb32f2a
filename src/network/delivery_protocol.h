#pragma once

#include <memory>
#include <string>

#include "network/connection.h"
#include "network/payload.h"

namespace Tamsel::Network {

// How a delivery over one server's connection ended.
enum class DeliveryOutcome {
  Delivered,  // the server has the event
  Failed,     // another server, or a later pass, may take it
  Refused,    // the server refused the event as every server would: no further tries
  OutOfTime,  // the deadline ended the delivery before the server told how it went
};

// A protocol that events go to a server in, over a connection the sender has just made. The
// sender's passes, fail-over and time limit are the same for every protocol.
class DeliveryProtocol {
 public:
  virtual ~DeliveryProtocol() = default;
  // The payload that carries one event (in UTF-8) with its metadata, holding the event's text,
  // which it is handed, as the one copy of it for every try.
  virtual std::unique_ptr<const Payload> MakePayload(std::string event, const std::wstring& host,
                                                     const std::wstring& index,
                                                     const std::wstring& source,
                                                     const std::wstring& sourcetype) = 0;
  // Delivers the payload over the connection, just made to host:port, and logs the outcome.
  // Every step takes at most the connection's step limit, and keeps the deadline: what the
  // sender gives this server of the run's time.
  virtual DeliveryOutcome Deliver(Connection& connection, const Payload& payload,
                                  const std::string& host, const std::string& port,
                                  Deadline runDeadline) = 0;
};

}  // namespace Tamsel::Network
