#pragma once

#include <cstdint>
#include <string>

namespace Tamsel {

// A moment of the system time (100-nanosecond intervals since 1 January 1601, UTC) as a message
// prints it: "2027-01-02 00:14:05 UTC", to the second, in UTC so that it reads the same on every
// machine that sees the line and in the server's logs.
std::wstring UtcTimeText(std::uint64_t fileTime);

}  // namespace Tamsel
