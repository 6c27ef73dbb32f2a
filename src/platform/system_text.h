#pragma once

#include <string>
#include <system_error>

namespace Tamsel::Platform {

// Turns narrow text from the system (error messages, in the ANSI code page on Windows and in the
// locale's encoding elsewhere) into wide text. Never fails: what cannot be decoded becomes U+FFFD.
std::wstring SystemTextToWide(const std::string& text);

// The system's text for the error as wide text, in the user's language where the system has
// one for it. A number that the system has no text for is named: "asio.system error 10060".
std::wstring DescribeSystemError(const std::error_code& error);

}  // namespace Tamsel::Platform
