#include "network/tcp_client_splunk.h"

#include <initializer_list>
#include <utility>
#include <stdexcept>
#include <string>

#include "logging/logger.h"
#include "network/event_framing.h"
#include "network/tcp_connection.h"
#include "platform/sync.h"
#include "platform/system_text.h"
#include "util/no_destructor.h"
#include "util/text_conversion.h"

namespace Tamsel::Network {

namespace {

// Held by the sender thread for the whole delivery of an item, so that Stop waits for it.
NoDestructor<Platform::CriticalSection> clientLock;

void LogFailure(const wchar_t* format, const std::string& host, const std::string& port,
                const asio::error_code& error) {
  LogMessage(LogLevel::Error, FillIn(format, {Utf8ToWide(host), Utf8ToWide(port),
                                              Platform::DescribeSystemError(error)}));
}

void LogServer(LogLevel level, const wchar_t* format, const std::string& host,
               const std::string& port) {
  LogMessage(level, FillIn(format, {Utf8ToWide(host), Utf8ToWide(port)}));
}

}  // namespace

std::unique_ptr<Connection> MakeTcpConnection(asio::io_context& ioContext) {
  return std::make_unique<TcpConnection>(ioContext);
}

TcpClientSplunk::TcpClientSplunk(SenderClock clock)
    : connection(MakeTcpConnection(ioContext)), clock(std::move(clock)) {}

TcpClientSplunk::~TcpClientSplunk() {
  Stop();
  connection->Close();
}

void TcpClientSplunk::SetServers(const std::vector<ServerEndpoint>& newServers) {
  servers = newServers;
}

void TcpClientSplunk::SetConnection(const ConnectionFactory& makeConnection) {
  connection = makeConnection(ioContext);
}

void TcpClientSplunk::SetProtocol(std::unique_ptr<DeliveryProtocol> newProtocol) {
  protocol = std::move(newProtocol);
}

void TcpClientSplunk::SetTimeLimit(unsigned seconds) {
  timeLimitSeconds = seconds;
  runDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

bool TcpClientSplunk::TimeIsUp() const { return std::chrono::steady_clock::now() >= runDeadline; }

int TcpClientSplunk::StartSenderThread() {
  int errorNumber = 0;
  threadHandle = Platform::ThreadHandle::Start(StartSenderThreadProc, this, errorNumber);
  return threadHandle ? 0 : errorNumber;
}

void TcpClientSplunk::Send(std::string event, const std::wstring& host,
                           const std::wstring& index, const std::wstring& source,
                           const std::wstring& sourcetype) {
  if (protocol) {
    queue.Push(false, protocol->Payload(std::move(event), WideToUtf8(host), WideToUtf8(index),
                                        WideToUtf8(source), WideToUtf8(sourcetype)));
  } else {
    queue.Push(false, FrameEvent(std::move(event), host, index, source, sourcetype));
  }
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
    {
      Platform::CriticalSectionGuard guard(*clientLock);
      if (!Deliver(item.payload)) gaveUp = true;
    }
    queue.Pop();
  }
}

std::size_t TcpClientSplunk::FirstServerIndex() const {
  return static_cast<std::size_t>((clock.systemTime() / kServerPeriod) % servers.size());
}

// A server that fails hands the event on to the next one of the pass.
DeliveryOutcome TcpClientSplunk::DeliverInOnePass(const std::string& payload) {
  const std::size_t first = FirstServerIndex();
  for (std::size_t tried = 0; tried < servers.size(); ++tried) {
    if (TimeIsUp()) return DeliveryOutcome::Failed;
    const ServerEndpoint& server = servers[(first + tried) % servers.size()];
    const std::string host = WideToUtf8(server.host);
    const std::string port = WideToUtf8(server.port);
    const asio::error_code error = Connect(host, port);
    if (error) {
      LogFailure(L"Connecting to %s:%s failed with: %s", host, port, error);
      continue;
    }
    const DeliveryOutcome outcome = DeliverOverConnection(payload, host, port);
    if (outcome != DeliveryOutcome::Failed) return outcome;
  }
  return DeliveryOutcome::Failed;
}

bool TcpClientSplunk::WriteAndConfirm(const std::string& payload, const std::string& host,
                                      const std::string& port) {
  asio::error_code error = connection->Write(payload, WithinFromNow(kSocketTimeout, runDeadline));
  if (!error) {
    const Deadline confirmBy = WithinFromNow(kSocketTimeout, runDeadline);
    switch (connection->Confirm(confirmBy, error)) {
      case Confirmation::Confirmed:
        LogMessage(LogLevel::Info, FillIn(L"Successfully sent %d bytes to %s:%s",
                                          {DecimalText(payload.size()), Utf8ToWide(host),
                                           Utf8ToWide(port)}));
        return true;
      case Confirmation::TimedOut:
        // Cut short by the time limit, the wait proves nothing: the run gives up.
        if (confirmBy == runDeadline) return false;
        LogServer(LogLevel::Warn,
                  L"No confirmation from %s:%s within 10 seconds; the event was sent", host, port);
        return true;
      case Confirmation::Failed:
        break;
    }
  }
  LogFailure(L"Sending to %s:%s failed with: %s", host, port, error);
  return false;
}

DeliveryOutcome TcpClientSplunk::DeliverOverConnection(const std::string& payload,
                                                       const std::string& host,
                                                       const std::string& port) {
  if (protocol) return protocol->Deliver(*connection, payload, host, port, runDeadline);
  return WriteAndConfirm(payload, host, port) ? DeliveryOutcome::Delivered
                                              : DeliveryOutcome::Failed;
}

bool TcpClientSplunk::Deliver(const std::string& payload) {
  for (;;) {
    const DeliveryOutcome outcome = DeliverInOnePass(payload);
    if (outcome == DeliveryOutcome::Delivered) return true;
    if (outcome == DeliveryOutcome::Refused) {
      refused = true;  // every server would refuse it: no retry, and no giving up either
      return true;
    }
    if (TimeIsUp()) break;
    // Every server of the pass failed.
    clock.pause(PauseLength());
    if (TimeIsUp()) break;
  }
  LogMessage(LogLevel::Error, FillIn(L"Giving up after %d seconds: the event was not delivered",
                                     {DecimalText(timeLimitSeconds)}));
  return false;
}

// The pause between passes, cut short where the time limit ends sooner.
unsigned TcpClientSplunk::PauseLength() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      runDeadline - std::chrono::steady_clock::now());
  return left.count() < kRetryPauseMs ? static_cast<unsigned>(left.count()) + 1 : kRetryPauseMs;
}

asio::error_code TcpClientSplunk::Connect(std::string host, std::string port) {
  return connection->Connect(host, port, runDeadline);
}

unsigned StartSenderThreadProc(void* client) {
  if (!client) throw std::invalid_argument("StartSenderThreadProc: arg0==NULL");
  static_cast<TcpClientSplunk*>(client)->SendData();
  return 0;
}

}  // namespace Tamsel::Network
