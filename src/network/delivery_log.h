#pragma once

#include <cstddef>
#include <string>

namespace Tamsel::Network {

// The lines that every kind of delivery writes about a server, named by host and port (UTF-8)
// as the user gave them.

// "Successfully sent <bytes> bytes to <host>:<port>", at level Info.
void LogDelivered(std::size_t bytes, const std::string& host, const std::string& port);
// "Sending to <host>:<port> failed with: <reason>", at level Error.
void LogSendingFailed(const std::string& host, const std::string& port, const std::wstring& reason);

}  // namespace Tamsel::Network
