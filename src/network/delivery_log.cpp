#include "network/delivery_log.h"

#include "logging/logger.h"
#include "util/text_conversion.h"

namespace Tamsel::Network {

void LogDelivered(std::size_t bytes, const std::string& host, const std::string& port) {
  LogMessage(LogLevel::Info, FillIn(L"Successfully sent %d bytes to %s:%s",
                                    {DecimalText(bytes), Utf8ToWide(host), Utf8ToWide(port)}));
}

void LogSendingFailed(const std::string& host, const std::string& port,
                      const std::wstring& reason) {
  LogMessage(LogLevel::Error, FillIn(L"Sending to %s:%s failed with: %s",
                                     {Utf8ToWide(host), Utf8ToWide(port), reason}));
}

}  // namespace Tamsel::Network
