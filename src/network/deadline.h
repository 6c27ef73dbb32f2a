#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "platform/clock.h"

namespace Tamsel::Network {

// The moment by which a step must be over; kNoDeadline lets it take as long as the system does.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// The deadline that a step of the given length, starting at now, must keep within an outer one.
inline Deadline WithinFrom(Deadline now, std::chrono::milliseconds length, Deadline outer) {
  return outer - now > length ? now + length : outer;
}

inline Deadline WithinFromNow(std::chrono::milliseconds length, Deadline outer) {
  return WithinFrom(std::chrono::steady_clock::now(), length, outer);
}

// The deadline of a connect attempt to one server, made at now with untried servers of the pass
// still to go (this one included): an equal share of what remains before the outer deadline,
// never less than floor nor more than what remains, so that a server that does not answer
// cannot eat the time of the ones after it.
inline Deadline ShareOfWhatRemains(Deadline now, Deadline outer, std::size_t untried,
                                   std::chrono::milliseconds floor) {
  if (outer == kNoDeadline || outer <= now || untried <= 1) return outer;
  const auto share = std::max<Deadline::duration>((outer - now) / untried, floor);
  return WithinFrom(now, std::chrono::duration_cast<std::chrono::milliseconds>(share), outer);
}

// How long to pause at now before the next pass: pause, cut to what remains before the outer
// deadline, and never below zero, however late now is.
inline std::chrono::milliseconds PauseWithin(Deadline now, std::chrono::milliseconds pause,
                                             Deadline outer) {
  if (outer == kNoDeadline) return pause;
  if (outer <= now) return std::chrono::milliseconds::zero();
  // Rounded up, so that a pause cut short ends at or after the deadline, not just before it.
  return std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(outer - now));
}

// Sleeps until now() has reached end, with sleep(milliseconds). The system's sleep keeps time by
// a clock of its own and may wake a little before end by the steady clock; a step begun then, in
// a pause cut to a deadline, would be made with no time left.
template <typename Now, typename Sleep>
void SleepUntil(Deadline end, Now now, Sleep sleep) {
  for (Deadline at = now(); at < end; at = now()) {
    sleep(std::chrono::ceil<std::chrono::milliseconds>(end - at));
  }
}

inline void SleepUntil(Deadline end) {
  SleepUntil(end, [] { return std::chrono::steady_clock::now(); },
             [](std::chrono::milliseconds length) {
               Platform::SleepMilliseconds(static_cast<unsigned>(length.count()));
             });
}

}  // namespace Tamsel::Network
