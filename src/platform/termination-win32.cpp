#include "platform/termination.h"

#include <windows.h>

#include <utility>

#include "util/no_destructor.h"

namespace Tamsel::Platform {

namespace {

NoDestructor<std::function<void()>> onTermination;

// The system calls this on a thread of its own, which is where onTermination runs.
BOOL WINAPI NoteRequest(DWORD) {
  (*onTermination)();
  return TRUE;
}

}  // namespace

bool WatchTerminationRequests(std::function<void()> onRequest) {
  *onTermination = std::move(onRequest);
  return SetConsoleCtrlHandler(NoteRequest, TRUE) != 0;
}

}  // namespace Tamsel::Platform
