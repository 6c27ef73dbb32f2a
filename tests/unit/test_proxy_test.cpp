// The test proxy that the end-to-end suites put between the program and the loopback servers,
// checked against curl, a client that tunnels through proxies every day, and against a client
// of the test's own for the answers that curl would not show.

#include "support/test_proxy.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <vector>

#include "hec_receiver.h"
#include "loopback_receiver.h"
#include "support/temporary_file.h"
#include "test_certificates.h"

namespace Tamsel::Testing {
namespace {

using Receiver::HecReceiver;
using Receiver::HecSettings;
using asio::ip::tcp;

constexpr std::chrono::seconds kPatience{30};
const std::string kEventPath = "/services/collector/event";
const std::string kBody = R"({"event":"through the tunnel"})";

struct CurlResult {
  int exitCode = -1;
  std::string out;
};

// Runs curl through the proxy with the arguments (quoted for the shell as they are given);
// its output is the answer's body and then "<CONNECT status> <request status>".
CurlResult Curl(const TestProxy& proxy, const std::string& arguments) {
  const std::string command = "curl -sS --max-time 20 -x http://" + proxy.Address() +
                              " -w '\\n%{http_connect} %{http_code}' " + arguments + " 2>&1";
  CurlResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.out.append(buffer, count);
  }
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string PostArguments(const std::string& token) {
  return "--data-binary '" + kBody + "' -H 'Authorization: Splunk " + token + "' ";
}

struct TunnelCase {
  const char* name;
  bool tls;
  const char* host;  // the name the URL gives the collector
};

void PrintTo(const TunnelCase& test, std::ostream* out) { *out << test.name; }

class TestProxyTunnel : public testing::TestWithParam<TunnelCase> {};

TEST_P(TestProxyTunnel, CarriesCurlsRequestAndTheAnswerByteForByte) {
  const TunnelCase& test = GetParam();
  const Receiver::TestAuthority& authority = Receiver::SharedTestAuthority();
  Receiver::ServerCertificateRequest names = Receiver::LoopbackNames();
  names.dnsNames.push_back(test.host);
  const std::unique_ptr<HecReceiver> collector =
      test.tls ? std::make_unique<HecReceiver>(authority.Issue(names))
               : std::make_unique<HecReceiver>();
  const TemporaryFile caFile(authority.CertificatePem(), ".pem");
  TestProxy proxy;
  proxy.AddName("collector.invalid", "127.0.0.1");
  const std::string target = std::string(test.host) + ":" + std::to_string(collector->Port());

  // -p: a tunnel for plain HTTP too, which curl would otherwise send to the proxy as it is.
  const CurlResult result =
      Curl(proxy, PostArguments(HecSettings{}.token) + "--cacert " + caFile.Path() + " -p " +
                      (test.tls ? "https://" : "http://") + target + kEventPath);

  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.out, "{\"code\":0,\"text\":\"Success\"}\n200 200");
  const std::vector<Receiver::HecRequest> requests = collector->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kEventPath);
  EXPECT_EQ(requests[0].body, kBody);
  EXPECT_NE(requests[0].bytes.find("\r\nHost: " + target + "\r\n"), std::string::npos)
      << requests[0].bytes;
  ASSERT_TRUE(proxy.WaitForRequests(1, kPatience));
  const std::vector<ProxyRequest> connects = proxy.Requests();
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].requestLine, "CONNECT " + target + " HTTP/1.1");
  EXPECT_EQ(connects[0].target, target);
  EXPECT_EQ(connects[0].Header("host"), target);
  EXPECT_EQ(connects[0].Header("Proxy-Authorization"), std::nullopt);
  EXPECT_EQ(connects[0].status, 200);
  EXPECT_TRUE(connects[0].tunnelled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestProxyTunnel,
    testing::Values(TunnelCase{"PlainHttp", false, "localhost"},
                    TunnelCase{"Https", true, "localhost"},
                    TunnelCase{"PlainHttpToANameOnlyTheProxyKnows", false, "collector.invalid"},
                    TunnelCase{"HttpsToANameOnlyTheProxyKnows", true, "collector.invalid"}),
    [](const testing::TestParamInfo<TunnelCase>& info) { return std::string(info.param.name); });

// RFC 7617's example of Basic authentication, so that the encoding is checked against a text
// that the proxy's own encoder did not make.
const std::string kCredentials = "Aladdin:open sesame";
const std::string kAuthorization = "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==";

