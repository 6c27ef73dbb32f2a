#include "support/slow_network.h"

#include <sched.h>

#include <cstdlib>
#include <thread>

namespace Tamsel::Testing {

std::string InSlowNetwork(const std::string& rate, const std::function<void()>& body) {
  std::string whyNot;
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      whyNot = "needs the privilege to make a network namespace";
      return;
    }
    // Packets of the loopback's usual 64 KiB would not pass a shaper with a small burst. The
    // shell that system() starts is a child of this thread, and so in its namespace.
    const std::string link = "ip link set lo mtu 1500 up && tc qdisc add dev lo root tbf rate " +
                             rate + " burst 10kb latency 500ms";
    if (std::system(link.c_str()) != 0) {
      whyNot = "needs ip and tc to make a slow link";
      return;
    }
    body();
  }).join();
  return whyNot;
}

}  // namespace Tamsel::Testing
