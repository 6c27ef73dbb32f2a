/*
 * Plays an HTTP proxy on a loopback port: it reads one request head per connection, records it,
 * then tunnels, answers or closes as the settings say. One worker thread runs the handlers, while
 * the test's thread changes settings and reads results under the state's mutex. A connection goes
 * from ReadHead to Take, which picks the behaviour, and from there to an answering method or to
 * OpenTunnel, which hands both sockets to a relay. Pending handlers hold shared pointers to their
 * connection and so keep it alive.
 */
#include "support/test_proxy.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "relayed_connection.h"

namespace Tamsel::Testing {

using asio::ip::tcp;

namespace {

std::string Lowered(std::string text) {
  // std::tolower is undefined for negative values other than EOF, hence the unsigned parameter.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads the number after the first blank: "HTTP/1.1 407 Denied" gives 407, and text without a
// blank gives 0.
int StatusOf(const std::string& answer) {
  const std::size_t blank = answer.find(' ');
  return blank == std::string::npos ? 0 : std::atoi(answer.c_str() + blank + 1);
}

std::string OversizedAnswer() {
  return "HTTP/1.1 200 Connection established\r\nX-Padding: " +
         std::string(kOversizedAnswerBytes, 'p') + "\r\n\r\n";
}

}  // namespace

std::optional<std::string> ProxyRequest::Header(const std::string& name) const {
  const std::string wanted = Lowered(name) + ":";
  // Starting at the first line end leaves the request line out of the search. Each turn stops on
  // the line end that also opens the next line, and the first header that matches wins.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) break;
    const std::string line = head.substr(start, end - start);
    if (Lowered(line.substr(0, wanted.size())) == wanted) {
      return Trimmed(line.substr(wanted.size()));
    }
    at = end;
  }
  return std::nullopt;
}

// Base64 with padding: "a:b" is the group 0x613A62, whose six-bit parts 24, 19, 41 and 34 give
// "YTpi"; "a:" lacks the third byte and gives "YTo=".
std::string BasicAuthorization(const std::string& credentials) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t i = 0; i < credentials.size(); i += 3) {
    const std::size_t left = credentials.size() - i;
    // The cast keeps a byte above 0x7F from being sign-extended over the group's other bits.
    unsigned group = static_cast<unsigned char>(credentials[i]) << 16;
    if (left > 1) group |= static_cast<unsigned char>(credentials[i + 1]) << 8;
    if (left > 2) group |= static_cast<unsigned char>(credentials[i + 2]);
    encoded += kAlphabet[group >> 18 & 63];
    encoded += kAlphabet[group >> 12 & 63];
    encoded += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
    encoded += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return "Basic " + encoded;
}

struct TestProxy::State {
  struct Connection;

  // Declared before the acceptor, so that it is destroyed after the acceptor that uses it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread worker;

  // The io thread's alone.
  std::vector<std::weak_ptr<Connection>> connections;
  // Both lists hold weak pointers: a finished connection or relay is freed, and the destructor
  // skips its entry.
  std::vector<std::weak_ptr<Receiver::RelayedConnection>> relays;

  // Guards the fields below, which the test's thread and the io thread share. Mutable because
  // const readers lock it too.
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  ProxyBehaviour behaviour;
  std::map<std::string, ProxyBehaviour> byTarget;
  std::optional<std::pair<std::size_t, ProxyBehaviour>> fromRequest;  // its count from one
  // Stands in for name resolution: OpenTunnel knows no names beyond these.
  std::map<std::string, std::string> names{{"localhost", "127.0.0.1"}};
  std::optional<std::string> authorization;  // the header value that opens a tunnel
  std::vector<ProxyRequest> requests;
  std::size_t settled = 0;  // requests answered or closed unanswered

  void AcceptNext();

  // Records the request and returns its index.
  std::size_t Record(ProxyRequest request) {
    const std::lock_guard<std::mutex> guard(lock);
    requests.push_back(std::move(request));
    // An index stays valid when the vector grows, where a reference would not.
    return requests.size() - 1;
  }

  void Settle(std::size_t index, int status, bool tunnelled) {
    {
      // The result and the count change under one lock, so a waiter that sees the count also sees
      // the status.
      const std::lock_guard<std::mutex> guard(lock);
      requests[index].status = status;
      requests[index].tunnelled = tunnelled;
      ++settled;
    }
    changed.notify_all();
  }
};

