#pragma once

#include <string>

namespace Tamsel {

// The program's exit codes.
constexpr int kCommandLineComplete = 0;
constexpr int kUsageShown = 1;
constexpr int kCommandLineInvalid = 3;
// The event could not be handed to a sender (it did not fit into memory, or the network or the
// sender thread would not start), or the system refused a socket before any server may hold
// the event: nothing was sent.
constexpr int kDeliveryNotStarted = 4;
// The time limit of -timeout passed before the event was read or a server took it, or the
// delivery ended on an event that a server may hold without having confirmed it.
constexpr int kDeliveryGaveUp = 5;
// A server refused the event as every server would (an HTTP Event Collector's refusal of the
// token or the event): the run ended at once.
constexpr int kDeliveryRefused = 6;
// With -spool: the event was not delivered and waits in the spool for a later run, or (a run
// that drains the spool alone) events are left in the spool.
constexpr int kEventSpooled = 7;

// The message of a run that ends with kDeliveryNotStarted, for the given reason.
inline std::wstring DeliveryNotStartedText(const std::wstring& reason) {
  return L"Could not start delivery, nothing was sent: " + reason;
}

}  // namespace Tamsel
