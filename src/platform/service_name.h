#pragma once

#include <optional>
#include <string>

namespace Tamsel::Platform {

// Whether the system knows name as the name of a TCP service (its services database: /etc/services
// and what else the system consults), so that the resolver can turn it into a port.
bool IsKnownTcpService(const std::wstring& name);

// The port number that the system knows name by as a TCP service; none for a name it does not
// know. Only the services database is read: no name is resolved.
std::optional<unsigned short> TcpServicePort(const std::wstring& name);

}  // namespace Tamsel::Platform