// A client's connection from its accept until its answer, and then, for a tunnel, the relay.
struct TestProxy::State::Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(State& state)
      : state(state), client(state.io), target(state.io), timer(state.io) {}

  State& state;
  tcp::socket client;
  tcp::socket target;
  asio::steady_timer timer;
  // Bytes read from the client and not used yet; behind the head this may be the start of the
  // tunnel's traffic.
  std::string received;
  std::size_t index = 0;
  bool waitedOut = false;  // Slow: the delay has passed
  bool endBothAtTheClientsEnd = false;  // TunnelEndedAtTheClientsEnd
  bool settled = false;

  // The first outcome stands, so that a connection counts once. Call it after Take has set index;
  // until then index is 0, which may be another connection's request.
  void Settle(int status, bool tunnelled) {
    if (settled) return;
    settled = true;
    state.Settle(index, status, tunnelled);
  }

  void ReadHead() {
    asio::async_read_until(
        client, asio::dynamic_buffer(received, kLongestRequestHead), "\r\n\r\n",
        [self = shared_from_this()](const asio::error_code& error, std::size_t headSize) {
          // A client that leaves early or sends a head beyond kLongestRequestHead ends here, with
          // nothing recorded or settled.
          if (error) return self->Close();
          self->Take(headSize);
        });
  }

  void Take(std::size_t headSize) {
    ProxyRequest request;
    request.head = received.substr(0, headSize);
    // The read may have gone past the blank line; what follows the head stays for the tunnel.
    received.erase(0, headSize);
    request.requestLine = request.head.substr(0, request.head.find("\r\n"));
    const std::size_t first = request.requestLine.find(' ');
    const std::size_t second = request.requestLine.find(' ', first + 1);
    if (first != std::string::npos) {
      // "CONNECT localhost:8088 HTTP/1.1" gives "localhost:8088". Without a second blank the
      // length is huge and substr stops at the line's end.
      request.target = request.requestLine.substr(first + 1, second - first - 1);
    }
    ProxyBehaviour behaviour;
    bool authorized = true;
    {
      // Copies the behaviour out, so that the test may change it meanwhile. The block must end
      // before Record, which locks the same mutex.
      const std::lock_guard<std::mutex> guard(state.lock);
      const auto own = state.byTarget.find(request.target);
      behaviour = own == state.byTarget.end() ? state.behaviour : own->second;
      // This request is not recorded yet, hence the one added: with a start of 3 and two recorded,
      // 3 >= 3 applies. This setting overrides the target's own, which overrides the general one.
      if (state.fromRequest && state.requests.size() + 1 >= state.fromRequest->first) {
        behaviour = state.fromRequest->second;
      }
      // A missing header is an empty optional and differs from the required value, so it counts as
      // unauthorized.
      authorized = !state.authorization ||
                   request.Header("Proxy-Authorization") == state.authorization;
    }
    index = state.Record(request);
    switch (behaviour.mode) {
      case ProxyMode::Tunnel:
      case ProxyMode::TunnelEndedAtTheClientsEnd:
        endBothAtTheClientsEnd = behaviour.mode == ProxyMode::TunnelEndedAtTheClientsEnd;
        return authorized ? OpenTunnel(request.target) : AnswerAndClose(kChallengeAnswer);
      case ProxyMode::Answer:
        return AnswerAndClose(behaviour.answer);
      case ProxyMode::AnswerByteByByte:
        return AnswerByteByByte(std::make_shared<std::string>(behaviour.answer), 0);
      case ProxyMode::Slow:
        timer.expires_after(behaviour.delay);
        timer.async_wait([self = shared_from_this()](const asio::error_code& error) {
          if (error) return;
          self->waitedOut = true;
          asio::error_code ignored;
          // Ends WaitOut's pending read with operation_aborted; waitedOut tells that from a client
          // that went away.
          self->client.cancel(ignored);
        });
        return WaitOut(request.target, authorized);
      case ProxyMode::OversizedAnswer:
        return AnswerAndDrain();
      case ProxyMode::CloseUnanswered:
        Settle(0, false);
        return Close();
      case ProxyMode::ResetUnanswered: {
        Settle(0, false);
        asio::error_code ignored;
        // Lingering for zero seconds makes the close send a reset instead of an orderly end.
        client.set_option(asio::socket_base::linger(true, 0), ignored);
        return Close();
      }
    }
  }

  // Keeps reading while the answer waits, so that a client that gives up meanwhile ends the
  // wait: its target is then never connected.
  void WaitOut(const std::string& target, bool authorized) {
    auto buffer = std::make_shared<std::vector<char>>(16 * 1024);
    client.async_read_some(asio::buffer(*buffer), [self = shared_from_this(), buffer, target,
                                                   authorized](const asio::error_code& error,
                                                               std::size_t count) {
      // The read may have completed just before the cancel, and then brings bytes without an
      // error; either way the delay is over and the request goes on.
      if (self->waitedOut && (!error || error == asio::error::operation_aborted)) {
        self->received.append(buffer->data(), count);
        if (!authorized) return self->AnswerAndClose(kChallengeAnswer);
        return self->OpenTunnel(target);
      }
      if (error) {
        self->Settle(0, false);
        return self->Close();
      }
      self->received.append(buffer->data(), count);
      self->WaitOut(target, authorized);
    });
  }

  void OpenTunnel(const std::string& hostAndPort) {
    // The last colon, because an IPv6 target has more: "[::1]:8088" splits into "[::1]" and 8088,
    // and the brackets go next.
    const std::size_t colon = hostAndPort.rfind(':');
    std::string host = hostAndPort.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    {
      const std::lock_guard<std::mutex> guard(state.lock);
      const auto known = state.names.find(host);
      if (known != state.names.end()) host = known->second;
    }
    asio::error_code error;
    // Accepts numeric addresses only, so a name absent from the table gets the bad gateway answer.
    const asio::ip::address address = asio::ip::make_address(host, error);
    const int port = colon == std::string::npos ? 0 : std::atoi(hostAndPort.c_str() + colon + 1);
    if (error || port <= 0 || port > 65535) return AnswerAndClose(kBadGatewayAnswer);
    target.async_connect(
        tcp::endpoint(address, static_cast<unsigned short>(port)),
        [self = shared_from_this()](const asio::error_code& error) {
          if (error) return self->AnswerAndClose(kBadGatewayAnswer);
          asio::async_write(self->client, asio::buffer(std::string_view(kTunnelOpened)),
                            [self](const asio::error_code& error, std::size_t) {
                              self->Settle(200, !error);
                              if (error) return self->Close();
                              auto relay = std::make_shared<Receiver::RelayedConnection>(
                                  std::move(self->client), std::move(self->target));
                              relay->endBothAtTheClientsEnd = self->endBothAtTheClientsEnd;
                              // The sockets now belong to the relay, so the destructor needs this
                              // entry to close them.
                              self->state.relays.push_back(relay);
                              relay->Start(std::move(self->received));
                            });
        });
  }

  void AnswerAndClose(const std::string& answer) {
    // Shared with the handler, because the bytes must outlive this call until the write is done.
    auto bytes = std::make_shared<std::string>(answer);
    asio::async_write(client, asio::buffer(*bytes), [self = shared_from_this(), bytes](
                                                        const asio::error_code&, std::size_t) {
      self->Settle(StatusOf(*bytes), false);
      asio::error_code ignored;
      // Shows the client the end of the answer while its own bytes can still be read.
      self->client.shutdown(tcp::socket::shutdown_send, ignored);
      self->DrainThenClose();
    });
  }

  void AnswerByteByByte(std::shared_ptr<std::string> answer, std::size_t sent) {
    if (sent == answer->size()) {
      Settle(StatusOf(*answer), false);
      asio::error_code ignored;
      client.shutdown(tcp::socket::shutdown_send, ignored);
      return DrainThenClose();
    }
    asio::error_code ignored;
    // Stops TCP from gathering the small writes, so that the bytes tend to leave one by one; a
    // 40-byte answer takes at least 40 ms.
    client.set_option(tcp::no_delay(true), ignored);
    timer.expires_after(std::chrono::milliseconds(1));
    timer.async_wait([self = shared_from_this(), answer, sent](const asio::error_code& error) {
      if (error) return;
      asio::async_write(self->client, asio::buffer(answer->data() + sent, 1),
                        [self, answer, sent](const asio::error_code& error, std::size_t) {
                          if (error) return self->Close();
                          self->AnswerByteByByte(answer, sent + 1);
                        });
    });
  }

  // Reads what the client still sends until it closes, so that the close is an orderly one.
  void DrainThenClose() {
    // Closing with unread bytes could send a reset, which may cost the client the answer.
    auto buffer = std::make_shared<std::vector<char>>(16 * 1024);
    client.async_read_some(asio::buffer(*buffer), [self = shared_from_this(), buffer](
                                                      const asio::error_code& error, std::size_t) {
      if (error) return self->Close();
      self->DrainThenClose();
    });
  }

  void AnswerAndDrain() {
    auto bytes = std::make_shared<std::string>(OversizedAnswer());
    asio::async_write(client, asio::buffer(*bytes), [self = shared_from_this(), bytes](
                                                        const asio::error_code&, std::size_t) {
      self->Settle(200, false);
      // The sending side stays open here, so the client gets no end of stream and has to stop
      // reading by itself.
      self->DrainThenClose();
    });
  }

  void Close() {
    asio::error_code ignored;
    // Cancelling and closing complete the pending operations with an error, and their handlers
    // then let go of the connection.
    timer.cancel();
    client.close(ignored);
    target.close(ignored);
  }
};

