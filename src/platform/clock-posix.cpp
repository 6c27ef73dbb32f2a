#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace Tamsel::Platform {

namespace {
// Seconds from 1 January 1601, where the Windows file time starts, to 1 January 1970.
constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ull;
}  // namespace

std::uint64_t SystemTimeAsFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<std::uint64_t>(now.tv_sec) + kSecondsFrom1601To1970) * 10000000ull +
         static_cast<std::uint64_t>(now.tv_nsec) / 100u;
}

void SleepMilliseconds(unsigned milliseconds) {
  timespec pause{static_cast<time_t>(milliseconds / 1000),
                 static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) == -1 && errno == EINTR) {
  }
}

}  // namespace Tamsel::Platform
