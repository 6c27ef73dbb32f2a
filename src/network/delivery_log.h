#pragma once

#include <cstddef>
#include <string>

#include "logging/logger.h"

namespace Tamsel::Network {

// The lines that every kind of delivery writes about a server, named by host and port (UTF-8)
// as the user gave them.

// "Successfully sent <bytes> bytes to <host>:<port>", at level Info.
void LogDelivered(std::size_t bytes, const std::string& host, const std::string& port);
// A failure of the server: the format with its %s filled in with host, port and reason. The
// server is its subject, so that the same failure again is only counted once repeats are
// collapsed (-quiet).
void LogServerFailure(LogLevel level, const wchar_t* format, const std::string& host,
                      const std::string& port, const std::wstring& reason);
// "Sending to <host>:<port> failed with: <reason>", at level Error.
void LogSendingFailed(const std::string& host, const std::string& port, const std::wstring& reason);

}  // namespace Tamsel::Network
