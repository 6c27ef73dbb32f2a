#include "platform/service_name.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstdint>

#include <vector>

#include "util/text_conversion.h"

namespace Tamsel::Platform {

std::optional<unsigned short> TcpServicePort(const std::wstring& name) {
  // The resolver is handed the port in UTF-8, so the name is looked up in the same bytes.
  const std::string utf8 = WideToUtf8(name);
  if (utf8.empty() || utf8.find('\0') != std::string::npos) return std::nullopt;
  servent entry{};
  servent* found = nullptr;
  std::vector<char> buffer(4096);
  // The reentrant form: another thread of the process may be resolving meanwhile.
  while (getservbyname_r(utf8.c_str(), "tcp", &entry, buffer.data(), buffer.size(), &found) ==
             ERANGE &&
         buffer.size() < 1024 * 1024) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found) return std::nullopt;
  return ntohs(static_cast<std::uint16_t>(found->s_port));
}

}  // namespace Tamsel::Platform
