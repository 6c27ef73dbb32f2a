#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "network/byte_stream.h"
#include "network/connection.h"
#include "network/delivery_protocol.h"
#include "network/proxy_settings.h"
#include "network/proxy_tunnel.h"
#include "network/send_queue.h"
#include "network/server_endpoint.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace Tamsel::Network {

// The sender thread's time: where it reads the time from, how it pauses, and how long its steps
// may take. Fixed for users; tests put in their own.
struct SenderClock {
  std::function<std::uint64_t()> systemTime = Platform::SystemTimeAsFileTime;
  // The steady time that the time limit, the pauses and the connects' shares of it are counted
  // in. A delivery's steps, and the sockets, wait by the system's steady clock, so a clock of a
  // test's own keeps to it wherever a delivery reaches a server.
  std::function<Deadline()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds length) {
    SleepUntil(std::chrono::steady_clock::now() + length);
  };
  // Each connect to one address, each wait for a server's close, and how long a write may go
  // on without a byte moving.
  std::chrono::milliseconds stepLimit = kSocketTimeout;
  // The rate, in bytes a second, below which a write ends (Connection::WriteLimit).
  std::size_t leastWriteRate = kLeastWriteRate;
  // Between passes in which every server failed.
  std::chrono::milliseconds retryPause{1000};
  // The least share of the time limit that a connect attempt gets.
  std::chrono::milliseconds leastShare{1000};
};

// A server that may hold an event without having confirmed it, and since when.
struct UnconfirmedTaking {
  ServerEndpoint server;  // as given
  std::uint64_t time = 0;  // by SenderClock::systemTime, in its units
};

// Delivers events to a Splunk server (a TCP or TLS data input, or an HTTP Event Collector, by the
// delivery protocol it is given) from a thread of its own. The first server of each pass is
// chosen from the clock, so that runs spread over the servers; a server that cannot be reached
// or written to hands the event on to the next one, until one of them has taken it.
class TcpClientSplunk {
 public:
  static constexpr std::uint64_t kServerPeriod = 1000000000;  // 100 s in 100-ns units

  // How the delivery of one queued event ended.
  enum class ItemOutcome {
    Delivered,
    Refused,  // a server refused it as every server would
    GaveUp,   // the time limit passed before a server took it
  };

  // Throws when the system's network start-up failed.
  explicit TcpClientSplunk(SenderClock clock = {});
  virtual ~TcpClientSplunk();
  TcpClientSplunk(const TcpClientSplunk&) = delete;
  TcpClientSplunk& operator=(const TcpClientSplunk&) = delete;

  // Before the sender thread starts; at least one server.
  void SetServers(const std::vector<ServerEndpoint>& servers);
  // Before the sender thread starts: every connection gets the layer that makeLayer makes (TLS)
  // at the top of its stack, over the socket and any proxy's tunnel; without it, the protocol
  // talks to the socket or the tunnel itself.
  void SetTopLayer(LayerMaker makeLayer);
  // Before the sender thread starts: every connection goes through the HTTP proxy, in a tunnel
  // to the server, and the texts of servers and of the proxy that the run shows have its
  // credentials hidden.
  void SetProxy(ProxySettings settings);
  // Before the sender thread starts: events go to the servers in this protocol, in place of a
  // TCP data input's (TcpInputDelivery), the default.
  void SetProtocol(std::unique_ptr<DeliveryProtocol> newProtocol);
  // Before the sender thread starts: the client gives an event up once the limit has passed,
  // counted on its clock from start, without a server taking it; what the run did before the
  // sender started (reading the event) counts against the limit too. Without it the client
  // retries for ever.
  void SetTimeLimit(std::chrono::milliseconds limit, Deadline start);
  // The same, counted from now.
  void SetTimeLimit(std::chrono::milliseconds limit);
  // After Stop: whether an event was given up, for the time limit or because the server that
  // took it could not confirm it.
  bool GaveUp() const { return gaveUp; }
  // After Stop: whether a server refused an event as every server would, which ended its
  // delivery at once.
  bool Refused() const { return refused; }
  // After Stop: the failure of this machine that ended a delivery, which no retry in this
  // process can cure (no file descriptor or buffer for a socket); nothing where none did. The
  // delivery counts as given up. Where a server may hold the event (TakenNotConfirmed), the
  // client tells it as a giving up, after a line with the system's reason; otherwise it has no
  // line of its own: the caller tells it.
  const std::optional<asio::error_code>& LocalLimit() const { return localLimit; }
  // After Stop, for an event that was not delivered (GaveUp): the last server that may hold it
  // without having confirmed it, and when it came to. Nothing where no server may have it.
  const std::optional<UnconfirmedTaking>& TakenNotConfirmed() const { return takenNotConfirmed; }
  // 0 once the sender thread runs, or the runtime's error number when it could not be started.
  int StartSenderThread();
  // Frames the event (in UTF-8) in the client's protocol and queues it for the sender thread;
  // returns at once.
  void Send(std::string event, const std::wstring& host, const std::wstring& index,
            const std::wstring& source, const std::wstring& sourcetype);
  // The payload of an event in the client's protocol, as Send frames it. With givenAt, for an
  // event given at that earlier moment (milliseconds since 1970, UTC), where the protocol has
  // room for it.
  std::unique_ptr<const Payload> MakePayload(std::string event, const std::wstring& host,
                                             const std::wstring& index, const std::wstring& source,
                                             const std::wstring& sourcetype,
                                             std::optional<long long> givenAt = std::nullopt);
  // Queues the payload for the sender thread, which must be running, and waits until the
  // thread is done with it, with the items queued before it. Refused and GaveUp are not
  // recorded for Refused() and GaveUp(): the caller decides what they mean for the run.
  ItemOutcome DeliverAndWait(std::unique_ptr<const Payload> payload);
  // Waits for the deliveries queued so far and ends the sender thread.
  void Stop();

