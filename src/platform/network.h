#pragma once

#include <asio/ip/tcp.hpp>

namespace Tamsel::Platform {

// Sets the receive and then the send time-out of a connected socket; failures are ignored.
void SetSocketTimeouts(asio::ip::tcp::socket& socket, unsigned milliseconds);

}  // namespace Tamsel::Platform
