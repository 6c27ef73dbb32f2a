#include "network/hec_request.h"

#include <utility>

#include "network/json_text.h"

namespace Tamsel::Network {

namespace {

constexpr std::string_view kEventMember = "{\"event\":";

void AppendField(std::string& body, const char* name, const std::string& value) {
  if (value.empty()) return;
  body += ',';
  AppendJsonString(body, name);
  body += ':';
  AppendJsonString(body, value);
}

// "time" in seconds since 1970 with the milliseconds as its fraction: 1798846406.123.
void AppendTime(std::string& body, long long milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  std::string fraction = std::to_string(milliseconds % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  body += ",\"time\":" + std::to_string(milliseconds / 1000) + "." + fraction;
}

// The port is left out of Host where it is the scheme's own, as browsers and curl do.
bool IsDefaultPort(const std::string& port, bool https) {
  return port == (https ? "443" : "80");
}

}  // namespace

HecEventBody::HecEventBody(std::string event, const std::string& host, const std::string& index,
                           const std::string& source, const std::string& sourcetype,
                           std::optional<long long> givenAt)
    : event(std::move(event)) {
  if (givenAt) AppendTime(fields, *givenAt);
  AppendField(fields, "host", host);
  AppendField(fields, "index", index);
  AppendField(fields, "source", source);
  AppendField(fields, "sourcetype", sourcetype);
  fields += '}';
  size = kEventMember.size() + JsonStringSize(this->event) + fields.size();
}

void HecEventBody::PutInto(PieceWriter& out) const {
  out.Put(kEventMember);
  PutJsonString(out, event);
  out.Put(fields);
}

std::string HecAckBody(unsigned long long ackId) {
  return "{\"acks\":[" + std::to_string(ackId) + "]}";
}

std::string HecAckPath(const HecEndpoint& endpoint) {
  return "/services/collector/ack?channel=" + endpoint.channel;
}

HecRequest::HecRequest(const HecEndpoint& endpoint, const std::string& path,
                       const Payload& body, const std::string& userAgent)
    : body(body) {
  head.reserve(512);
  head += "POST " + path + " HTTP/1.1\r\n";
  head += "Host: " + endpoint.host;
  if (!IsDefaultPort(endpoint.port, endpoint.https)) head += ":" + endpoint.port;
  head += "\r\n";
  head += "Authorization: Splunk " + endpoint.token + "\r\n";
  head += "X-Splunk-Request-Channel: " + endpoint.channel + "\r\n";
  head += "Content-Type: application/json\r\n";
  head += "Content-Length: " + std::to_string(body.Size()) + "\r\n";
  head += "User-Agent: " + userAgent + "\r\n";
  head += "Connection: close\r\n\r\n";
}

void HecRequest::PutInto(PieceWriter& out) const {
  out.Put(head);
  body.PutInto(out);
}

}  // namespace Tamsel::Network
