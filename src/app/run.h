#pragma once

#include "app/cmdline.h"
#include "platform/arguments.h"

namespace Tamsel {

// The exit code of a complete command line whose event could not be handed to a sender: the
// network or the sender thread would not start, and nothing was sent.
constexpr int kDeliveryNotStarted = 4;
// The time limit of -timeout passed before a server took the event.
constexpr int kDeliveryGaveUp = 5;
// A server refused the event as every server would (an HTTP Event Collector's refusal of the
// token or the event): the run ended at once.
constexpr int kDeliveryRefused = 6;

static_assert(kEventNotHeld == kDeliveryNotStarted && kEventNotReadInTime == kDeliveryGaveUp,
              "an event file that fails for memory or time ends the run as a delivery does");

// The whole run of the program: reads its command line, delivers the event it names, and
// returns the exit code.
int RunProgram(const Platform::ArgumentReader& readArguments);

}  // namespace Tamsel
