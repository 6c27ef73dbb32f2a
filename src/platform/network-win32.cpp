#include "platform/network.h"

#include <asio/write.hpp>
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

// Windows ends a blocking send at the socket's send time-out with WSAETIMEDOUT, which Asio's
// write reports as it is.
asio::error_code WriteAll(asio::ip::tcp::socket& socket, const std::string& payload) {
  asio::error_code error;
  asio::write(socket, asio::buffer(payload), error);
  return error;
}

}  // namespace Tamsel::Platform
