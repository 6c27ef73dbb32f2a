#include "network/tcp_client_splunk.h"

#include <asio/error.hpp>
#include <initializer_list>
#include <utility>
#include <stdexcept>
#include <string>
#include <system_error>

#include "logging/logger.h"
#include "network/delivery_log.h"
#include "network/socket_stream.h"
#include "network/stream_connection.h"
#include "network/tcp_input_delivery.h"
#include "platform/sync.h"
#include "platform/system_text.h"
#include "util/no_destructor.h"
#include "util/quantity_text.h"
#include "util/text_conversion.h"
#include "util/time_text.h"

namespace Tamsel::Network {

namespace {

// Held by the sender thread for the whole delivery of an item, so that Stop waits for it.
NoDestructor<Platform::CriticalSection> clientLock;

void LogFailure(const wchar_t* format, const std::string& host, const std::string& port,
                const asio::error_code& error) {
  LogServerFailure(LogLevel::Error, format, host, port, Platform::DescribeSystemError(error));
}

// The socket's own file descriptor or buffers that the system refuses: every server and every
// pass would meet the same refusal until this process ends.
bool IsLocalLimit(const asio::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == std::errc::too_many_files_open_in_system;
}

}  // namespace

TcpClientSplunk::TcpClientSplunk(SenderClock clock)
    : protocol(std::make_unique<TcpInputDelivery>()), clock(std::move(clock)) {
  BuildStack();
}

TcpClientSplunk::~TcpClientSplunk() {
  Stop();
  connection->Close();
}

void TcpClientSplunk::SetServers(const std::vector<ServerEndpoint>& newServers) {
  servers = newServers;
}

void TcpClientSplunk::SetTopLayer(LayerMaker makeLayer) {
  topLayer = std::move(makeLayer);
  BuildStack();
}

void TcpClientSplunk::SetProxy(ProxySettings settings) {
  proxy = std::move(settings);
  protocol->SetProxyCredentials(proxy->credentials);
  BuildStack();
}

void TcpClientSplunk::BuildStack() {
  std::unique_ptr<ByteStream> stream = std::make_unique<SocketStream>(ioContext);
  tunnel = nullptr;
  if (proxy) {
    auto proxyTunnel = std::make_unique<ProxyTunnel>(std::move(stream), *proxy);
    tunnel = proxyTunnel.get();
    stream = std::move(proxyTunnel);
  }
  if (topLayer) stream = topLayer(std::move(stream));
  connection = std::make_unique<StreamConnection>(std::move(stream));
  connection->SetStepLimit(clock.stepLimit);
  connection->SetLeastWriteRate(clock.leastWriteRate);
}

void TcpClientSplunk::SetProtocol(std::unique_ptr<DeliveryProtocol> newProtocol) {
  protocol = std::move(newProtocol);
  if (proxy) protocol->SetProxyCredentials(proxy->credentials);
}

void TcpClientSplunk::SetTimeLimit(std::chrono::milliseconds limit, Deadline start) {
  timeLimit = limit;
  runDeadline = start + limit;
}

void TcpClientSplunk::SetTimeLimit(std::chrono::milliseconds limit) {
  SetTimeLimit(limit, clock.now());
}

bool TcpClientSplunk::TimeIsUp() const { return clock.now() >= runDeadline; }

int TcpClientSplunk::StartSenderThread() {
  int errorNumber = 0;
  threadHandle = Platform::ThreadHandle::Start(StartSenderThreadProc, this, errorNumber);
  return threadHandle ? 0 : errorNumber;
}

void TcpClientSplunk::Send(std::string event, const std::wstring& host,
                           const std::wstring& index, const std::wstring& source,
                           const std::wstring& sourcetype) {
  std::unique_ptr<const Payload> payload =
      MakePayload(std::move(event), host, index, source, sourcetype);
  {
    std::lock_guard<std::mutex> guard(doneLock);
    ++queuedItems;
  }
  queue.Push(false, std::move(payload));
}

std::unique_ptr<const Payload> TcpClientSplunk::MakePayload(std::string event,
                                                            const std::wstring& host,
                                                            const std::wstring& index,
                                                            const std::wstring& source,
                                                            const std::wstring& sourcetype,
                                                            std::optional<long long> givenAt) {
  return protocol->MakePayload(std::move(event), host, index, source, sourcetype, givenAt);
}

TcpClientSplunk::ItemOutcome TcpClientSplunk::DeliverAndWait(
    std::unique_ptr<const Payload> payload) {
  std::unique_lock<std::mutex> guard(doneLock);
  const std::uint64_t item = ++queuedItems;
  waitedItem = item;
  guard.unlock();
  queue.Push(false, std::move(payload));
  guard.lock();
  itemDone.wait(guard, [this, item] { return doneItems >= item; });
  waitedItem = 0;
  return lastOutcome;
}

void TcpClientSplunk::Stop() {
  Platform::ThreadHandle* sender = nullptr;
  {
    Platform::CriticalSectionGuard guard(*clientLock);
    if (threadHandle) {
      queue.Push(true, {});
      sender = threadHandle.get();
    }
  }
  // No time limit: the thread retries until a server takes its event, and it uses this client
  // until it has ended, so the client must not go away before.
  if (sender) sender->WaitForEnd(Platform::ThreadHandle::kInfinite);
  Platform::CriticalSectionGuard guard(*clientLock);
  threadHandle.reset();
}

void TcpClientSplunk::SendData() {
  for (;;) {
    const QueueItem& item = queue.Front();  // delivered from where it is queued, not copied
    if (item.stop) return;
    ItemOutcome outcome;
    {
      Platform::CriticalSectionGuard guard(*clientLock);
      outcome = Deliver(*item.payload);
    }
    queue.Pop();
    {
      std::lock_guard<std::mutex> guard(doneLock);
      ++doneItems;
      lastOutcome = outcome;
      if (doneItems != waitedItem) {
        if (outcome == ItemOutcome::GaveUp) gaveUp = true;
        if (outcome == ItemOutcome::Refused) refused = true;
      }
    }
    itemDone.notify_all();
  }
}

std::size_t FirstServerOfPass(std::uint64_t systemTime, std::size_t serverCount) {
  return static_cast<std::size_t>((systemTime / TcpClientSplunk::kServerPeriod) % serverCount);
}

std::size_t TcpClientSplunk::FirstServerIndex() const {
  return FirstServerOfPass(clock.systemTime(), servers.size());
}

TcpClientSplunk::Outcome TcpClientSplunk::DeliverInOnePass(const Payload& payload) {
  const std::size_t first = FirstServerIndex();
  for (std::size_t tried = 0; tried < servers.size(); ++tried) {
    if (TimeIsUp()) return Outcome::GiveUp;
    const ServerEndpoint& server = servers[(first + tried) % servers.size()];
    const Outcome outcome = DeliverTo(server, servers.size() - tried, payload);
    // The next server would go through the same proxy.
    if (outcome == Outcome::ProxyFailed) return Outcome::TryNextServer;
    if (outcome != Outcome::TryNextServer) return outcome;
  }
  return Outcome::TryNextServer;
}

TcpClientSplunk::Outcome TcpClientSplunk::DeliverTo(const ServerEndpoint& server,
                                                    std::size_t untried,
                                                    const Payload& payload) {
  const std::string host = WideToUtf8(server.host);
  const std::string port = WideToUtf8(server.port);
  // The share covers the whole exchange with the server, from the connect to its confirmation:
  // one that takes the connection and never answers leaves the rest to the servers after it.
  const Deadline serverBy =
      ShareOfWhatRemains(clock.now(), runDeadline, untried, clock.leastShare);
  const asio::error_code error = Connect(host, port, serverBy);
  if (IsLocalLimit(error)) {
    localLimit = error;
    // Where an earlier try may have left the event with a server, the run ends as one that gives
    // up on it, and the reason comes first; otherwise the caller tells it.
    if (takenNotConfirmed) LogFailure(L"Connecting to %s:%s failed with: %s", host, port, error);
    return Outcome::LocalLimit;
  }
  if (error && tunnel && tunnel->Failure()) return TunnelFailed(*tunnel->Failure(), host, port);
  if (error) {
    LogFailure(L"Connecting to %s:%s failed with: %s", host, port, error);
    return Outcome::TryNextServer;
  }
  std::optional<std::uint64_t> takenAt;
  const TakenSignal taken = [this, &takenAt] { takenAt = clock.systemTime(); };
  const DeliveryOutcome outcome =
      protocol->Deliver(*connection, payload, host, port, serverBy, taken);
  // A taking that the server confirmed, or that its refusal undid, leaves nothing to tell.
  const bool mayHoldIt = outcome == DeliveryOutcome::NotConfirmed ||
                         outcome == DeliveryOutcome::Unconfirmable ||
                         outcome == DeliveryOutcome::OutOfTime;
  if (takenAt && mayHoldIt) takenNotConfirmed = UnconfirmedTaking{server, *takenAt};
  switch (outcome) {
    case DeliveryOutcome::Delivered: return Outcome::Delivered;
    case DeliveryOutcome::Refused: return Outcome::Refused;
    case DeliveryOutcome::Unconfirmable: return Outcome::Unconfirmable;
    case DeliveryOutcome::OutOfTime:
      if (TimeIsUp()) return Outcome::GiveUp;
      LogMessage(LogLevel::Error,
                 FillIn(L"No confirmation from %s:%s within its share of the time limit",
                        {Utf8ToWide(host), Utf8ToWide(port)}));
      break;
    case DeliveryOutcome::Failed:
    case DeliveryOutcome::NotConfirmed: break;
  }
  return Outcome::TryNextServer;
}

// Each message names the proxy and the server, and says which of them failed.
TcpClientSplunk::Outcome TcpClientSplunk::TunnelFailed(const TunnelFailure& failure,
                                                       const std::string& host,
                                                       const std::string& port) const {
  const std::wstring server = Utf8ToWide(host) + L":" + Utf8ToWide(port);
  const std::wstring proxyName = tunnel->ProxyName();
  switch (failure.kind) {
    case TunnelFailure::Kind::Refused:
      LogMessage(LogLevel::Error, FillIn(L"The proxy %s refused the tunnel to %s: %s",
                                         {proxyName, server, failure.reason}));
      return Outcome::Refused;
    case TunnelFailure::Kind::ProxyFailed:
      LogFailureOf(LogLevel::Error, proxyName,
                   FillIn(L"Connecting to the proxy %s for %s failed with: %s",
                          {proxyName, server, failure.reason}),
                   failure.reason);
      return Outcome::ProxyFailed;
    case TunnelFailure::Kind::ServerFailed:
      break;
  }
  LogFailureOf(LogLevel::Error, server,
               FillIn(L"Connecting to %s through the proxy %s failed with: %s",
                      {server, proxyName, failure.reason}),
               failure.reason);
  return Outcome::TryNextServer;
}

TcpClientSplunk::ItemOutcome TcpClientSplunk::Deliver(const Payload& payload) {
  takenNotConfirmed.reset();
  for (;;) {
    const Outcome outcome = DeliverInOnePass(payload);
    if (outcome == Outcome::Delivered) {
      takenNotConfirmed.reset();  // a copy that another server may hold is no loss
      return ItemOutcome::Delivered;
    }
    // The delivery said why, or the caller tells it.
    if (outcome == Outcome::Unconfirmable) return ItemOutcome::GaveUp;
    if (outcome == Outcome::LocalLimit) {
      if (takenNotConfirmed) LogMessage(LogLevel::Error, GivingUpText(*takenNotConfirmed));
      return ItemOutcome::GaveUp;
    }
    // Every server would refuse it: no retry, and no giving up either.
    if (outcome == Outcome::Refused) return ItemOutcome::Refused;
    if (outcome == Outcome::GiveUp || TimeIsUp()) break;
    // Every server of the pass failed.
    clock.pause(PauseWithin(clock.now(), clock.retryPause, runDeadline));
    if (TimeIsUp()) break;
  }
  const auto seconds = static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count());
  LogMessage(LogLevel::Error, takenNotConfirmed ? GivingUpText(seconds, *takenNotConfirmed)
                                                : GivingUpText(seconds));
  return ItemOutcome::GaveUp;
}

