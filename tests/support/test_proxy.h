#pragma once

// An HTTP proxy on loopback that opens tunnels with CONNECT, as the proxies in front of company
// networks do, or answers the request in the ways that tests need: a refusal, a failed gateway,
// an answer that comes late or is too large, a close. It records every request it reads, so that
// tests can check the client's bytes.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tamsel::Testing {

enum class ProxyMode {
  // Connects to the request's target and answers kTunnelOpened, then relays both ways until
  // both have ended. A target that refuses, or whose name the proxy does not know, gets
  // kBadGatewayAnswer. Where credentials are required and the request does not carry them, the
  // answer is kChallengeAnswer and no connection is made.
  Tunnel,
  // As Tunnel, but the client's end of stream ends the tunnel both ways, as tinyproxy does: the
  // target gets the end, and both connections are closed.
  TunnelEndedAtTheClientsEnd,
  // The behaviour's answer, whatever the request, and an orderly close.
  Answer,
  // As Answer, but a byte at a time, each in a write of its own after a pause of a millisecond,
  // so that the client reads the answer in pieces.
  AnswerByteByByte,
  // As Tunnel, but only after the behaviour's delay (kSlowProxyDelay unless set: longer than the
  // client's step limit). A client that closes meanwhile has its target never connected.
  Slow,
  // A status line of 200 and headers of more than kOversizedAnswerBytes, after which the proxy
  // reads what comes and never closes.
  OversizedAnswer,
  // Reads the request and closes in order, with no answer.
  CloseUnanswered,
  // Reads the request and closes with a reset, with no answer.
  ResetUnanswered,
};

// The answer that opens a tunnel, with a header of the proxy's own after the status line, as
// proxies send one.
inline constexpr const char* kTunnelOpened =
    "HTTP/1.1 200 Connection established\r\nProxy-Agent: quennick-test-proxy\r\n\r\n";
inline constexpr const char* kChallengeAnswer =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"quennick test\"\r\nContent-Length: 0\r\n\r\n";
inline constexpr const char* kBareAuthenticationAnswer =
    "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";
inline constexpr const char* kForbiddenAnswer =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
inline constexpr const char* kBadGatewayAnswer =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
inline constexpr std::chrono::milliseconds kSlowProxyDelay{12000};
inline constexpr std::size_t kOversizedAnswerBytes = 16 * 1024;
// A request head longer than this is not read on: the connection is closed unanswered.
inline constexpr std::size_t kLongestRequestHead = 64 * 1024;

struct ProxyBehaviour {
  ProxyMode mode = ProxyMode::Tunnel;
  // For Answer and AnswerByteByByte: the status line, the headers and the blank line, and any
  // bytes of the server's after them.
  std::string answer{};
  std::chrono::milliseconds delay = kSlowProxyDelay;  // for Slow
};

// One request head as it arrived.
struct ProxyRequest {
  std::string head;         // the request line and headers, through the blank line
  std::string requestLine;  // without its line end
  std::string target;       // the request line's second word: host:port for a CONNECT
  int status = 0;           // of the answer; 0 where none was sent
  bool tunnelled = false;   // the tunnel was opened and its target connected

  // The value of the first header of that name (any case), without the blanks around it.
  std::optional<std::string> Header(const std::string& name) const;
};

// "Basic " and the credentials in base64, as a Proxy-Authorization header carries them.
std::string BasicAuthorization(const std::string& credentials);

class TestProxy {
 public:
  // Listens on 127.0.0.1 at a port of the system's choice; every request gets the behaviour,
  // except those that the target's own behaviour is set for. Throws asio::system_error if it
  // cannot listen.
  explicit TestProxy(ProxyBehaviour behaviour = {});
  // Closes every connection and joins the proxy's thread.
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  unsigned short Port() const;
  // "127.0.0.1:port", for -proxy.
  std::string Address() const;

  // The behaviour for the requests whose target is host:port, as the request line names it.
  void SetBehaviourFor(const std::string& target, ProxyBehaviour behaviour);
  // The behaviour for every request from the count-th on (counted from one), whatever its
  // target: a proxy that lets a delivery through and then no longer opens tunnels.
  void SetBehaviourFrom(std::size_t count, ProxyBehaviour behaviour);
  // The names that the proxy connects tunnels to, besides numeric addresses and "localhost"
  // (127.0.0.1): it asks no resolver, so a test can give a server a name that only the proxy
  // knows.
  void AddName(const std::string& name, const std::string& address);
  // Tunnels open only for requests whose Proxy-Authorization header is
  // BasicAuthorization(credentials) ("user:password"); the others get kChallengeAnswer.
  void RequireCredentials(const std::string& credentials);

  // Every request read so far, in the order of their connections.
  std::vector<ProxyRequest> Requests() const;
  // Waits until count requests have been answered or closed, or the time-out passes; true if
  // they have.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace Tamsel::Testing
