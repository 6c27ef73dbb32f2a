#include "network/port_number.h"

#include "platform/service_name.h"

namespace Tamsel::Network {

std::optional<unsigned short> PortNumber(const std::wstring& port) {
  if (port.empty()) return std::nullopt;
  if (port.find_first_not_of(L"0123456789") != std::wstring::npos) {
    return Platform::TcpServicePort(port);
  }
  unsigned long number = 0;
  for (const wchar_t digit : port) {
    number = number * 10 + static_cast<unsigned long>(digit - L'0');
    if (number > 65535) return std::nullopt;
  }
  if (number == 0) return std::nullopt;
  return static_cast<unsigned short>(number);
}

}  // namespace Tamsel::Network
