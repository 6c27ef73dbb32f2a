#include "network/hec_answer.h"

#include <nlohmann/json.hpp>

namespace Tamsel::Network {

namespace {

using nlohmann::json;

json ParseObject(std::string_view body) {
  json value = json::parse(body.begin(), body.end(), nullptr, false);
  return value.is_object() ? value : json();
}

}  // namespace

HecAnswer ParseHecAnswer(std::string_view body) {
  HecAnswer answer;
  const json object = ParseObject(body);
  if (!object.is_object()) return answer;
  answer.isObject = true;
  const auto text = object.find("text");
  if (text != object.end() && text->is_string()) answer.text = text->get<std::string>();
  const auto code = object.find("code");
  if (code != object.end() && code->is_number_integer()) answer.code = code->get<long long>();
  const auto ackId = object.find("ackId");
  if (ackId != object.end() && ackId->is_number_unsigned()) {
    answer.ackId = ackId->get<unsigned long long>();
  }
  return answer;
}

std::optional<bool> ParseAckState(std::string_view body, unsigned long long ackId) {
  const json object = ParseObject(body);
  if (!object.is_object()) return std::nullopt;
  const auto acks = object.find("acks");
  if (acks == object.end() || !acks->is_object()) return std::nullopt;
  const auto state = acks->find(std::to_string(ackId));
  if (state == acks->end() || !state->is_boolean()) return std::nullopt;
  return state->get<bool>();
}

// Redirections are never followed: the request carries the token, and a collector that moved is
// a setting to mend, as a wrong token is. Time-outs, throttling and the server's own faults may
// pass.
HecVerdict JudgeHecAnswer(int status, const HecAnswer& answer) {
  if (status == 200) {
    if (!answer.code) return HecVerdict::NotACollector;
    if (*answer.code != 0) return HecVerdict::Retry;
    return answer.ackId ? HecVerdict::AwaitAck : HecVerdict::Delivered;
  }
  if (status == 408 || status == 429) return HecVerdict::Retry;
  if (status >= 300 && status < 500) return HecVerdict::Refused;
  return HecVerdict::Retry;
}

}  // namespace Tamsel::Network