void TestProxy::State::AcceptNext() {
  // The connection exists before its client does, because the accept needs a socket to fill.
  auto connection = std::make_shared<Connection>(*this);
  acceptor.async_accept(connection->client, [this, connection](const asio::error_code& error) {
    if (error) return;  // the acceptor was closed
    connections.push_back(connection);
    connection->ReadHead();
    AcceptNext();
  });
}

TestProxy::TestProxy(ProxyBehaviour behaviour) : state_(std::make_unique<State>()) {
  state_->behaviour = std::move(behaviour);
  // Port 0 lets the system pick a free one, which Port() reports.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Queued before the thread starts, since run() returns at once when it has no work.
  state_->AcceptNext();
  state_->worker = std::thread([state = state_.get()] { state->io.run(); });
}

TestProxy::~TestProxy() {
  // Posted, because the sockets and both lists belong to the io thread.
  asio::post(state_->io, [state = state_.get()] {
    asio::error_code ignored;
    state->acceptor.close(ignored);
    for (const auto& weak : state->connections) {
      if (const auto connection = weak.lock()) connection->Close();
    }
    for (const auto& weak : state->relays) {
      if (const auto relay = weak.lock()) relay->Close();
    }
  });
  // run() returns once no operation is pending, which is why everything is closed first. After the
  // join no handler uses the state.
  state_->worker.join();
}