struct CredentialsCase {
  const char* name;
  const char* curlArguments;
  std::optional<std::string> authorization;  // the header curl sends
  int connectStatus;
};

void PrintTo(const CredentialsCase& test, std::ostream* out) { *out << test.name; }

class TestProxyCredentials : public testing::TestWithParam<CredentialsCase> {};

TEST_P(TestProxyCredentials, OpenTheTunnelOnlyWhenTheyAreRight) {
  const CredentialsCase& test = GetParam();
  HecReceiver collector;
  TestProxy proxy;
  proxy.RequireCredentials(kCredentials);
  const std::string target = "127.0.0.1:" + std::to_string(collector.Port());

  const CurlResult result = Curl(proxy, PostArguments(HecSettings{}.token) +
                                            test.curlArguments + " -p http://" + target +
                                            kEventPath);

  const bool opened = test.connectStatus == 200;
  EXPECT_EQ(result.exitCode == 0, opened) << result.out;
  EXPECT_NE(result.out.find("\n" + std::to_string(test.connectStatus) + " "), std::string::npos)
      << result.out;
  EXPECT_EQ(collector.Requests().size(), opened ? 1u : 0u);
  ASSERT_TRUE(proxy.WaitForRequests(1, kPatience));
  const std::vector<ProxyRequest> connects = proxy.Requests();
  ASSERT_FALSE(connects.empty());
  EXPECT_EQ(connects.back().Header("Proxy-Authorization"), test.authorization);
  EXPECT_EQ(connects.back().status, test.connectStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestProxyCredentials,
    testing::Values(
        CredentialsCase{"Right", "--proxy-user 'Aladdin:open sesame'", kAuthorization, 200},
        CredentialsCase{"Wrong", "--proxy-user 'Aladdin:closed'",
                        BasicAuthorization("Aladdin:closed"), 407},
        CredentialsCase{"None", "", std::nullopt, 407}),
    [](const testing::TestParamInfo<CredentialsCase>& info) {
      return std::string(info.param.name);
    });

TEST(TestProxyBasicAuthorization, EncodesEveryLengthOfTheLastGroup) {
  EXPECT_EQ(BasicAuthorization(kCredentials), kAuthorization);
  EXPECT_EQ(BasicAuthorization("u:p"), "Basic dTpw");
  EXPECT_EQ(BasicAuthorization("u:pw"), "Basic dTpwdw==");
  EXPECT_EQ(BasicAuthorization("u:pwd"), "Basic dTpwd2Q=");
  EXPECT_EQ(BasicAuthorization("\xff\xfe"), "Basic //4=");
}

// What a client of the test's own reads after its request: every byte up to the proxy's close,
// and how the connection ended.
struct Exchanged {
  std::string answer;
  asio::error_code end;
};

Exchanged Exchange(unsigned short port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(socket, asio::buffer(request));
  // The proxies that keep reading after their answer close once the client has ended its side.
  socket.shutdown(tcp::socket::shutdown_send);
  Exchanged exchanged;
  asio::read(socket, asio::dynamic_buffer(exchanged.answer), exchanged.end);
  return exchanged;
}

std::string ConnectRequest(const std::string& target) {
  return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
}

struct AnswerCase {
  const char* name;
  ProxyBehaviour behaviour;
  // The request's target, from the port of a receiver that refuses every connection.
  std::function<std::string(unsigned short refusingPort)> target;
  std::string answer;
  int status;
  asio::error_code end;
};

void PrintTo(const AnswerCase& test, std::ostream* out) { *out << test.name; }

class TestProxyAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(TestProxyAnswers, AreTheModesBytes) {
  const AnswerCase& test = GetParam();
  const Receiver::ReservedLoopbackPort refusing;
  TestProxy proxy(test.behaviour);
  const std::string target = test.target(refusing.Port());

  const Exchanged exchanged = Exchange(proxy.Port(), ConnectRequest(target));

  EXPECT_EQ(exchanged.answer, test.answer);
  EXPECT_EQ(exchanged.end, test.end) << exchanged.end.message();
  ASSERT_TRUE(proxy.WaitForRequests(1, kPatience));
  const std::vector<ProxyRequest> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head, ConnectRequest(target));
  EXPECT_EQ(requests[0].status, test.status);
  EXPECT_FALSE(requests[0].tunnelled);
}

std::string Refusing(unsigned short port) { return "127.0.0.1:" + std::to_string(port); }
std::string Unknown(unsigned short port) { return "unknown.invalid:" + std::to_string(port); }

