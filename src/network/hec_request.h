#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "network/payload.h"

namespace Tamsel::Network {

// Where an HTTP Event Collector request goes and what authorises it.
struct HecEndpoint {
  std::string host;  // UTF-8, as the user gave it
  std::string port;  // in digits
  bool https = false;
  std::string token;    // visible ASCII only: it goes into a header
  std::string channel;  // the run's channel, a UUID
};

// The timestamp at the start of an event is recognised as a TCP input recognises it.
inline constexpr const char* kHecEventPath =
    "/services/collector/event?auto_extract_timestamp=true";

// The JSON object that carries one event: "event" first, then "time" for an event given at an
// earlier moment (milliseconds since 1970, UTC; the collector takes seconds with a fraction),
// then "host", "index", "source" and "sourcetype" for the values that are not empty, in that
// order. All texts are UTF-8. The event
// is the one copy of its text: it is escaped as the body goes out, each time it goes out, after
// one pass at the start that counts what the escapes make of it.
class HecEventBody final : public Payload {
 public:
  HecEventBody(std::string event, const std::string& host, const std::string& index,
               const std::string& source, const std::string& sourcetype,
               std::optional<long long> givenAt = std::nullopt);
  std::size_t Size() const override { return size; }
  void PutInto(PieceWriter& out) const override;

 private:
  const std::string event;
  std::string fields;  // the members after the event, escaped, and the closing brace
  std::size_t size = 0;
};

// The body of a query for the acknowledgement with the given id.
std::string HecAckBody(unsigned long long ackId);

// The path that acknowledgements of the endpoint's channel are asked for at.
std::string HecAckPath(const HecEndpoint& endpoint);

// One HTTP/1.1 POST of the body to the path, with the endpoint's token and channel, ending the
// connection after the answer. The body goes out as the request does, and must outlive it.
class HecRequest final : public Payload {
 public:
  HecRequest(const HecEndpoint& endpoint, const std::string& path, const Payload& body,
             const std::string& userAgent);
  std::size_t Size() const override { return head.size() + body.Size(); }
  void PutInto(PieceWriter& out) const override;

 private:
  std::string head;  // the request line and the headers, up to the blank line
  const Payload& body;
};

}  // namespace Tamsel::Network