  // The sender thread's loop: delivers queued items until it meets the stop item.
  void SendData();
  // Resolves host and port (UTF-8) and connects to the first address that accepts, each
  // address within the step limit and all of it by the given deadline.
  asio::error_code Connect(const std::string& host, const std::string& port, Deadline by);

 private:
  // How a try to deliver the payload to one server, or one pass over all of them, ended.
  enum class Outcome {
    Delivered,
    // This server failed (it refused, did not answer, or lost or refused the event): the next
    // one gets the event, or after a pass in which every server failed, the next pass.
    TryNextServer,
    // The time limit has passed.
    GiveUp,
    // The server refused the event as every server would: no other server, no other pass.
    Refused,
    // The server took the event and cannot confirm it: no other server, no other pass, which
    // would make a copy of it.
    Unconfirmable,
    // This machine cannot make a connection (LocalLimit): no other server, no other pass.
    LocalLimit,
    // The proxy that every connection goes through failed: no other server in this pass.
    ProxyFailed,
  };

  std::size_t FirstServerIndex() const;
  // Tries the servers once each, from the clock's choice on, until one has taken the payload.
  Outcome DeliverInOnePass(const Payload& payload);
  // Connects to the server, with untried servers of the pass still to go (this one included),
  // and delivers the payload to it.
  Outcome DeliverTo(const ServerEndpoint& server, std::size_t untried, const Payload& payload);
  // Delivers one payload, retrying pass after pass until a server has taken all of it or
  // refused it; GaveUp when the time limit ended the delivery first, or a server that took it
  // cannot confirm it.
  ItemOutcome Deliver(const Payload& payload);
  bool TimeIsUp() const;
  // Tells how the tunnel to the server failed; what the failure means for the delivery.
  Outcome TunnelFailed(const TunnelFailure& failure, const std::string& host,
                       const std::string& port) const;
  // Builds the connection's stack anew: the socket, the proxy's tunnel where there is a proxy,
  // and the top layer where there is one.
  void BuildStack();

  asio::io_context ioContext;
  std::unique_ptr<Connection> connection;
  std::unique_ptr<DeliveryProtocol> protocol;
  std::optional<ProxySettings> proxy;
  LayerMaker topLayer;
  ProxyTunnel* tunnel = nullptr;  // the connection's, where there is a proxy
  std::vector<ServerEndpoint> servers;
  Deadline runDeadline = kNoDeadline;
  std::chrono::milliseconds timeLimit{0};
  bool gaveUp = false;
  bool refused = false;
  std::optional<UnconfirmedTaking> takenNotConfirmed;
  std::optional<asio::error_code> localLimit;
  std::unique_ptr<Platform::ThreadHandle> threadHandle;
  SendQueue queue;
  // The items that the sender thread is done with, and how the last of them ended, for
  // DeliverAndWait; an item of DeliverAndWait has its outcome kept from the run's flags.
  std::mutex doneLock;
  std::condition_variable itemDone;
  std::uint64_t queuedItems = 0;
  std::uint64_t doneItems = 0;
  std::uint64_t waitedItem = 0;  // the item that DeliverAndWait waits for; 0 for none
  ItemOutcome lastOutcome = ItemOutcome::Delivered;
  SenderClock clock;
};

// Which of serverCount servers a pass that starts at systemTime (in 100-ns units since 1601)
// tries first: the next one of the list every kServerPeriod.
std::size_t FirstServerOfPass(std::uint64_t systemTime, std::size_t serverCount);

// The sender thread's entry; its argument is the client.
unsigned StartSenderThreadProc(void* client);

// The message of a run whose time limit of the given seconds passed before the event was
// delivered ("Giving up after 1 second: ...", "... 5 seconds: ...").
std::wstring GivingUpText(unsigned long long seconds);
// The same for an event that a server may hold without having confirmed it.
std::wstring GivingUpText(unsigned long long seconds, const UnconfirmedTaking& taking);
// The same for a delivery that ended before its time limit, for a failure that no retry cures
// ("Giving up: the event was not confirmed; ...").
std::wstring GivingUpText(const UnconfirmedTaking& taking);

}  // namespace Tamsel::Network
