#include "platform/service_name.h"

#include <winsock2.h>

#include "util/text_conversion.h"

namespace Tamsel::Platform {

bool IsKnownTcpService(const std::wstring& name) {
  const std::string utf8 = WideToUtf8(name);
  if (utf8.empty() || utf8.find('\0') != std::string::npos) return false;
  // The services database is Winsock's: it needs its own start, which counts, so this one does
  // not end the network library's.
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  const bool known = getservbyname(utf8.c_str(), "tcp") != nullptr;
  WSACleanup();
  return known;
}

}  // namespace Tamsel::Platform
