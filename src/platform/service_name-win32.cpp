#include "platform/service_name.h"

#include <winsock2.h>

#include "util/text_conversion.h"

namespace Tamsel::Platform {

std::optional<unsigned short> TcpServicePort(const std::wstring& name) {
  const std::string utf8 = WideToUtf8(name);
  if (utf8.empty() || utf8.find('\0') != std::string::npos) return std::nullopt;
  // The services database is Winsock's: it needs its own start, which counts, so this one does
  // not end the network library's.
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::nullopt;
  std::optional<unsigned short> port;
  if (const servent* found = getservbyname(utf8.c_str(), "tcp")) {
    port = ntohs(static_cast<u_short>(found->s_port));
  }
  WSACleanup();
  return port;
}

}  // namespace Tamsel::Platform
