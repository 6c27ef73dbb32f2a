#pragma once

#include <string>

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

// The JSON object that carries one event: "event" first, then "host", "index", "source" and
// "sourcetype" for the values that are not empty, in that order. All texts are UTF-8.
std::string HecEventBody(const std::string& event, const std::string& host,
                         const std::string& index, const std::string& source,
                         const std::string& sourcetype);

// The body of a query for the acknowledgement with the given id.
std::string HecAckBody(unsigned long long ackId);

// The path that acknowledgements of the endpoint's channel are asked for at.
std::string HecAckPath(const HecEndpoint& endpoint);

// One whole HTTP/1.1 POST of the body to the path, with the endpoint's token and channel, ending
// the connection after the answer.
std::string HecRequest(const HecEndpoint& endpoint, const std::string& path,
                       const std::string& body, const std::string& userAgent);

}  // namespace Tamsel::Network
