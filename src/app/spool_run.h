#pragma once

#include <chrono>

#include "app/cmdline.h"
#include "app/spool.h"
#include "network/tcp_client_splunk.h"

namespace Tamsel {

// A run with -spool, whose client is set up and its sender thread running: delivers the events
// that wait in the spool, oldest first, and then the run's own, and keeps the run's own event in
// the spool when no server took it, also when the run is asked to end first. Returns the exit
// code.
// Whether the spool's folder may be used: 0, or kCommandLineInvalid with the reason logged.
int CheckSpoolFolder(const Spool& spool);

int RunWithSpool(Network::TcpClientSplunk& client, CmdLineConfig& config,
                 std::chrono::steady_clock::time_point start);

}  // namespace Tamsel
