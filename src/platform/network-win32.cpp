#include "platform/network.h"

#include <winsock2.h>

namespace Tamsel::Platform {

void SetSocketTimeouts(asio::ip::tcp::socket& socket, unsigned milliseconds) {
  const DWORD timeout = milliseconds;
  const SOCKET handle = socket.native_handle();
  setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
  setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
}

}  // namespace Tamsel::Platform
