#pragma once

#include <string>

namespace Tamsel::Network {

// The HTTP proxy that a run's connections go through, each in a tunnel of its own (CONNECT).
struct ProxySettings {
  std::string host;  // UTF-8, as given; the proxy's name is the only one that the client resolves
  std::string port;
  // "user:password" for the proxy's Basic authentication; empty for none. Never shown: a text
  // of the proxy's or a server's that echoes it shows "<credentials>" in its place.
  std::string credentials;
};

}  // namespace Tamsel::Network
