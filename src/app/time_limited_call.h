#pragma once

#include <chrono>
#include <functional>

namespace Tamsel {

// Runs call on a thread of its own and waits for it until the run's time limit of the given
// seconds, started at start, has passed: false when the limit passed first. The thread then
// stays blocked in what it does (a read from a pipe whose writer never ends it) until the process
// ends, so call must own, through what it captures, all that it touches. Where the system
// refuses the thread, or the memory to hand call over, call runs here without the limit.
bool CallWithinTimeLimit(std::function<void()> call, unsigned seconds,
                         std::chrono::steady_clock::time_point start);

}  // namespace Tamsel
