#include "app/run.h"

#include <chrono>
#include <exception>
#include <new>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/cmdline.h"
#include "app/dry_run.h"
#include "app/event_file.h"
#include "app/spool_run.h"
#include "app/version_strings.h"
#include "logging/logger.h"
#include "network/hec_channel.h"
#include "network/hec_delivery.h"
#include "network/proxy_settings.h"
#include "network/tcp_client_splunk.h"
#include "network/tcp_input_delivery.h"
#include "network/tls_connection.h"
#include "platform/console.h"
#include "platform/system_text.h"
#include "platform/thread.h"
#include "platform/tls.h"
#include "util/text_conversion.h"

namespace Tamsel {

namespace {

using Network::TcpClientSplunk;

using RunStart = std::chrono::steady_clock::time_point;

// The time limit of -timeout covers the whole run from here, reading the event and the token
// included.
int ParseArguments(const Platform::ProgramArguments& arguments, CmdLineConfig& config,
                   RunStart start) {
  config.start = start;
  if (arguments.FirstInvalid() >= 0) {
    const auto argument = static_cast<unsigned>(arguments.FirstInvalid());
    LogMessage(LogLevel::Error,
               L"Argument " + DecimalText(argument) + L" is not valid text in the current locale");
    return kCommandLineInvalid;
  }
  // Called once the line is complete, so config holds its time limit.
  const EventFileReader readEventFile = [&config, start](const std::wstring& name) {
    if (config.timeoutSeconds == 0) return ReadEventFile(name);
    return ReadEventFileWithin(name, config.timeoutSeconds, start);
  };
  return ProcessCmdLine(arguments, config, readEventFile);
}

int DeliveryNotStarted(const std::wstring& reason) {
  LogMessage(LogLevel::Error, DeliveryNotStartedText(reason));
  return kDeliveryNotStarted;
}

const wchar_t* const kNoRandomSource = L"the system's random source failed";

// The protocol that the run's servers take events in, a collector's with the given token; none
// when the system's random source failed.
std::unique_ptr<Network::DeliveryProtocol> MakeProtocol(const CmdLineConfig& config,
                                                        const std::string& token) {
  if (!config.hec) return std::make_unique<Network::TcpInputDelivery>();
  // One channel for the run: the collector keeps a run's acknowledgements under it.
  const std::optional<std::string> channel = Network::NewHecChannel();
  if (!channel) return nullptr;
  return std::make_unique<Network::HecDelivery>(
      token, *channel, config.tls,
      "Quennick/" + WideToUtf8(GetVersionResourceString(L"FileVersion")));
}

// Shows what the run would send, with the token's file named in place of the token.
int ShowDryRun(CmdLineConfig& config) {
  const std::unique_ptr<Network::DeliveryProtocol> protocol =
      MakeProtocol(config, "<token from " + WideToUtf8(config.tokenFile) + ">");
  if (!protocol) return DeliveryNotStarted(kNoRandomSource);
  return DryRun(config, *protocol);
}

// Hands the event to the client's sender thread; the delivery itself ends in Stop.
int StartDelivery(TcpClientSplunk& client, CmdLineConfig& config, RunStart start) {
  client.SetServers(config.servers);
  if (config.proxy) {
    client.SetProxy(Network::ProxySettings{WideToUtf8(config.proxy->host),
                                           WideToUtf8(config.proxy->port),
                                           std::move(config.proxyCredentials)});
  }
  if (config.timeoutSeconds > 0) client.SetTimeLimit(std::chrono::seconds(config.timeoutSeconds), start);
  if (config.tls) {
    client.SetTopLayer([ca = config.caCertificates,
                        identity = config.clientIdentity](std::unique_ptr<Network::ByteStream> below) {
      return std::make_unique<Network::TlsStream>(std::move(below), ca, identity);
    });
  }
  std::unique_ptr<Network::DeliveryProtocol> protocol = MakeProtocol(config, config.hecToken);
  if (!protocol) return DeliveryNotStarted(kNoRandomSource);
  client.SetProtocol(std::move(protocol));
  if (const int errorNumber = client.StartSenderThread()) {
    return DeliveryNotStarted(Platform::DescribeErrorNumber(errorNumber));
  }
  if (!config.spoolFolder.empty()) return RunWithSpool(client, config, start);
  try {
    client.Send(std::move(config.event), config.host, config.index, config.source,
                config.sourcetype);
  } catch (const std::bad_alloc&) {
    // The frame around an event that only just fitted into memory; the thread gets nothing.
    return DeliveryNotStarted(L"not enough memory for the event");
  }
  return kCommandLineComplete;
}

}  // namespace

int ResultOfDelivery(int result, const TcpClientSplunk& client) {
  if (client.GaveUp()) result = kDeliveryGaveUp;
  if (client.Refused()) result = kDeliveryRefused;
  // A server that may hold the event makes "nothing was sent" untrue: the client told that
  // delivery's end as a giving up, and a run with -spool has kept the event.
  if (const auto& limit = client.LocalLimit(); limit && !client.TakenNotConfirmed()) {
    result = DeliveryNotStarted(Platform::DescribeSystemError(*limit));
  }
  return result;
}

int RunProgram(const Platform::ArgumentReader& readArguments) {
  std::unique_ptr<TcpClientSplunk> client;
  std::string networkError;
  try {
    client = std::make_unique<TcpClientSplunk>();
  } catch (const std::exception& error) {
    networkError = error.what();  // reported once the logger runs, if there is anything to send
  }
  const RunStart start = std::chrono::steady_clock::now();
  Platform::SelectUserLocale();
  LoggerInit();
  SetLogMinLevel(LogLevel::Info);
  int result;
  {
    CmdLineConfig config;
    result = ParseArguments(*readArguments(), config, start);
    if (config.quiet) {
      SetLogMinLevel(LogLevel::Warn);
      CollapseLogRepeats();
    }
    if (result == kCommandLineComplete && !config.versionShown) {
      if (!client) {
        result = DeliveryNotStarted(Platform::SystemTextToWide(networkError));
      } else if (config.tls && !Platform::TlsSupportAvailable()) {
        // No retry can bring the library: the run ends before any server is tried.
        result = DeliveryNotStarted(L"the system's TLS support could not be set up");
      } else if (config.dryRun) {
        result = ShowDryRun(config);
      } else {
        result = StartDelivery(*client, config, start);
      }
    }
    if (client) {
      client->Stop();
      result = ResultOfDelivery(result, *client);
    }
    LoggerShutdown();
  }
  client.reset();
  return result;
}

}  // namespace Tamsel
