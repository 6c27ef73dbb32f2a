#pragma once

// The exact bytes the tests expect of the program's requests to a collector on loopback, one
// spelling of the wire format for the unit and the end-to-end suites.

#include <cstddef>
#include <string>

namespace Tamsel::Testing {

inline std::string ExpectedCollectorRequest(const std::string& target, unsigned short port,
                                            const std::string& token,
                                            const std::string& channel,
                                            const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\n"
         "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
         "Authorization: Splunk " + token + "\r\n"
         "X-Splunk-Request-Channel: " + channel + "\r\n"
         "Content-Type: application/json\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n"
         "User-Agent: Quennick/1.0.0.0\r\n"
         "Connection: close\r\n\r\n" + body;
}

// The value of a request's header, as the program spells its name; empty where there is none.
inline std::string HeaderValue(const std::string& request, const std::string& name) {
  const std::string start = "\r\n" + name + ": ";
  const std::size_t at = request.find(start);
  if (at == std::string::npos) return "";
  const std::size_t from = at + start.size();
  return request.substr(from, request.find("\r\n", from) - from);
}

// The channel header's value of a request (a version-4 UUID, the same on every request of a
// run); empty where there is none.
inline std::string ChannelOf(const std::string& request) {
  return HeaderValue(request, "X-Splunk-Request-Channel");
}

inline const char kEventTarget[] = "/services/collector/event?auto_extract_timestamp=true";

}  // namespace Tamsel::Testing
