#pragma once

#include <string>

namespace Tamsel {

// One server as typed: the text before and after the colon of a "-server" value.
struct ServerEndpoint {
  std::wstring host;
  std::wstring port;
};

inline bool operator==(const ServerEndpoint& a, const ServerEndpoint& b) {
  return a.host == b.host && a.port == b.port;
}

}  // namespace Tamsel
