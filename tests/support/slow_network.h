#pragma once

// A private network namespace whose loopback is a slow link, for the cases about what a link's
// speed does to a delivery. POSIX only: it needs the privilege to make a namespace, and ip and tc.

#include <functional>
#include <string>

#include "support/privilege.h"

namespace Tamsel::Testing {

// Runs body on a thread of its own in a private network namespace whose loopback passes rate
// (tc's notation: "1mbit", "10mbit") in packets of an Ethernet's size, so that an event of some
// size is still on its way while a server does something to the connection, and a server's
// reads free room in its buffers a packet at a time. The receivers that body makes, the threads
// it starts and the programs it runs are in the namespace; the machine's network is left alone.
// Returns why it could not, or "".
std::string InSlowNetwork(const std::string& rate, const std::function<void()>& body);

}  // namespace Tamsel::Testing
