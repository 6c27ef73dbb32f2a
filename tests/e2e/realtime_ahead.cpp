// Preloaded into the program under test: the system clock (CLOCK_REALTIME) reads an hour ahead of
// the clock that the system's timed waits on it keep to, as it would for a program that read the
// time just before the clock was stepped back an hour. The steady clock is left as it is.

#include <dlfcn.h>
#include <time.h>

namespace {

constexpr time_t kAhead = 3600;

using ClockGetTime = int (*)(clockid_t, timespec*);

bool IsSystemClock(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* now) {
  static const ClockGetTime system =
      reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = system(clock, now);
  if (result == 0 && IsSystemClock(clock)) now->tv_sec += kAhead;
  return result;
}
