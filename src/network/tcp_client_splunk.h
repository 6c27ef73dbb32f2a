#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/connection.h"
#include "network/delivery_protocol.h"
#include "network/send_queue.h"
#include "network/server_endpoint.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace Tamsel::Network {

// Where the sender thread reads the time from and how it pauses; tests put in their own.
struct SenderClock {
  std::function<std::uint64_t()> systemTime = Platform::SystemTimeAsFileTime;
  std::function<void(unsigned milliseconds)> pause = Platform::SleepMilliseconds;
};

// Makes the connection that a client delivers over, on the client's I/O context.
using ConnectionFactory = std::function<std::unique_ptr<Connection>(asio::io_context&)>;

// Plain TCP, the default.
std::unique_ptr<Connection> MakeTcpConnection(asio::io_context& ioContext);

// Delivers events to a Splunk TCP data input from a thread of its own. The first server of each
// pass is chosen from the clock, so that runs spread over the servers; a server that cannot be
// reached or written to hands the event on to the next one, until one of them has taken it.
class TcpClientSplunk {
 public:
  static constexpr std::uint64_t kServerPeriod = 1000000000;  // 100 s in 100-ns units
  static constexpr unsigned kRetryPauseMs = 1000;

  // Throws when the system's network start-up failed.
  explicit TcpClientSplunk(SenderClock clock = {});
  virtual ~TcpClientSplunk();
  TcpClientSplunk(const TcpClientSplunk&) = delete;
  TcpClientSplunk& operator=(const TcpClientSplunk&) = delete;

  // Before the sender thread starts; at least one server.
  void SetServers(const std::vector<ServerEndpoint>& servers);
  // Before the sender thread starts: deliveries go over a connection that makeConnection makes,
  // in place of plain TCP, the default.
  void SetConnection(const ConnectionFactory& makeConnection);
  // Before the sender thread starts: events go to the servers in this protocol, in place of the
  // TCP data input's frame confirmed by the server's close.
  void SetProtocol(std::unique_ptr<DeliveryProtocol> newProtocol);
  // Before the sender thread starts: from now on, the client gives an event up once this many
  // seconds have passed without a server taking it. Without it the client retries for ever.
  void SetTimeLimit(unsigned seconds);
  // After Stop: whether an event was given up for the time limit.
  bool GaveUp() const { return gaveUp; }
  // After Stop: whether a server refused an event as every server would, which ended its
  // delivery at once.
  bool Refused() const { return refused; }
  // 0 once the sender thread runs, or the runtime's error number when it could not be started.
  int StartSenderThread();
  // Frames the event (in UTF-8) and queues it for the sender thread; returns at once.
  void Send(std::string event, const std::wstring& host, const std::wstring& index,
            const std::wstring& source, const std::wstring& sourcetype);
  // Waits for the deliveries queued so far and ends the sender thread.
  void Stop();

  // The sender thread's loop: delivers queued items until it meets the stop item.
  void SendData();
  // Resolves host and port (UTF-8) and connects to the first address that accepts.
  asio::error_code Connect(std::string host, std::string port);

 private:
  std::size_t FirstServerIndex() const;
  // Tries the servers once each, from the clock's choice on, until one has taken the payload
  // or refused it as every server would.
  DeliveryOutcome DeliverInOnePass(const std::string& payload);
  // Writes the payload over the connection just made and waits for the server to confirm it;
  // true once the server has taken it.
  bool WriteAndConfirm(const std::string& payload, const std::string& host,
                       const std::string& port);
  // Delivers the payload over the connection just made, in the client's protocol.
  DeliveryOutcome DeliverOverConnection(const std::string& payload, const std::string& host,
                                        const std::string& port);
  // Delivers one payload, retrying pass after pass until a server has taken all of it; false
  // when the time limit ended the delivery first.
  bool Deliver(const std::string& payload);
  bool TimeIsUp() const;
  unsigned PauseLength() const;

  asio::io_context ioContext;
  std::unique_ptr<Connection> connection;
  std::unique_ptr<DeliveryProtocol> protocol;  // null: a TCP data input
  std::vector<ServerEndpoint> servers;
  Deadline runDeadline = kNoDeadline;
  unsigned timeLimitSeconds = 0;
  bool gaveUp = false;
  bool refused = false;
  std::unique_ptr<Platform::ThreadHandle> threadHandle;
  SendQueue queue;
  SenderClock clock;
};

// The sender thread's entry; its argument is the client.
unsigned StartSenderThreadProc(void* client);

}  // namespace Tamsel::Network
