#pragma once

#include <string>

namespace Tamsel::Platform {

// Whether the system knows name as the name of a TCP service (its services database: /etc/services
// and what else the system consults), so that the resolver can turn it into a port.
bool IsKnownTcpService(const std::wstring& name);

}  // namespace Tamsel::Platform
