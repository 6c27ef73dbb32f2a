#include "network/hec_delivery.h"

#include <asio/error.hpp>
#include <algorithm>
#include <optional>
#include <utility>

#include "logging/logger.h"
#include "network/delivery_log.h"
#include "network/hec_request.h"
#include "network/proxy_tunnel.h"
#include "network/server_text.h"
#include "platform/system_text.h"
#include "util/quantity_text.h"
#include "util/text_conversion.h"

namespace Tamsel::Network {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::wstring CodeText(const HecAnswer& answer) {
  if (!answer.code) return L"";
  const long long code = *answer.code;
  const std::wstring digits = DecimalText(code < 0 ? 0ull - static_cast<unsigned long long>(code)
                                                   : static_cast<unsigned long long>(code));
  return code < 0 ? L"-" + digits : digits;
}

// The collector's own text where it gave one, else the status line's.
std::wstring AnswerText(const HecExchange& exchange) {
  return ServerText(exchange.answer.text.empty() ? exchange.reason : exchange.answer.text);
}

// Why an exchange that did not end in an answer to judge failed.
std::wstring ExchangeFailure(const HecExchange& exchange) {
  if (exchange.error) return Platform::DescribeSystemError(exchange.error);
  if (exchange.state == HttpResponseReader::State::TooLarge) {
    return L"the server's answer is too large";
  }
  return L"the server's answer is not a valid HTTP response";
}

bool Answered(const HecExchange& exchange) {
  return !exchange.error && exchange.state == HttpResponseReader::State::Complete;
}

// An answer as the log tells it: "HTTP 503 Server is busy (code 9)".
std::wstring AnswerReason(const HecExchange& exchange) {
  std::wstring reason = L"HTTP " + DecimalText(static_cast<unsigned>(exchange.status));
  const std::wstring text = AnswerText(exchange);
  if (!text.empty()) reason += L" " + text;
  if (exchange.answer.code) reason += L" (code " + CodeText(exchange.answer) + L")";
  return reason;
}

void LogRetry(const HecExchange& exchange, const std::string& host, const std::string& port) {
  LogSendingFailed(host, port, AnswerReason(exchange));
}

// A poll that failed is told, though the wait goes on: the collector may answer the next one.
void LogPollFailed(const std::string& host, const std::string& port, const std::wstring& reason) {
  LogServerFailure(LogLevel::Warn, L"Polling %s:%s for the acknowledgement failed with: %s", host,
                   port, reason);
}

// The collector took the event and will not tell what became of it, to any poll: sent again,
// it would make a copy each time.
void LogUnpollable(const std::string& host, const std::string& port, const std::wstring& reason) {
  LogMessage(LogLevel::Error,
             FillIn(L"The server %s:%s took the event but its acknowledgement could not be "
                    L"polled: %s; it may already be indexed",
                    {Utf8ToWide(host), Utf8ToWide(port), reason}));
}

void LogRefusal(const HecExchange& exchange, const std::string& host, const std::string& port) {
  std::wstring details = L"HTTP " + DecimalText(static_cast<unsigned>(exchange.status));
  if (exchange.answer.code) details += L", code " + CodeText(exchange.answer);
  LogMessage(LogLevel::Error, FillIn(L"The server %s:%s refused the event: %s (%s)",
                                     {Utf8ToWide(host), Utf8ToWide(port), AnswerText(exchange),
                                      details}));
}

}  // namespace

HecDelivery::HecDelivery(std::string token, std::string channel, bool https,
                         std::string userAgent, HecAckTiming timing)
    : token(std::move(token)),
      channel(std::move(channel)),
      https(https),
      timing(std::move(timing)),
      userAgent(std::move(userAgent)) {}

std::unique_ptr<const Payload> HecDelivery::MakePayload(std::string event,
                                                        const std::wstring& host,
                                                        const std::wstring& index,
                                                        const std::wstring& source,
                                                        const std::wstring& sourcetype,
                                                        std::optional<long long> givenAt) {
  return std::make_unique<HecEventBody>(std::move(event), WideToUtf8(host), WideToUtf8(index),
                                        WideToUtf8(source), WideToUtf8(sourcetype), givenAt);
}

HecExchange HecDelivery::Exchange(Connection& connection, const Payload& request,
                                  Deadline deadline, const TakenSignal& written) {
  HecExchange exchange;
  HttpResponseReader reader;
  connection.ExpectAnswer();
  const asio::error_code writeError = connection.Write(request, deadline);
  exchange.written = !writeError;
  if (exchange.written && written) written();
  // A collector may answer before it has read the whole request (a 413 for one over its size
  // limit) and close, which fails the write: the answer that came before counts all the same.
  std::string received;
  asio::error_code readError;
  while (!readError && reader.Current() == HttpResponseReader::State::Incomplete) {
    received.clear();
    const asio::error_code error = connection.Read(received, deadline);
    if (error == asio::error::eof) {
      reader.End();
    } else if (error) {
      readError = error;
    } else {
      reader.Add(received);
    }
  }
  connection.Close();  // one request per connection
  exchange.state = reader.Current();
  if (exchange.state != HttpResponseReader::State::Complete) {
    exchange.error = writeError ? writeError : readError;
  }
  if (exchange.state == HttpResponseReader::State::Complete) {
    exchange.status = reader.Status();
    exchange.reason = reader.Reason();
    exchange.body = reader.Body();
    exchange.answer = ParseHecAnswer(exchange.body);
    // The texts that a message may show.
    HideTexts(exchange.reason);
    HideTexts(exchange.answer.text);
  }
  return exchange;
}

