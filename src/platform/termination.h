#pragma once

#include <functional>

namespace Tamsel::Platform {

// From now on, a request to end the process (Ctrl+C, Ctrl+Break, the console's close, the user's
// logoff or the system's shutdown on Windows; SIGINT, SIGTERM or SIGHUP on POSIX systems) calls
// onRequest once, on a thread of its own, instead of ending the process; the process goes on
// meanwhile, and onRequest ends it. Windows ends a closed console's process on its own a few
// seconds later. Called once; false when the requests could not be watched (they then end the
// process as before).
bool WatchTerminationRequests(std::function<void()> onRequest);

}  // namespace Tamsel::Platform
