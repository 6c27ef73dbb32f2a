#pragma once

#include <cstdint>

namespace Tamsel::Platform {

// The system time as a count of 100-nanosecond intervals since 1 January 1601 (UTC).
std::uint64_t SystemTimeAsFileTime();

void SleepMilliseconds(unsigned milliseconds);

}  // namespace Tamsel::Platform