// A collector may echo the token it was given ("Invalid token: Splunk <the token>"), and one
// behind a proxy the proxy's credentials.
void HecDelivery::HideTexts(std::string& text) const {
  static const std::string kTokenStandIn = "<token>";
  HideSecret(text, token, kTokenStandIn);
  HideCredentials(text, proxyCredentials);
}

// Host names the port in digits, as HTTP has it, whether it was given so or as a service name.
HecEndpoint HecDelivery::EndpointOf(const std::string& host, unsigned short port) const {
  return HecEndpoint{host, std::to_string(port), https, token, channel};
}

HecRequest HecDelivery::EventRequest(const HecEndpoint& endpoint, const Payload& body) const {
  return HecRequest(endpoint, kHecEventPath, body, userAgent);
}

asio::error_code HecDelivery::WriteRequest(const Payload& payload, const std::string& host,
                                           unsigned short port, const PayloadSink& sink) {
  return WritePayload(EventRequest(EndpointOf(host, port), payload), sink);
}

// The payload is the event's body, which the request writes out as it goes.
DeliveryOutcome HecDelivery::Deliver(Connection& connection, const Payload& payload,
                                     const std::string& host, const std::string& port,
                                     Deadline runDeadline, const TakenSignal& taken) {
  const HecEndpoint endpoint = EndpointOf(host, connection.PeerPort());
  // A large event's request takes the time its size needs on a slow link, as a TCP input's does.
  const HecExchange exchange = Exchange(connection, EventRequest(endpoint, payload),
                                        WithinFromNow(connection.WriteLimit(payload.Size()),
                                                      runDeadline),
                                        taken);
  if (!Answered(exchange)) {
    LogSendingFailed(host, port, ExchangeFailure(exchange));
    // Once the whole request is there, a collector may have taken the event and lost only its
    // answer.
    return exchange.written ? DeliveryOutcome::NotConfirmed : DeliveryOutcome::Failed;
  }
  switch (JudgeHecAnswer(exchange.status, exchange.answer)) {
    case HecVerdict::Delivered:
      LogDelivered(payload.Size(), host, port);
      return DeliveryOutcome::Delivered;
    case HecVerdict::AwaitAck:
      taken();  // from the answer on, which said that the collector took it
      return AwaitAcknowledgement(connection, endpoint, *exchange.answer.ackId, payload.Size(),
                                  host, port, runDeadline);
    case HecVerdict::Refused:
      LogRefusal(exchange, host, port);
      return DeliveryOutcome::Refused;
    case HecVerdict::NotACollector:
      LogSendingFailed(host, port, L"the server's answer is not a collector's");
      return DeliveryOutcome::Failed;
    case HecVerdict::Retry:
      break;
  }
  LogRetry(exchange, host, port);
  return DeliveryOutcome::Failed;
}

// The acknowledgement lives on the indexer behind the collector that took the event, so every
// poll goes to the same server, each on a connection of its own. A poll that fails for a reason
// that may pass is tried again at the next interval; only the limit resends the event, and a
// refusal of the polls ends the delivery with the event left where it is.
DeliveryOutcome HecDelivery::AwaitAcknowledgement(Connection& connection,
                                                  const HecEndpoint& endpoint,
                                                  unsigned long long ackId,
                                                  std::size_t payloadSize,
                                                  const std::string& host,
                                                  const std::string& port,
                                                  Deadline runDeadline) {
  const WholePayload body(HecAckBody(ackId));
  const HecRequest request(endpoint, HecAckPath(endpoint), body, userAgent);
  const Deadline ackDeadline = steady_clock::now() + timing.ackLimit;
  milliseconds interval = timing.firstPoll;
  for (;;) {
    SleepUntil(std::min({steady_clock::now() + interval, ackDeadline, runDeadline}));
    if (steady_clock::now() >= runDeadline) return DeliveryOutcome::OutOfTime;
    if (steady_clock::now() >= ackDeadline) {
      LogMessage(LogLevel::Error,
                 FillIn(L"No acknowledgement from %s:%s within %s",
                        {Utf8ToWide(host), Utf8ToWide(port), DurationText(timing.ackLimit)}));
      return DeliveryOutcome::NotConfirmed;
    }
    // A poll too ends with the wait for the acknowledgement.
    const Deadline stepDeadline =
        WithinFromNow(connection.StepLimit(), std::min(runDeadline, ackDeadline));
    if (const asio::error_code error = connection.Connect(host, port, stepDeadline)) {
      // A proxy that refuses the tunnel refuses every poll alike, as a collector that refuses
      // them does.
      if (error == MakeErrorCode(TunnelError::Refused)) {
        LogUnpollable(host, port, connection.DescribeConnectFailure(error));
        return DeliveryOutcome::Unconfirmable;
      }
      LogPollFailed(host, port, connection.DescribeConnectFailure(error));
    } else {
      const HecExchange poll = Exchange(connection, request, stepDeadline);
      if (!Answered(poll)) {
        LogPollFailed(host, port, ExchangeFailure(poll));
      } else if (poll.status == 200) {
        const std::optional<bool> indexed = ParseAckState(poll.body, ackId);
        if (indexed == true) {
          LogDelivered(payloadSize, host, port);
          return DeliveryOutcome::Delivered;
        }
        if (!indexed) {
          LogPollFailed(host, port, L"the server's answer is not a valid acknowledgement");
        }
      } else if (JudgeHecAnswer(poll.status, poll.answer) == HecVerdict::Refused) {
        LogUnpollable(host, port, AnswerReason(poll));
        return DeliveryOutcome::Unconfirmable;
      } else {
        LogPollFailed(host, port, AnswerReason(poll));
      }
    }
    interval = std::min(interval * 2, timing.longestInterval);
  }
}

}  // namespace Tamsel::Network