const std::string kOversized = "HTTP/1.1 200 Connection established\r\nX-Padding: " +
                               std::string(kOversizedAnswerBytes, 'p') + "\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, TestProxyAnswers,
    testing::Values(
        AnswerCase{"Forbidden", {ProxyMode::Answer, kForbiddenAnswer}, Refusing,
                   kForbiddenAnswer, 403, asio::error::eof},
        AnswerCase{"BareAuthentication", {ProxyMode::Answer, kBareAuthenticationAnswer},
                   Refusing, kBareAuthenticationAnswer, 407, asio::error::eof},
        AnswerCase{"GatewayOfATargetThatRefuses", {}, Refusing, kBadGatewayAnswer, 502,
                   asio::error::eof},
        AnswerCase{"GatewayOfANameItDoesNotKnow", {}, Unknown, kBadGatewayAnswer, 502,
                   asio::error::eof},
        AnswerCase{"Oversized", {ProxyMode::OversizedAnswer}, Refusing, kOversized, 200,
                   asio::error::eof},
        AnswerCase{"Closes", {ProxyMode::CloseUnanswered}, Refusing, "", 0, asio::error::eof},
        AnswerCase{"Resets", {ProxyMode::ResetUnanswered}, Refusing, "", 0,
                   asio::error::connection_reset}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(TestProxyAnswersByTarget, EachTargetGetsItsOwnBehaviour) {
  Receiver::LoopbackReceiver receiver;
  const Receiver::ReservedLoopbackPort other;
  TestProxy proxy({ProxyMode::Answer, kForbiddenAnswer});
  const std::string open = "127.0.0.1:" + std::to_string(receiver.Port());
  proxy.SetBehaviourFor(open, {ProxyMode::Tunnel});

  const Exchanged refused = Exchange(proxy.Port(), ConnectRequest(Refusing(other.Port())));
  const Exchanged tunnelled = Exchange(proxy.Port(), ConnectRequest(open) + "framed bytes");

  EXPECT_EQ(refused.answer, kForbiddenAnswer);
  EXPECT_EQ(tunnelled.answer, kTunnelOpened);
  ASSERT_TRUE(receiver.WaitForClosed(1, kPatience));
  EXPECT_EQ(receiver.Connections()[0].bytes, "framed bytes");
}

// The slow answer opens the tunnel after its delay; a client that gave up meanwhile has its
// target never connected.
TEST(TestProxySlow, AnswersAfterTheDelayAndOnlyToAClientThatWaited) {
  Receiver::LoopbackReceiver receiver;
  TestProxy proxy({ProxyMode::Slow});
  const std::string target = "127.0.0.1:" + std::to_string(receiver.Port());
  asio::io_context io;
  const tcp::endpoint proxyEndpoint(asio::ip::make_address("127.0.0.1"), proxy.Port());
  tcp::socket quitter(io);
  quitter.connect(proxyEndpoint);
  asio::write(quitter, asio::buffer(ConnectRequest(target)));
  for (int i = 0; i < 3000 && proxy.Requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(proxy.Requests().size(), 1u);
  quitter.close();

  const auto start = std::chrono::steady_clock::now();
  tcp::socket waiter(io);
  waiter.connect(proxyEndpoint);
  asio::write(waiter, asio::buffer(ConnectRequest(target)));
  std::string answer;
  asio::read_until(waiter, asio::dynamic_buffer(answer), "\r\n\r\n");
  const auto took = std::chrono::steady_clock::now() - start;
  asio::write(waiter, asio::buffer(std::string("waited")));
  waiter.shutdown(tcp::socket::shutdown_send);
  asio::error_code end;
  asio::read(waiter, asio::dynamic_buffer(answer), end);

  EXPECT_EQ(answer, kTunnelOpened);
  EXPECT_EQ(end, asio::error::eof);
  EXPECT_GE(took, kSlowProxyDelay);
  ASSERT_TRUE(proxy.WaitForRequests(2, kPatience));
  EXPECT_EQ(proxy.Requests()[0].status, 0);
  EXPECT_EQ(proxy.Requests()[1].status, 200);
  ASSERT_TRUE(receiver.WaitForClosed(1, kPatience));
  EXPECT_EQ(receiver.Connections().size(), 1u);
  EXPECT_EQ(receiver.Connections()[0].bytes, "waited");
}

}  // namespace
}  // namespace Tamsel::Testing
