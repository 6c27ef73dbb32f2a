#pragma once

#include <optional>
#include <string>

namespace Tamsel::Network {

// The port number that a server's or a proxy's port names, as the command line takes it: digits
// from 1 to 65535 (leading zeros allowed), or the name of a TCP service that the system knows;
// none for anything else. No name is resolved.
std::optional<unsigned short> PortNumber(const std::wstring& port);

}  // namespace Tamsel::Network
