#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "network/send_queue.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace Tamsel::Network {

// Where the sender thread reads the time from and how it pauses; tests put in their own.
struct SenderClock {
  std::function<std::uint64_t()> systemTime = Platform::SystemTimeAsFileTime;
  std::function<void(unsigned milliseconds)> pause = Platform::SleepMilliseconds;
};

// Delivers events to a Splunk TCP data input from a thread of its own. The first server of each
// attempt is chosen from the clock, so that runs spread over the servers; a server that cannot be
// reached or written to hands the event on to the next one, until one of them has taken it.
class TcpClientSplunk {
 public:
  static constexpr std::uint64_t kServerPeriod = 1000000000;  // 100 s in 100-ns units
  static constexpr unsigned kRetryPauseMs = 1000;
  static constexpr unsigned kSocketTimeoutMs = 10000;

  // Throws when the system's network start-up failed.
  explicit TcpClientSplunk(SenderClock clock = {});
  virtual ~TcpClientSplunk();
  TcpClientSplunk(const TcpClientSplunk&) = delete;
  TcpClientSplunk& operator=(const TcpClientSplunk&) = delete;

  // Before the sender thread starts; at least one server.
  void SetServers(const std::vector<ServerEndpoint>& servers);
  // 0 once the sender thread runs, or the runtime's error number when it could not be started.
  int StartSenderThread();
  // Frames the event and queues it for the sender thread; returns at once.
  void Send(const std::wstring& event, const std::wstring& host, const std::wstring& index,
            const std::wstring& source, const std::wstring& sourcetype);
  // Waits for the deliveries queued so far and ends the sender thread.
  void Stop();

  // The sender thread's loop: delivers queued items until it meets the stop item.
  void SendData();
  // Resolves host and port (UTF-8) and connects the socket to the first address that accepts.
  asio::error_code Connect(std::string host, std::string port);

 private:
  std::size_t FirstServerIndex() const;
  // Tries the servers once each, from the clock's choice on, and logs every refusal; true once
  // one has accepted, whose host and port are then in host and port.
  bool ConnectInOnePass(std::string& host, std::string& port);
  // Delivers one payload, retrying pass after pass until a server has taken all of it.
  void Deliver(const std::string& payload);

  asio::io_context ioContext;
  asio::ip::tcp::socket socket;
  std::vector<ServerEndpoint> servers;
  std::unique_ptr<Platform::ThreadHandle> threadHandle;
  SendQueue queue;
  SenderClock clock;
};

// The sender thread's entry; its argument is the client.
unsigned StartSenderThreadProc(void* client);

}  // namespace Tamsel::Network
