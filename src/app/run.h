#pragma once

#include "app/cmdline.h"
#include "network/tcp_client_splunk.h"
#include "platform/arguments.h"

namespace Tamsel {

// The whole run of the program: reads its command line, delivers the event it names, and
// returns the exit code.
int RunProgram(const Platform::ArgumentReader& readArguments);

// After the client's Stop: the run's exit code, from the result that the run had come to and
// how the client's deliveries ended. A failure of this machine that ended the delivery before
// any server may hold the event ends the run with kDeliveryNotStarted and its line.
int ResultOfDelivery(int result, const Network::TcpClientSplunk& client);

}  // namespace Tamsel
