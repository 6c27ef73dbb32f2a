#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tamsel::Network {

// What an HTTP Event Collector said in the JSON body of its answer.
struct HecAnswer {
  bool isObject = false;  // the body was a JSON object at all
  std::string text;       // "text", empty where it gave none
  std::optional<long long> code;
  std::optional<unsigned long long> ackId;  // given where the token has acknowledgement on
};

HecAnswer ParseHecAnswer(std::string_view body);

// The state of one acknowledgement in the answer to a query for it (`{"acks":{"N":true}}`):
// nothing where the answer does not say.
std::optional<bool> ParseAckState(std::string_view body, unsigned long long ackId);

// What an answer means for the delivery.
enum class HecVerdict {
  Delivered,  // 200 with code 0
  AwaitAck,   // 200 with an acknowledgement id to ask about
  Retry,      // a failure that another server or a later try may cure
  Refused,    // every server would refuse the same request
  // A 200 without the numeric "code" that a collector's every answer has: another service on
  // the port, which holds nothing of the event.
  NotACollector,
};

HecVerdict JudgeHecAnswer(int status, const HecAnswer& answer);

}  // namespace Tamsel::Network
