// The proxy's tunnel over real loopback sockets, against the project's test proxy: the CONNECT
// request on the wire, what each answer of the proxy means, the server's bytes that came with
// the answer, and the credentials that no message shows; then the sender through the tunnel.

#include "network/proxy_tunnel.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hec_receiver.h"
#include "loopback_receiver.h"
#include "network/event_framing.h"
#include "network/hec_delivery.h"
#include "network/socket_stream.h"
#include "network/stream_connection.h"
#include "network/tcp_client_splunk.h"
#include "util/text_conversion.h"
#include "support/console_capture.h"
#include "support/test_proxy.h"

namespace Tamsel::Network::TunnelTests {
namespace {

using Receiver::LoopbackAddress;
using Receiver::LoopbackReceiver;
using Receiver::kPatience;
using Testing::ConsoleCapture;
using Testing::CountOf;
using Testing::ProxyBehaviour;
using Testing::ProxyMode;
using Testing::TestProxy;
using namespace std::chrono_literals;
using Kind = TunnelFailure::Kind;

asio::io_context ioContext;

Deadline In(std::chrono::milliseconds length) {
  return std::chrono::steady_clock::now() + length;
}

ProxySettings Through(const TestProxy& proxy, std::string credentials = {}) {
  return ProxySettings{"127.0.0.1", std::to_string(proxy.Port()), std::move(credentials)};
}

// The stack of a run with a proxy and no TLS, and its tunnel.
struct TunnelledConnection {
  explicit TunnelledConnection(const ProxySettings& proxy,
                               std::chrono::milliseconds stepLimit = kSocketTimeout) {
    auto stream = std::make_unique<ProxyTunnel>(std::make_unique<SocketStream>(ioContext), proxy);
    tunnel = stream.get();
    connection = std::make_unique<StreamConnection>(std::move(stream));
    connection->SetStepLimit(stepLimit);
  }
  ProxyTunnel* tunnel;
  std::unique_ptr<StreamConnection> connection;
};

struct RequestCase {
  const char* name;
  std::string credentials;
  std::string authorization;  // the header line that the request must carry; empty for none
};

void PrintTo(const RequestCase& test, std::ostream* out) { *out << test.name; }

class TunnelRequestBytes : public testing::TestWithParam<RequestCase> {};

// The server is asked for by its name as given, never resolved, and its port in digits however
// it was given; the event then reaches the server through the tunnel and the proxy's close
// confirms it.
TEST_P(TunnelRequestBytes, NameTheServerAndCarryTheEventThrough) {
  LoopbackReceiver server;
  TestProxy proxy;
  if (!GetParam().credentials.empty()) proxy.RequireCredentials(GetParam().credentials);
  TunnelledConnection tunnelled(Through(proxy, GetParam().credentials));
  const std::string authority = "localhost:" + std::to_string(server.Port());

  ASSERT_EQ(tunnelled.connection->Connect("localhost", "0" + std::to_string(server.Port()),
                                          In(10s)),
            asio::error_code());
  EXPECT_EQ(tunnelled.connection->PeerPort(), server.Port());
  ASSERT_EQ(tunnelled.connection->Write(WholePayload("event"), In(10s)), asio::error_code());
  asio::error_code error;
  EXPECT_EQ(tunnelled.connection->Confirm(In(10s), error), Confirmation::Confirmed)
      << error.message();
  tunnelled.connection->Close();

  ASSERT_TRUE(server.WaitForClosed(1, kPatience));
  EXPECT_EQ(server.Connections()[0].bytes, "event");
  const std::vector<Testing::ProxyRequest> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                                  "\r\n" + GetParam().authorization + "\r\n");
  EXPECT_TRUE(requests[0].tunnelled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunnelRequestBytes,
    testing::Values(RequestCase{"WithoutCredentials", "", ""},
                    RequestCase{"WithCredentials", "user:pa ss",
                                "Proxy-Authorization: Basic dXNlcjpwYSBzcw==\r\n"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(TunnelRequest, PutsAnIpv6AddressInBrackets) {
  EXPECT_EQ(TunnelRequest("::1", 8088, ""),
            "CONNECT [::1]:8088 HTTP/1.1\r\nHost: [::1]:8088\r\n\r\n");
}

struct AnswerCase {
  const char* name;
  ProxyBehaviour behaviour;
  Kind kind;
  std::wstring reason;  // empty: the system's text, which differs between systems
  std::string credentials = {};
};

void PrintTo(const AnswerCase& test, std::ostream* out) { *out << test.name; }

ProxyBehaviour Answering(std::string answer) {
  return ProxyBehaviour{ProxyMode::Answer, std::move(answer)};
}

class ProxyAnswer : public testing::TestWithParam<AnswerCase> {};

// Each answer that opens no tunnel fails the connect with its kind and its reason, before a byte
// reaches the server, and is not taken for the server's own failure.
TEST_P(ProxyAnswer, FailsTheConnectAsItSays) {
  const AnswerCase& c = GetParam();
  LoopbackReceiver server;
  TestProxy proxy(c.behaviour);
  TunnelledConnection tunnelled(Through(proxy, c.credentials), 1s);

  const auto start = std::chrono::steady_clock::now();
  const asio::error_code error =
      tunnelled.connection->Connect("127.0.0.1", std::to_string(server.Port()), In(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // a bound that shows a hang
  EXPECT_TRUE(error);
  ASSERT_TRUE(tunnelled.tunnel->Failure());
  EXPECT_EQ(tunnelled.tunnel->Failure()->kind, c.kind);
  if (!c.reason.empty()) {
    EXPECT_EQ(tunnelled.tunnel->Failure()->reason, c.reason);
  }
  if (c.kind == Kind::Refused) {
    EXPECT_EQ(error, MakeErrorCode(TunnelError::Refused));
  }
  if (c.behaviour.mode == ProxyMode::Slow) {
    EXPECT_EQ(error, asio::error::timed_out);
  } else if (c.kind == Kind::ServerFailed && !c.reason.empty()) {
    // An answer, or an end without one, that opens no tunnel is the tunnel's own error, not a
    // system's that a caller would take for the connection's.
    EXPECT_EQ(error, MakeErrorCode(TunnelError::NotOpened)) << error.message();
  }
  EXPECT_EQ(tunnelled.connection->PeerPort(), 0);
  EXPECT_TRUE(server.Connections().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProxyAnswer,
    testing::Values(
        AnswerCase{"ChallengeWithoutCredentials", Answering(Testing::kChallengeAnswer),
                   Kind::Refused, L"HTTP 407 Proxy Authentication Required"},
        AnswerCase{"BareAuthenticationAnswer", Answering(Testing::kBareAuthenticationAnswer),
                   Kind::Refused, L"HTTP 407 Proxy Authentication Required", "user:wrong"},
        AnswerCase{"Forbidden", Answering(Testing::kForbiddenAnswer), Kind::Refused,
                   L"HTTP 403 Forbidden"},
        AnswerCase{"MethodNotAllowed",
                   Answering("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"),
                   Kind::Refused, L"HTTP 405 Method Not Allowed"},
        AnswerCase{"EchoedCredentials",
                   Answering("HTTP/1.1 407 user:secret or dXNlcjpzZWNyZXQ= denied\r\n\r\n"),
                   Kind::Refused, L"HTTP 407 <credentials> or <credentials> denied",
                   "user:secret"},
        AnswerCase{"BadGateway", Answering(Testing::kBadGatewayAnswer), Kind::ServerFailed,
                   L"HTTP 502 Bad Gateway"},
        AnswerCase{"Unavailable",
                   Answering("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"),
                   Kind::ServerFailed, L"HTTP 503 Service Unavailable"},
        AnswerCase{"GatewayTimeout",
                   Answering("HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 2\r\n\r\nno"),
                   Kind::ServerFailed, L"HTTP 504 Gateway Timeout"},
        AnswerCase{"OtherStatus", Answering("HTTP/1.0 301 Moved\r\nLocation: /\r\n\r\n"),
                   Kind::ServerFailed, L"HTTP 301 Moved"},
        AnswerCase{"NotHttp", Answering("SSH-2.0-OpenSSH_9.2\r\n\r\n"), Kind::ServerFailed,
                   L"the proxy's answer is not a valid HTTP response"},
        AnswerCase{"OverItsLimit", ProxyBehaviour{ProxyMode::OversizedAnswer},
                   Kind::ServerFailed, L"the proxy's answer is too large"},
        AnswerCase{"ClosedUnanswered", ProxyBehaviour{ProxyMode::CloseUnanswered},
                   Kind::ServerFailed, L"the proxy closed the connection before it answered"},
        AnswerCase{"ResetUnanswered", ProxyBehaviour{ProxyMode::ResetUnanswered},
                   Kind::ServerFailed, L""},
        AnswerCase{"LateBeyondTheStepLimit", ProxyBehaviour{ProxyMode::Slow},
                   Kind::ServerFailed, L"the proxy did not answer within 1 second"}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(ProxyTunnel, AProxyThatRefusesTheConnectionFailsAsTheProxy) {
  Receiver::ReservedLoopbackPort refusing;
  TunnelledConnection tunnelled(ProxySettings{"127.0.0.1", std::to_string(refusing.Port()), ""});
  const asio::error_code error = tunnelled.connection->Connect("localhost", "8088", In(10s));
  EXPECT_EQ(error, asio::error::connection_refused);
  ASSERT_TRUE(tunnelled.tunnel->Failure());
  EXPECT_EQ(tunnelled.tunnel->Failure()->kind, Kind::ProxyFailed);
  EXPECT_EQ(tunnelled.connection->DescribeConnectFailure(error),
            L"connecting to the proxy " + Utf8ToWide(LoopbackAddress(refusing.Port())) +
                L" failed with: " + tunnelled.tunnel->Failure()->reason);
}

class ServersBytesAfterTheAnswer : public testing::TestWithParam<ProxyMode> {};

// What the proxy sent after its answer's head is the server's, every byte once, whether it came
// in one piece with the head or the head came in many: the reads hand it on up to the end.
TEST_P(ServersBytesAfterTheAnswer, AreHandedOnWhole) {
  TestProxy proxy(ProxyBehaviour{
      GetParam(), "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Connection established\r\n"
                  "Via: test\r\n\r\nserver's"});
  TunnelledConnection tunnelled(Through(proxy));
  ASSERT_EQ(tunnelled.connection->Connect("localhost", "8088", In(10s)), asio::error_code());
  EXPECT_FALSE(tunnelled.tunnel->Failure());
  std::string received;
  asio::error_code error;
  for (int read = 0; read < 100 && !error; ++read) {
    error = tunnelled.connection->Read(received, In(10s));
  }
  EXPECT_EQ(error, asio::error::eof);
  EXPECT_EQ(received, "server's");
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, ServersBytesAfterTheAnswer,
    testing::Values(ProxyMode::Answer, ProxyMode::AnswerByteByByte),
    [](const testing::TestParamInfo<ProxyMode>& info) {
      return std::string(info.param == ProxyMode::Answer ? "InOneWrite" : "ByteByByte");
    });

constexpr std::uint64_t kNewYear2024 = 133485408000000000ull;  // a period's start: server 0 first

ServerEndpoint Loopback(unsigned short port) { return {L"127.0.0.1", std::to_wstring(port)}; }

struct DeliveryRun {
  ConsoleCapture::Output output;
  bool refused = false;
  bool gaveUp = false;
  int pauses = 0;
};

// One delivery of the sender through the proxy, as a run makes it, with the pauses between
// passes cut to 100 ms and counted.
DeliveryRun DeliverThrough(const ProxySettings& proxy, const std::vector<ServerEndpoint>& servers,
                   std::unique_ptr<DeliveryProtocol> protocol = {},
                   std::chrono::seconds timeLimit = 20s) {
  DeliveryRun run;
  ConsoleCapture capture;
  {
    SenderClock clock;
    clock.systemTime = [] { return kNewYear2024; };
    clock.pause = [&run](std::chrono::milliseconds) {
      ++run.pauses;
      std::this_thread::sleep_for(100ms);
    };
    TcpClientSplunk client(clock);
    client.SetServers(servers);
    client.SetTimeLimit(timeLimit);
    client.SetProxy(proxy);
    if (protocol) client.SetProtocol(std::move(protocol));
    EXPECT_EQ(client.StartSenderThread(), 0);
    client.Send("usercount=4", L"web01", L"main", L"", L"app");
    client.Stop();
    run.refused = client.Refused();
    run.gaveUp = client.GaveUp();
  }
  run.output = capture.Finish();
  return run;
}

// A refusal of the proxy's would meet every server: the run ends with it at once.
TEST(SenderThroughAProxy, EndsTheRunAtTheProxysRefusal) {
  LoopbackReceiver first;
  LoopbackReceiver second;
  TestProxy proxy(Answering(Testing::kChallengeAnswer));
  const DeliveryRun run = DeliverThrough(Through(proxy), {Loopback(first.Port()), Loopback(second.Port())});
  EXPECT_TRUE(run.refused);
  EXPECT_FALSE(run.gaveUp);
  EXPECT_EQ(run.output.err, "The proxy " + proxy.Address() + " refused the tunnel to " +
                                LoopbackAddress(first.Port()) +
                                ": HTTP 407 Proxy Authentication Required\n");
  EXPECT_EQ(run.output.out, "");
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(run.pauses, 0);
}

// A failed gateway is that server's failure: the next server gets the event, through the proxy.
TEST(SenderThroughAProxy, FailsOverToTheNextServerThroughTheProxy) {
  LoopbackReceiver first;
  LoopbackReceiver second;
  TestProxy proxy;
  proxy.SetBehaviourFor(LoopbackAddress(first.Port()), Answering(Testing::kBadGatewayAnswer));
  const DeliveryRun run = DeliverThrough(Through(proxy), {Loopback(first.Port()), Loopback(second.Port())});
  EXPECT_EQ(run.output.err, "Connecting to " + LoopbackAddress(first.Port()) +
                                " through the proxy " + proxy.Address() +
                                " failed with: HTTP 502 Bad Gateway\n");
  const std::string framed = FrameEvent("usercount=4", L"web01", L"main", L"", L"app");
  EXPECT_EQ(run.output.out, "Successfully sent " + std::to_string(framed.size()) + " bytes to " +
                                LoopbackAddress(second.Port()) + "\n");
  ASSERT_TRUE(second.WaitForClosed(1, kPatience));
  EXPECT_EQ(second.Connections()[0].bytes, framed);
  EXPECT_TRUE(first.Connections().empty());
  EXPECT_EQ(proxy.Requests().size(), 2u);
}

// A proxy that cannot be reached fails the whole pass: the next server would go through it too.
TEST(SenderThroughAProxy, AProxyThatCannotBeReachedFailsThePass) {
  LoopbackReceiver first;
  LoopbackReceiver second;
  Receiver::ReservedLoopbackPort refusing;
  const ProxySettings proxy{"127.0.0.1", std::to_string(refusing.Port()), ""};
  const DeliveryRun run = DeliverThrough(proxy, {Loopback(first.Port()), Loopback(second.Port())}, {}, 1s);
  EXPECT_TRUE(run.gaveUp);
  const std::size_t passes = CountOf(run.output.err, "Connecting to the proxy " +
                                                         LoopbackAddress(refusing.Port()) +
                                                         " for " + LoopbackAddress(first.Port()) +
                                                         " failed with: ");
  EXPECT_GE(passes, 2u);
  EXPECT_TRUE(passes == static_cast<std::size_t>(run.pauses) ||
              passes == static_cast<std::size_t>(run.pauses) + 1)
      << passes << " passes, " << run.pauses << " pauses";
  EXPECT_EQ(CountOf(run.output.err, LoopbackAddress(second.Port())), 0u) << run.output.err;
  EXPECT_TRUE(first.Connections().empty());
  EXPECT_TRUE(second.Connections().empty());
}

const std::string kToken = Receiver::HecSettings{}.token;
const std::string kChannel = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::unique_ptr<DeliveryProtocol> Collector(HecAckTiming timing = {}) {
  return std::make_unique<HecDelivery>(kToken, kChannel, false, "Quennick/1.0.0.0", timing);
}

// The collector gets the request for itself (its Host), and a text of its that echoes the
// proxy's credentials shows them hidden, in both forms.
TEST(SenderThroughAProxy, PostsToTheCollectorAndHidesTheCredentialsInItsText) {
  Receiver::HecSettings busy;
  busy.answer = Receiver::HecAnswer::Busy;
  busy.busyText = "busy for user:secret (dXNlcjpzZWNyZXQ=)";
  Receiver::HecReceiver first(busy);
  Receiver::HecReceiver second;
  TestProxy proxy;
  proxy.RequireCredentials("user:secret");
  const DeliveryRun run = DeliverThrough(Through(proxy, "user:secret"),
                                 {{L"localhost", std::to_wstring(first.Port())},
                                  {L"localhost", std::to_wstring(second.Port())}},
                                 Collector());
  EXPECT_EQ(run.output.err, "Sending to localhost:" + std::to_string(first.Port()) +
                                " failed with: HTTP 503 busy for <credentials> (<credentials>) "
                                "(code 9)\n");
  const std::vector<Receiver::HecRequest> requests = second.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes.rfind("POST /services/collector/event", 0), 0u);
  EXPECT_NE(requests[0].bytes.find("\r\nHost: localhost:" + std::to_string(second.Port()) +
                                   "\r\n"),
            std::string::npos);
  EXPECT_EQ(requests[0].bytes.find("Proxy-Authorization"), std::string::npos);
  EXPECT_EQ(run.output.out.rfind("Successfully sent ", 0), 0u);
}

struct PollCase {
  const char* name;
  ProxyBehaviour polls;  // the proxy's behaviour from the first poll on
  // What the run says of the first poll, with <proxy> for the proxy's address.
  std::string line;
  bool unconfirmable;    // the delivery ends at the first poll, the event left where it is
};

void PrintTo(const PollCase& test, std::ostream* out) { *out << test.name; }

class PollThroughAProxy : public testing::TestWithParam<PollCase> {};

// Every poll for the acknowledgement goes through the proxy's tunnel too, and when the proxy
// does not open it, the message names the proxy and its answer: a refusal would meet every poll,
// so the delivery ends there instead of sending the event again.
TEST_P(PollThroughAProxy, NamesTheProxyAndWhatItAnswered) {
  const PollCase& c = GetParam();
  Receiver::HecSettings acknowledging;
  acknowledging.acknowledgement = true;
  Receiver::HecReceiver collector(acknowledging);
  TestProxy proxy;
  proxy.SetBehaviourFrom(2, c.polls);
  const HecAckTiming fast{50ms, 100ms, 500ms};
  const DeliveryRun run = DeliverThrough(Through(proxy),
                                         {{L"localhost", std::to_wstring(collector.Port())}},
                                         Collector(fast), 2s);

  std::string line = c.line;
  const std::string standIn = "<proxy>";
  line.replace(line.find(standIn), standIn.size(), proxy.Address());
  const std::string server = "localhost:" + std::to_string(collector.Port());
  EXPECT_GE(CountOf(run.output.err, server + line), 1u) << run.output.err;
  EXPECT_TRUE(run.gaveUp);
  EXPECT_FALSE(run.refused);
  EXPECT_EQ(run.output.out, "");
  ASSERT_GE(collector.Requests().size(), 1u);
  EXPECT_EQ(collector.Requests()[0].bytes.rfind("POST /services/collector/event", 0), 0u);
  if (c.unconfirmable) {
    EXPECT_EQ(collector.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests().size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PollThroughAProxy,
    testing::Values(
        PollCase{"BadGateway", Answering(Testing::kBadGatewayAnswer),
                 " for the acknowledgement failed with: the proxy <proxy> did not open the tunnel: "
                 "HTTP 502 Bad Gateway\n",
                 false},
        PollCase{"Slow", ProxyBehaviour{ProxyMode::Slow, "", 3s},
                 " for the acknowledgement failed with: the proxy <proxy> did not answer within "
                 "the server's share of the time limit\n",
                 false},
        PollCase{"Forbidden", Answering(Testing::kForbiddenAnswer),
                 " took the event but its acknowledgement could not be polled: the proxy <proxy> "
                 "refused the tunnel: HTTP 403 Forbidden; it may already be indexed\n",
                 true}),
    [](const testing::TestParamInfo<PollCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tamsel::Network::TunnelTests
