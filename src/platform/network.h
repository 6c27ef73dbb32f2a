#pragma once

#include <asio/ip/tcp.hpp>
#include <string>

namespace Tamsel::Platform {

// Sets the receive and then the send time-out of a connected socket; failures are ignored.
void SetSocketTimeouts(asio::ip::tcp::socket& socket, unsigned milliseconds);

// Writes every byte of the payload to the connected socket, or returns the error that stopped
// it. A peer that takes nothing for as long as the socket's send time-out makes the write fail
// with a time-out error; a slow peer that keeps taking bytes does not.
asio::error_code WriteAll(asio::ip::tcp::socket& socket, const std::string& payload);

}  // namespace Tamsel::Platform
