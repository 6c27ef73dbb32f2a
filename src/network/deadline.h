#pragma once

#include <chrono>

namespace Tamsel::Network {

// The moment by which a step must be over; kNoDeadline lets it take as long as the system does.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// The deadline that a step of the given length, starting now, must keep within an outer one.
inline Deadline WithinFromNow(std::chrono::milliseconds length, Deadline outer) {
  const Deadline now = std::chrono::steady_clock::now();
  return outer - now > length ? now + length : outer;
}

}  // namespace Tamsel::Network
