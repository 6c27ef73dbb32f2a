#include "network/tcp_input_delivery.h"

#include <algorithm>

#include "logging/logger.h"
#include "network/delivery_log.h"
#include "network/event_framing.h"
#include "network/server_answer.h"
#include "platform/system_text.h"
#include "util/quantity_text.h"
#include "util/text_conversion.h"

namespace Tamsel::Network {

std::unique_ptr<const Payload> TcpInputDelivery::MakePayload(std::string event,
                                                             const std::wstring& host,
                                                             const std::wstring& index,
                                                             const std::wstring& source,
                                                             const std::wstring& sourcetype,
                                                             std::optional<long long>) {
  // The frame has no field for the moment of an event given earlier: it goes without it.
  return std::make_unique<WholePayload>(
      FrameEvent(std::move(event), host, index, source, sourcetype));
}

// The frame is the whole of what a server gets, whichever server it is.
asio::error_code TcpInputDelivery::WriteRequest(const Payload& payload, const std::string&,
                                                unsigned short, const PayloadSink& sink) {
  return WritePayload(payload, sink);
}

DeliveryOutcome TcpInputDelivery::Deliver(Connection& connection, const Payload& payload,
                                          const std::string& host, const std::string& port,
                                          Deadline runDeadline, const TakenSignal& taken) {
  const std::chrono::milliseconds stepLimit = connection.StepLimit();
  const Deadline writeBy = WithinFromNow(connection.WriteLimit(payload.Size()), runDeadline);
  asio::error_code error = connection.Write(payload, writeBy);
  if (!error) {
    taken();
    // What the write left in the send buffer may take the rest of the write's time to arrive.
    const Deadline confirmBy = std::max(WithinFromNow(stepLimit, runDeadline), writeBy);
    switch (connection.Confirm(confirmBy, error)) {
      case Confirmation::Confirmed:
        LogDelivered(payload.Size(), host, port);
        return DeliveryOutcome::Delivered;
      case Confirmation::TimedOut:
        // Cut short by the time limit, the wait proves nothing.
        if (confirmBy == runDeadline) return DeliveryOutcome::OutOfTime;
        // A TCP data input closes once it has read the end of the stream: one that does not may
        // have the event, or may be a system that took the bytes for a program that never reads.
        LogServerFailure(LogLevel::Error,
                         L"No confirmation from %s:%s within %s: the server did not close the "
                         L"connection",
                         host, port, DurationText(stepLimit));
        return DeliveryOutcome::NotConfirmed;
      case Confirmation::Failed:
        LogSendingFailed(host, port, Platform::DescribeSystemError(error));
        // An answer in HTTP or TLS tells that the server took no event; any other failure
        // after the whole write leaves it unknown whether the server read it.
        return IsAnswerMistake(error) ? DeliveryOutcome::Failed : DeliveryOutcome::NotConfirmed;
    }
  }
  LogSendingFailed(host, port, Platform::DescribeSystemError(error));
  return DeliveryOutcome::Failed;
}

}  // namespace Tamsel::Network
