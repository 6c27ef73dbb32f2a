#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <utility>

namespace Tamsel {

// How a call within the run's time limit ended.
enum class TimeLimitedCall {
  Done,
  // The limit passed first.
  TimedOut,
  // The system refused the thread that the call needs: it did not run, since nothing could then
  // hold the limit over it (a read from a FIFO that no writer opens would wait for ever).
  NoThread,
};

// Runs call on a thread of its own and waits for it until the run's time limit of the given
// seconds, started at start, has passed. After a time-out the thread stays blocked in what it
// does (a read from a pipe whose writer never ends it) until the process ends, so call must own,
// through what it captures, all that it touches. Where the system refuses the thread, errorNumber
// says why. Where it refuses the memory to hand call over, call runs here without the limit.
TimeLimitedCall CallWithinTimeLimit(std::function<void()> call, unsigned seconds,
                                    std::chrono::steady_clock::time_point start, int& errorNumber);

// The same for a call that gives a result, which goes to result once the call is done. Where the
// system refuses the memory to share the result with the thread, read runs here without the
// limit.
template <typename Result, typename Read>
TimeLimitedCall ReadWithinTimeLimit(const Read& read, unsigned seconds,
                                    std::chrono::steady_clock::time_point start, Result& result,
                                    int& errorNumber) {
  std::shared_ptr<Result> shared;  // shared with the reading thread, which may outlast the run
  TimeLimitedCall outcome;
  try {
    shared = std::make_shared<Result>();
    outcome = CallWithinTimeLimit([shared, read] { *shared = read(); }, seconds, start,
                                  errorNumber);
  } catch (const std::bad_alloc&) {
    result = read();
    return TimeLimitedCall::Done;
  }
  if (outcome == TimeLimitedCall::Done) result = std::move(*shared);
  return outcome;
}

}  // namespace Tamsel
