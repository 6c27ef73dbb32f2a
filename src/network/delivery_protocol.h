#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "network/connection.h"
#include "network/payload.h"

namespace Tamsel::Network {

// How a delivery over one server's connection ended.
enum class DeliveryOutcome {
  Delivered,  // the server has the event
  Failed,     // another server, or a later pass, may take it
  // The server may hold the event but did not confirm it: a collector took it and did not
  // acknowledge it, or the event went out whole and the confirmation failed. As after Failed,
  // another server or a later pass gets it; a run that gives up says that this one may have it.
  NotConfirmed,
  Refused,    // the server refused the event as every server would: no further tries
  // The server took the event and cannot confirm it (a collector that refuses the polls for its
  // acknowledgement): no further tries either, since they would make copies; the run gives up.
  Unconfirmable,
  OutOfTime,  // the deadline ended the delivery before the server told how it went
};

// Called by a delivery at the moment the server may have come to hold the event without having
// confirmed it yet (a collector's answer that took it, the end of a whole write), so that the
// sender knows when. It counts only where the delivery then ends in NotConfirmed, Unconfirmable
// or OutOfTime.
using TakenSignal = std::function<void()>;

// A protocol that events go to a server in, over a connection the sender has just made. The
// sender's passes, fail-over and time limit are the same for every protocol.
class DeliveryProtocol {
 public:
  virtual ~DeliveryProtocol() = default;
  // The payload that carries one event (in UTF-8) with its metadata, holding the event's text,
  // which it is handed, as the one copy of it for every try. givenAt is the moment of an event
  // given earlier and delivered only now (milliseconds since 1970, UTC), which a protocol that
  // can carry it carries; none for an event of this run.
  virtual std::unique_ptr<const Payload> MakePayload(std::string event, const std::wstring& host,
                                                     const std::wstring& index,
                                                     const std::wstring& source,
                                                     const std::wstring& sourcetype,
                                                     std::optional<long long> givenAt) = 0;
  // Hands the sink the bytes that Deliver writes first for the payload to the server at host
  // (UTF-8, as given) on port (the number it connects to), made by the same code: what a dry
  // run shows of a delivery. The sink's first error, else {}.
  virtual asio::error_code WriteRequest(const Payload& payload, const std::string& host,
                                        unsigned short port, const PayloadSink& sink) = 0;
  // Delivers the payload over the connection, just made to host:port, and logs the outcome.
  // Every step takes at most the connection's step limit, and keeps the deadline: what the
  // sender gives this server of the run's time; taken is called once the server may hold the
  // event.
  virtual DeliveryOutcome Deliver(Connection& connection, const Payload& payload,
                                  const std::string& host, const std::string& port,
                                  Deadline runDeadline, const TakenSignal& taken) = 0;
  // The credentials of the proxy that the connections go through ("user:password"): a server's
  // text that the delivery shows has them hidden, as given and in Base64. A protocol that shows
  // no text of the server's has nothing to hide.
  virtual void SetProxyCredentials(std::string) {}
};

}  // namespace Tamsel::Network
