#pragma once

#include "app/cmdline.h"
#include "network/delivery_protocol.h"
#include "network/payload.h"
#include "network/server_endpoint.h"

namespace Tamsel {

// What -dryrun shows in place of a delivery. Nothing is connected to and no name is resolved.

// Writes to standard output the bytes that the protocol's request for the payload would be for
// the server, exactly as a delivery makes them, the server's port read as the number it names;
// over TLS or through the run's proxy after a line that says so (they would go encrypted, or to
// the proxy). False when the port names no service that the system knows.
bool ShowRequest(Network::DeliveryProtocol& protocol, const Network::Payload& payload,
                 const ServerEndpoint& server, const CmdLineConfig& config);

// The dry run of a complete command line, whose files have all been read: shows the request that
// the run's first server would get for its event in the protocol, and returns the exit code.
int DryRun(CmdLineConfig& config, Network::DeliveryProtocol& protocol);

}  // namespace Tamsel
