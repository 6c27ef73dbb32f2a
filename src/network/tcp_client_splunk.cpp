#include "network/tcp_client_splunk.h"

#include <asio/connect.hpp>
#include <boost/format.hpp>
#include <stdexcept>

#include "logging/logger.h"
#include "network/event_framing.h"
#include "platform/network.h"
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
  LogMessage(LogLevel::Error, (boost::wformat(format) % Utf8ToWide(host) % Utf8ToWide(port) %
                               Platform::SystemTextToWide(error.message()))
                                  .str());
}

}  // namespace

TcpClientSplunk::TcpClientSplunk(SenderClock clock) : socket(ioContext), clock(std::move(clock)) {}

TcpClientSplunk::~TcpClientSplunk() {
  Stop();
  asio::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void TcpClientSplunk::SetServers(const std::vector<ServerEndpoint>& newServers) {
  servers = newServers;
}

int TcpClientSplunk::StartSenderThread() {
  int errorNumber = 0;
  threadHandle = Platform::ThreadHandle::Start(StartSenderThreadProc, this, errorNumber);
  return threadHandle ? 0 : errorNumber;
}

void TcpClientSplunk::Send(const std::wstring& event, const std::wstring& host,
                           const std::wstring& index, const std::wstring& source,
                           const std::wstring& sourcetype) {
  queue.Push(false, FrameEvent(event, host, index, source, sourcetype));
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
  QueueItem item = queue.Pop(false);
  while (!item.stop) {
    {
      Platform::CriticalSectionGuard guard(*clientLock);
      Deliver(item.payload);
    }
    queue.Pop(true);
    item = queue.Pop(false);
  }
}

std::size_t TcpClientSplunk::FirstServerIndex() const {
  return static_cast<std::size_t>((clock.systemTime() / kServerPeriod) % servers.size());
}

bool TcpClientSplunk::ConnectInOnePass(std::string& host, std::string& port) {
  const std::size_t first = FirstServerIndex();
  std::size_t i = first;
  do {
    host = WideToUtf8(servers[i].host);
    port = WideToUtf8(servers[i].port);
    const asio::error_code error = Connect(host, port);
    if (!error) return true;
    LogFailure(L"Connecting to %s:%s failed with: %s", host, port, error);
    i = i + 1 < servers.size() ? i + 1 : 0;
  } while (i != first);
  return false;
}

void TcpClientSplunk::Deliver(const std::string& payload) {
  std::string host;
  std::string port;
  for (;;) {
    if (ConnectInOnePass(host, port)) {
      const asio::error_code error = Platform::WriteAll(socket, payload);
      if (!error) break;
      LogFailure(L"Sending to %s:%s failed with: %s", host, port, error);
    }
    // After a failed write too, the next pass starts at the clock's choice again.
    clock.pause(kRetryPauseMs);
  }
  LogMessage(LogLevel::Info, (boost::wformat(L"Successfully sent %d bytes to %s:%s") %
                              payload.size() % Utf8ToWide(host) % Utf8ToWide(port))
                                 .str());
}

asio::error_code TcpClientSplunk::Connect(std::string host, std::string port) {
  asio::error_code error;
  asio::ip::tcp::resolver resolver(ioContext);
  const asio::ip::tcp::resolver::results_type endpoints =
      resolver.resolve(host, port, asio::ip::resolver_base::address_configured, error);
  if (error) return error;
  asio::connect(socket, endpoints, error);
  if (error) return error;
  Platform::SetSocketTimeouts(socket, kSocketTimeoutMs);
  return {};
}

unsigned StartSenderThreadProc(void* client) {
  if (!client) throw std::invalid_argument("StartSenderThreadProc: arg0==NULL");
  static_cast<TcpClientSplunk*>(client)->SendData();
  return 0;
}

}  // namespace Tamsel::Network