unsigned short TestProxy::Port() const { return state_->acceptor.local_endpoint().port(); }

std::string TestProxy::Address() const { return "127.0.0.1:" + std::to_string(Port()); }

void TestProxy::SetBehaviourFor(const std::string& target, ProxyBehaviour behaviour) {
  const std::lock_guard<std::mutex> guard(state_->lock);
  // Matches the request line's target exactly, port included, for heads taken from now on.
  state_->byTarget[target] = std::move(behaviour);
}

void TestProxy::SetBehaviourFrom(std::size_t count, ProxyBehaviour behaviour) {
  const std::lock_guard<std::mutex> guard(state_->lock);
  state_->fromRequest = std::make_pair(count, std::move(behaviour));
}

void TestProxy::AddName(const std::string& name, const std::string& address) {
  const std::lock_guard<std::mutex> guard(state_->lock);
  // The name goes without port or brackets, and the address must be numeric.
  state_->names[name] = address;
}

void TestProxy::RequireCredentials(const std::string& credentials) {
  const std::lock_guard<std::mutex> guard(state_->lock);
  // Stored as the complete header value, so that Take compares whole strings.
  state_->authorization = BasicAuthorization(credentials);
}

std::vector<ProxyRequest> TestProxy::Requests() const {
  const std::lock_guard<std::mutex> guard(state_->lock);
  return state_->requests;
}

bool TestProxy::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(state_->lock);
  // Counts settled requests, so one still waiting out its delay does not count. Returns false when
  // the timeout passes first.
  return state_->changed.wait_for(guard, timeout,
                                  [&] { return state_->settled >= count; });
}

}  // namespace Tamsel::Testing
