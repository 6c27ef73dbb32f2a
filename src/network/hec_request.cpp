#include "network/hec_request.h"

#include "network/json_text.h"

namespace Tamsel::Network {

namespace {

void AppendField(std::string& body, const char* name, const std::string& value) {
  if (value.empty()) return;
  body += ',';
  AppendJsonString(body, name);
  body += ':';
  AppendJsonString(body, value);
}

// The port is left out of Host where it is the scheme's own, as browsers and curl do.
bool IsDefaultPort(const std::string& port, bool https) {
  return port == (https ? "443" : "80");
}

}  // namespace

std::string HecEventBody(const std::string& event, const std::string& host,
                         const std::string& index, const std::string& source,
                         const std::string& sourcetype) {
  std::string body;
  body.reserve(event.size() + event.size() / 8 + 64 + host.size() + index.size() +
               source.size() + sourcetype.size());
  body += "{\"event\":";
  AppendJsonString(body, event);
  AppendField(body, "host", host);
  AppendField(body, "index", index);
  AppendField(body, "source", source);
  AppendField(body, "sourcetype", sourcetype);
  body += '}';
  return body;
}

std::string HecAckBody(unsigned long long ackId) {
  return "{\"acks\":[" + std::to_string(ackId) + "]}";
}

std::string HecAckPath(const HecEndpoint& endpoint) {
  return "/services/collector/ack?channel=" + endpoint.channel;
}

std::string HecRequest(const HecEndpoint& endpoint, const std::string& path,
                       const std::string& body, const std::string& userAgent) {
  std::string request;
  request.reserve(body.size() + 512);
  request += "POST " + path + " HTTP/1.1\r\n";
  request += "Host: " + endpoint.host;
  if (!IsDefaultPort(endpoint.port, endpoint.https)) request += ":" + endpoint.port;
  request += "\r\n";
  request += "Authorization: Splunk " + endpoint.token + "\r\n";
  request += "X-Splunk-Request-Channel: " + endpoint.channel + "\r\n";
  request += "Content-Type: application/json\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "User-Agent: " + userAgent + "\r\n";
  request += "Connection: close\r\n\r\n";
  request += body;
  return request;
}

}  // namespace Tamsel::Network
