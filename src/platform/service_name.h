#pragma once

#include <optional>
#include <string>

namespace Tamsel::Platform {

// The port number that the system knows name by as a TCP service (its services database:
// /etc/services and what else the system consults), the port the resolver turns the name into;
// none for a name it does not know. Only the services database is read: no name is resolved.
std::optional<unsigned short> TcpServicePort(const std::wstring& name);

}  // namespace Tamsel::Platform
