#include "app/dry_run.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/exit_codes.h"
#include "app/spool.h"
#include "app/spool_run.h"
#include "logging/logger.h"
#include "network/port_number.h"
#include "network/tcp_client_splunk.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "util/text_conversion.h"

namespace Tamsel {

namespace {

// How many of the bytes end with a whole UTF-8 character: the rest is the start of one that the
// next piece completes.
std::size_t WholeCharacters(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

// Shows the request of each event that waits in the spool, oldest first, after a line that names
// its file; a file that a drain would set aside is named on the error stream. Nothing is moved
// or removed. The number of requests shown, or nothing when the server's port names no service.
std::optional<std::size_t> ShowSpooled(const Spool& spool, Network::DeliveryProtocol& protocol,
                                       const ServerEndpoint& server, const CmdLineConfig& config) {
  std::size_t shown = 0;
  for (const std::wstring& name : spool.Waiting()) {
    std::wstring problem;
    std::optional<SpooledEvent> event = spool.Read(name, problem);
    if (!event) {
      LogMessage(LogLevel::Warn,
                 L"The spool file " + spool.PathOf(name) +
                     (problem.empty() ? L" is no whole spool file" : L" cannot be read: " + problem) +
                     L"; a run would move it to " + spool.AsidePath(name, Spool::kDamagedFolder));
      continue;
    }
    Platform::WriteConsoleText(Platform::ConsoleStream::Output,
                               FillIn(L"The spool file %s would go to %s:%s as:\n",
                                      {spool.PathOf(name), server.host, server.port}));
    const std::unique_ptr<const Network::Payload> payload = protocol.MakePayload(
        std::move(event->event), event->host, event->index, event->source, event->sourcetype,
        event->givenAt);
    if (!ShowRequest(protocol, *payload, server, config)) return std::nullopt;
    ++shown;
  }
  return shown;
}

// The line before the bytes where they would not go to the server straight and in the clear:
// through the proxy's tunnel, encrypted by TLS, or both. The credentials are named by their file.
std::wstring RouteLine(const ServerEndpoint& server, const CmdLineConfig& config) {
  std::wstring line = FillIn(L"These bytes would go to %s:%s", {server.host, server.port});
  if (config.proxy) {
    line += FillIn(L" through the proxy %s:%s", {config.proxy->host, config.proxy->port});
    if (!config.proxyAuthFile.empty()) {
      line += FillIn(L" with the credentials from %s", {config.proxyAuthFile});
    }
  }
  if (config.tls) line += config.proxy ? L", encrypted by TLS" : L" encrypted by TLS";
  return line + L":\n";
}

}  // namespace

bool ShowRequest(Network::DeliveryProtocol& protocol, const Network::Payload& payload,
                 const ServerEndpoint& server, const CmdLineConfig& config) {
  const std::optional<unsigned short> port = Network::PortNumber(server.port);
  if (!port) return false;
  if (config.tls || config.proxy) {
    Platform::WriteConsoleText(Platform::ConsoleStream::Output, RouteLine(server, config));
  }
  // A console shows the bytes as text, so a character that two pieces share waits for the next.
  std::string unfinished;
  protocol.WriteRequest(payload, WideToUtf8(server.host), *port,
                        [&unfinished](std::string_view piece) {
                          unfinished.append(piece);
                          const std::size_t whole = WholeCharacters(unfinished);
                          Platform::WriteConsoleBytes(Platform::ConsoleStream::Output,
                                                      std::string_view(unfinished).substr(0, whole));
                          unfinished.erase(0, whole);
                          return asio::error_code{};
                        });
  Platform::WriteConsoleBytes(Platform::ConsoleStream::Output, unfinished);
  return true;
}

int DryRun(CmdLineConfig& config, Network::DeliveryProtocol& protocol) {
  const ServerEndpoint& first = config.servers[Network::FirstServerOfPass(
      Platform::SystemTimeAsFileTime(), config.servers.size())];
  try {
    std::optional<std::size_t> spooled = 0;
    if (!config.spoolFolder.empty()) {
      const Spool spool(config.spoolFolder);
      if (const int result = CheckSpoolFolder(spool)) return result;
      spooled = ShowSpooled(spool, protocol, first, config);
    }
    if (spooled && config.drainOnly) return kCommandLineComplete;
    if (spooled && *spooled > 0) {
      Platform::WriteConsoleText(Platform::ConsoleStream::Output,
                                 FillIn(L"The run's own event would go to %s:%s as:\n",
                                        {first.host, first.port}));
    }
    const std::unique_ptr<const Network::Payload> payload = protocol.MakePayload(
        std::move(config.event), config.host, config.index, config.source, config.sourcetype,
        std::nullopt);
    if (!spooled || !ShowRequest(protocol, *payload, first, config)) {
      // The parser has found the name in the services database: it has gone meanwhile.
      LogMessage(LogLevel::Error, L"The parameter -server does not have the expected format "
                                  L"'servername:port'");
      return kCommandLineInvalid;
    }
  } catch (const std::bad_alloc&) {
    LogMessage(LogLevel::Error, DeliveryNotStartedText(L"not enough memory for the event"));
    return kDeliveryNotStarted;
  }
  return kCommandLineComplete;
}

}  // namespace Tamsel