std::wstring GivingUpText(unsigned long long seconds) {
  return FillIn(L"Giving up after %s: the event was not delivered",
                {DurationText(std::chrono::seconds(seconds))});
}

namespace {

std::wstring NotConfirmedText(const UnconfirmedTaking& taking) {
  return FillIn(L"the event was not confirmed; %s:%s took it at %s but did not confirm it",
                {taking.server.host, taking.server.port, UtcTimeText(taking.time)});
}

}  // namespace

std::wstring GivingUpText(unsigned long long seconds, const UnconfirmedTaking& taking) {
  return FillIn(L"Giving up after %s: ", {DurationText(std::chrono::seconds(seconds))}) +
         NotConfirmedText(taking);
}

std::wstring GivingUpText(const UnconfirmedTaking& taking) {
  return L"Giving up: " + NotConfirmedText(taking);
}

asio::error_code TcpClientSplunk::Connect(const std::string& host, const std::string& port,
                                          Deadline by) {
  return connection->Connect(host, port, by);
}

unsigned StartSenderThreadProc(void* client) {
  if (!client) throw std::invalid_argument("StartSenderThreadProc: arg0==NULL");
  static_cast<TcpClientSplunk*>(client)->SendData();
  return 0;
}

}  // namespace Tamsel::Network
