/*
 * Moves a call into a heap object that a second thread owns and destroys, so that the call can
 * outlast its caller, whose wait ends at the run's deadline.
 */
#include "app/time_limited_call.h"

#include <memory>
#include <new>
#include <utility>

#include "platform/thread.h"

namespace Tamsel {

namespace {

unsigned CallOnItsThread(void* handedOver) {
  const std::unique_ptr<std::function<void()>> call(
      static_cast<std::function<void()>*>(handedOver));
  (*call)();
  return 0;
}

}  // namespace

TimeLimitedCall CallWithinTimeLimit(std::function<void()> call, unsigned seconds,
                                    std::chrono::steady_clock::time_point start, int& errorNumber) {
  std::function<void()>* handedOver = nullptr;
  try {
    handedOver = new std::function<void()>(std::move(call));
  } catch (const std::bad_alloc&) {
    // Allocation failed before the move, so call still holds its target.
    call();
    return TimeLimitedCall::Done;
  }
  std::unique_ptr<Platform::ThreadHandle> thread =
      Platform::ThreadHandle::Start(CallOnItsThread, handedOver, errorNumber);
  if (!thread) {
    // No thread took the object over, so it is freed here.
    delete handedOver;
    return TimeLimitedCall::NoThread;
  }
  const auto deadline = start + std::chrono::seconds(seconds);
  // Rounding up makes a remainder of 0.4 ms a wait of 1 ms, not 0; a deadline already past gives
  // 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const unsigned waitMs = left.count() > 0 ? static_cast<unsigned>(left.count()) : 0;
  return thread->WaitForEnd(waitMs) ? TimeLimitedCall::Done : TimeLimitedCall::TimedOut;
}

}  // namespace Tamsel
