#include "platform/thread.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/system_text.h"

namespace Tamsel::Platform {

namespace {

// What the thread and its handle share: the thread may outlive the handle and the other way round.
struct ThreadState {
  ThreadProc proc;
  void* argument;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t endedChanged = PTHREAD_COND_INITIALIZER;
  bool ended = false;
};

void* RunThread(void* raw) {
  auto* state = static_cast<std::shared_ptr<ThreadState>*>(raw);
  std::shared_ptr<ThreadState> shared = std::move(*state);
  delete state;
  shared->proc(shared->argument);
  pthread_mutex_lock(&shared->mutex);
  shared->ended = true;
  pthread_mutex_unlock(&shared->mutex);
  pthread_cond_broadcast(&shared->endedChanged);
  return nullptr;
}

// By the steady clock, as every wait of the program: a system clock stepped back (by NTP, or a
// virtual machine resumed) would lengthen the wait by the step.
timespec DeadlineAfter(unsigned milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace

struct ThreadHandle::Native {
  pthread_t thread;
  std::shared_ptr<ThreadState> state;
  bool joined = false;
};

ThreadHandle::ThreadHandle(std::unique_ptr<Native> native) : native(std::move(native)) {}

std::unique_ptr<ThreadHandle> ThreadHandle::Start(ThreadProc proc, void* argument,
                                                  int& errorNumber) {
  auto native = std::make_unique<Native>();
  native->state = std::make_shared<ThreadState>();
  native->state->proc = proc;
  native->state->argument = argument;
  auto* handedOver = new std::shared_ptr<ThreadState>(native->state);
  errorNumber = pthread_create(&native->thread, nullptr, RunThread, handedOver);
  if (errorNumber != 0) {
    delete handedOver;
    return nullptr;
  }
  return std::unique_ptr<ThreadHandle>(new ThreadHandle(std::move(native)));
}

ThreadHandle::~ThreadHandle() {
  if (!native->joined) pthread_detach(native->thread);
}

bool ThreadHandle::WaitForEnd(unsigned milliseconds) {
  if (native->joined) return true;
  ThreadState& state = *native->state;
  const timespec deadline = DeadlineAfter(milliseconds);
  pthread_mutex_lock(&state.mutex);
  int waitResult = 0;
  while (!state.ended && waitResult == 0) {
    waitResult = milliseconds == kInfinite
                     ? pthread_cond_wait(&state.endedChanged, &state.mutex)
                     : pthread_cond_clockwait(&state.endedChanged, &state.mutex,
                                              CLOCK_MONOTONIC, &deadline);
  }
  const bool ended = state.ended;
  pthread_mutex_unlock(&state.mutex);
  if (ended) {
    // Only the last steps of RunThread are left; joining releases the thread's resources.
    pthread_join(native->thread, nullptr);
    native->joined = true;
  }
  return ended;
}

std::wstring DescribeErrorNumber(int errorNumber) {
  return DescribeSystemError(std::error_code(errorNumber, std::generic_category()));
}

}  // namespace Tamsel::Platform
