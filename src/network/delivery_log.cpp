#include "network/delivery_log.h"

#include "logging/logger.h"
#include "util/text_conversion.h"

namespace Tamsel::Network {

void LogDelivered(std::size_t bytes, const std::string& host, const std::string& port) {
  LogMessage(LogLevel::Info, FillIn(L"Successfully sent %d bytes to %s:%s",
                                    {DecimalText(bytes), Utf8ToWide(host), Utf8ToWide(port)}));
}

void LogServerFailure(LogLevel level, const wchar_t* format, const std::string& host,
                      const std::string& port, const std::wstring& reason) {
  const std::wstring wideHost = Utf8ToWide(host);
  const std::wstring widePort = Utf8ToWide(port);
  LogFailureOf(level, wideHost + L":" + widePort, FillIn(format, {wideHost, widePort, reason}),
               reason);
}

void LogSendingFailed(const std::string& host, const std::string& port,
                      const std::wstring& reason) {
  LogServerFailure(LogLevel::Error, L"Sending to %s:%s failed with: %s", host, port, reason);
}

}  // namespace Tamsel::Network
