#include "platform/network.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace Tamsel::Platform {

void SetSocketTimeouts(asio::ip::tcp::socket& socket, unsigned milliseconds) {
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
  timeout.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  const int handle = socket.native_handle();
  setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace Tamsel::Platform
