#include "platform/termination.h"

#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/thread.h"
#include "util/no_destructor.h"

namespace Tamsel::Platform {

namespace {

// A signal handler may do little: it posts the semaphore, and the watcher's thread does the rest.
sem_t requested;
NoDestructor<std::function<void()>> onTermination;

void NoteRequest(int) {
  const int savedErrno = errno;
  sem_post(&requested);
  errno = savedErrno;
}

unsigned WatchRequests(void*) {
  while (sem_wait(&requested) != 0) {
  }
  (*onTermination)();
  return 0;
}

}  // namespace

bool WatchTerminationRequests(std::function<void()> onRequest) {
  if (sem_init(&requested, 0, 0) != 0) return false;
  *onTermination = std::move(onRequest);
  int errorNumber = 0;
  // The thread runs until the process ends; its handle may go.
  if (!ThreadHandle::Start(WatchRequests, nullptr, errorNumber)) return false;
  struct sigaction action {};
  action.sa_handler = NoteRequest;
  sigemptyset(&action.sa_mask);
  // The calls that the system can restart go on where the signal came in.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(signal, &action, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace Tamsel::Platform
