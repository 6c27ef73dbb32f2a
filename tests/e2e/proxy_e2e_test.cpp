// The real program with -proxy, natively and under Wine, through the tests' own proxy and
// through tinyproxy on loopback: the event arrives byte for byte through the tunnel over every
// kind of delivery, each answer of the proxy gives its outcome and message, and the proxy's
// credentials show nowhere but in the request that carries them.

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "hec_receiver.h"
#include "loopback_receiver.h"
#include "support/collector_request.h"
#include "support/temporary_file.h"
#include "support/test_proxy.h"
#include "system_server.h"
#include "test_certificates.h"

// A namespace of its own: the build compiles test files together, and the helpers here have
// the names that other files give theirs.
namespace Tamsel::Testing::ThroughAProxy {
namespace {

using Receiver::HecReceiver;
using Receiver::HecSettings;
using Receiver::LoopbackReceiver;
using Receiver::ReservedLoopbackPort;

const Receiver::TestAuthority& Authority() { return Receiver::SharedTestAuthority(); }
const std::string kToken = HecSettings{}.token;
// The event, with a character that JSON keeps as it is and one that it escapes.
const std::string kEvent = "proxied \xc3\xbc \"quoted\"";
const std::string kEventInJson = "proxied \xc3\xbc \\\"quoted\\\"";
// A name that no resolver knows: only the proxy can connect a tunnel to it.
const std::string kProxiedName = "indexer.invalid";

enum class Kind { Tcp, Tls, Hec, HecTls };

const char* NameOf(Kind kind) {
  switch (kind) {
    case Kind::Tcp: return "Tcp";
    case Kind::Tls: return "Tls";
    case Kind::Hec: return "Hec";
    case Kind::HecTls: return "HecTls";
  }
  return "";
}

bool IsTls(Kind kind) { return kind == Kind::Tls || kind == Kind::HecTls; }
bool IsHec(Kind kind) { return kind == Kind::Hec || kind == Kind::HecTls; }

// A server of one kind on 127.0.0.1, whose certificate, for TLS, names the server only as the
// run names it (host): a client that checked it against the proxy's name would refuse it.
class Destination {
 public:
  Destination(Kind kind, const std::string& host) : kind(kind), host(host) {
    Receiver::ServerCertificateRequest names;
    if (host == "127.0.0.1") {
      names.ipAddresses = {host};
    } else {
      names.dnsNames = {host};
    }
    if (IsHec(kind)) {
      collector = IsTls(kind) ? std::make_unique<HecReceiver>(Authority().Issue(names))
                              : std::make_unique<HecReceiver>();
    } else {
      input = IsTls(kind) ? std::make_unique<LoopbackReceiver>(Authority().Issue(names))
                          : std::make_unique<LoopbackReceiver>();
    }
  }

  unsigned short Port() const { return collector ? collector->Port() : input->Port(); }
  // host:port, as the run's -server names it.
  std::string Server() const { return host + ":" + std::to_string(Port()); }

  // The options of the run's kind of delivery, before -server.
  std::vector<std::string> Options(const TemporaryFile& caFile,
                                   const TemporaryFile& tokenFile) const {
    std::vector<std::string> options;
    if (IsHec(kind)) options = {"-hec", "-tokenfile", tokenFile.Path()};
    if (IsTls(kind)) options.insert(options.end(), {"-tls", "-cafile", caFile.Path()});
    return options;
  }

  // What "Successfully sent" counts: the frame, or the collector's body.
  std::size_t SentSize() const { return IsHec(kind) ? Body().size() : Framed(kEvent).size(); }

  // How many deliveries arrived, each byte for byte as without a proxy; at most one is
  // expected, and a second would show that a run delivered twice.
  void ExpectDelivered(std::size_t count) const {
    if (collector) {
      ASSERT_TRUE(collector->WaitUntil(
          [count](const std::vector<Receiver::HecRequest>& requests) {
            return requests.size() >= count && (count == 0 || requests[count - 1].closed);
          },
          Receiver::kPatience));
      const std::vector<Receiver::HecRequest> requests = collector->Requests();
      ASSERT_EQ(requests.size(), count);
      for (const Receiver::HecRequest& request : requests) {
        std::string expected = ExpectedCollectorRequest(kEventTarget, Port(), kToken,
                                                        ChannelOf(request.bytes), Body());
        const std::string numericHost = "Host: 127.0.0.1:";
        expected.replace(expected.find(numericHost), numericHost.size(), "Host: " + host + ":");
        EXPECT_EQ(request.bytes, expected);
      }
      return;
    }
    if (count > 0) {
      ASSERT_TRUE(input->WaitForClosed(count, Receiver::kPatience));
    }
    const std::vector<Receiver::Connection> connections = input->Connections();
    ASSERT_EQ(connections.size(), count);
    for (const Receiver::Connection& connection : connections) {
      EXPECT_EQ(connection.bytes, Framed(kEvent));
    }
  }

 private:
  static std::string Body() { return "{\"event\":\"" + kEventInJson + "\"}"; }

  Kind kind;
  std::string host;
  std::unique_ptr<LoopbackReceiver> input;
  std::unique_ptr<HecReceiver> collector;
};

class Proxied : public Quennick {
 protected:
  const TemporaryFile caFile{Authority().CertificatePem(), ".pem"};
  const TemporaryFile tokenFile{kToken + "\n"};

  // A run of the event through the proxy to the servers, with the options of the kind.
  ProgramResult Deliver(const std::string& proxy, const Destination& kindOf,
                        const std::vector<std::string>& servers,
                        std::vector<std::string> extra = {}) const {
    extra.insert(extra.begin(), {"-proxy", proxy});
    return DeliverWith(kindOf, servers, extra, {});
  }

  // A run of the event to the servers with the options of the kind, the extra ones and the
  // environment's settings ("NAME=value").
  ProgramResult DeliverWith(const Destination& kindOf, const std::vector<std::string>& servers,
                            const std::vector<std::string>& extra,
                            const std::vector<std::string>& environment) const {
    std::vector<std::string> arguments = extra;
    const std::vector<std::string> options = kindOf.Options(caFile, tokenFile);
    arguments.insert(arguments.end(), options.begin(), options.end());
    for (const std::string& server : servers) {
      arguments.insert(arguments.end(), {"-server", server});
    }
    arguments.insert(arguments.end(), {"-event", kEvent});
    return Run(arguments, environment, std::nullopt, std::chrono::seconds(40));
  }

  static std::string Success(const Destination& destination) {
    return "Successfully sent " + std::to_string(destination.SentSize()) + " bytes to " +
           destination.Server() + "\n";
  }
};

// The request that asks for the tunnel, whole: the server as the run names it, unresolved, in
// the request line and the Host header, and the credentials where the run has them.
void ExpectTunnelRequest(const ProxyRequest& request, const std::string& server,
                         const std::optional<std::string>& authorization = std::nullopt) {
  EXPECT_EQ(request.head, "CONNECT " + server + " HTTP/1.1\r\nHost: " + server + "\r\n" +
                              (authorization ? "Proxy-Authorization: " + *authorization + "\r\n"
                                             : "") +
                              "\r\n");
  EXPECT_EQ(request.Header("Proxy-Authorization"), authorization);
}

struct DeliveryCase {
  std::string name;
  Kind kind;
  std::string host;
};

void PrintTo(const DeliveryCase& test, std::ostream* out) { *out << test.name; }

class ProxyDelivery : public Proxied, public testing::WithParamInterface<DeliveryCase> {};

// The proxy is named "localhost", which no server certificate here names.
TEST_P(ProxyDelivery, ArrivesByteForByteThroughTheTunnel) {
  const Destination destination(GetParam().kind, GetParam().host);
  TestProxy proxy;
  proxy.AddName(kProxiedName, "127.0.0.1");
  const std::string proxyName = "localhost:" + std::to_string(proxy.Port());

  const ProgramResult result = Deliver(proxyName, destination, {destination.Server()});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Success(destination));
  destination.ExpectDelivered(1);
  ASSERT_TRUE(proxy.WaitForRequests(1, Receiver::kPatience));
  const std::vector<ProxyRequest> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  ExpectTunnelRequest(requests[0], destination.Server());
  EXPECT_TRUE(requests[0].tunnelled);
}

std::vector<DeliveryCase> EveryKindTo(const std::vector<std::string>& hosts) {
  std::vector<DeliveryCase> cases;
  for (const Kind kind : {Kind::Tcp, Kind::Tls, Kind::Hec, Kind::HecTls}) {
    for (const std::string& host : hosts) {
      cases.push_back({std::string(NameOf(kind)) +
                           (host == "127.0.0.1" ? "ToAnAddress" : "ToANameOnlyTheProxyKnows"),
                       kind, host});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyDelivery, testing::ValuesIn(EveryKindTo({"127.0.0.1", kProxiedName})),
    [](const testing::TestParamInfo<DeliveryCase>& info) { return info.param.name; });

class ProxyFromTheEnvironment : public Proxied, public testing::WithParamInterface<Kind> {};

// Only -proxy chooses a proxy: the variables that curl and the log shippers read name one here
// in every form, and the event goes to the server straight all the same.
TEST_P(ProxyFromTheEnvironment, IsNeverTaken) {
  const Destination destination(GetParam(), "127.0.0.1");
  TestProxy proxy;
  const std::string url = "http://" + proxy.Address();
  std::vector<std::string> environment;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy",
                           "ALL_PROXY"}) {
    environment.push_back(std::string(name) + "=" + url);
  }
  environment.push_back("no_proxy=");

  const ProgramResult result = DeliverWith(destination, {destination.Server()}, {}, environment);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, Success(destination));
  destination.ExpectDelivered(1);
  EXPECT_TRUE(proxy.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProxyFromTheEnvironment,
                         testing::Values(Kind::Tcp, Kind::Tls, Kind::Hec, Kind::HecTls),
                         [](const testing::TestParamInfo<Kind>& info) {
                           return std::string(NameOf(info.param));
                         });

// Over TLS the certificate is checked against the server's name, never the proxy's: one that
// names only the proxy is refused, and nothing of the event leaves.
TEST_F(Proxied, ACertificateForTheProxysNameIsRefusedThroughTheTunnel) {
  Receiver::ServerCertificateRequest proxysName;
  proxysName.dnsNames = {"localhost"};
  LoopbackReceiver server(Authority().Issue(proxysName));
  TestProxy proxy;
  const std::string target = "127.0.0.1:" + std::to_string(server.Port());

  const ProgramResult result =
      Run({"-proxy", "localhost:" + std::to_string(proxy.Port()), "-tls", "-cafile",
           caFile.Path(), "-server", target, "-timeout", "4", "-event", kEvent},
          {}, std::nullopt, std::chrono::seconds(25));

  EXPECT_EQ(result.exitCode, 5) << result.err;
  EXPECT_EQ(result.out, "");
  // Every pass fails at the handshake, with the reason of the system's TLS, until the run gives
  // up.
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = result.err.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.push_back(result.err.substr(at, end - at));
  }
  ASSERT_GE(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines.back(), "Giving up after 4 seconds: the event was not delivered");
  lines.pop_back();
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("Connecting to " + target + " failed with: ", 0), 0u) << line;
  }
  const std::vector<ProxyRequest> requests = proxy.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests[0].tunnelled);
  for (const Receiver::Connection& connection : server.Connections()) {
    EXPECT_EQ(connection.bytes, "");
  }
}

// Two servers through one proxy, which answers the tunnel to the one that the clock's choice
// tries first as the case says, and opens the other's.
struct AnswerCase {
  const char* name;
  ProxyBehaviour first;
  // The proxy would refuse every server alike: the run ends with exit code 6 and the message,
  // and the other server is never asked for. Otherwise the answer fails the first server alone,
  // and the run goes on to the other.
  bool refusal;
  // The text after "The proxy ... refused the tunnel to ...: ", or after "Connecting to ...
  // failed with: "; none for the system's text of a reset, which differs between systems.
  std::optional<std::string> reason;
};

void PrintTo(const AnswerCase& test, std::ostream* out) { *out << test.name; }

class ProxyAnswer : public Proxied, public testing::WithParamInterface<AnswerCase> {};

TEST_P(ProxyAnswer, GivesItsOutcomeAndMessage) {
  const AnswerCase& test = GetParam();
  const Destination first(Kind::Tcp, "127.0.0.1");
  const Destination second(Kind::Tcp, "127.0.0.1");
  TestProxy proxy;
  proxy.SetBehaviourFor(first.Server(), test.first);
  std::vector<std::string> servers = {second.Server()};
  servers.insert(servers.begin() + static_cast<std::ptrdiff_t>(ClocksChoiceNow(2)),
                 first.Server());

  const ProgramResult result = Deliver(proxy.Address(), first, servers, {"-timeout", "20"});

  first.ExpectDelivered(0);
  const std::vector<ProxyRequest> requests = proxy.Requests();
  ASSERT_FALSE(requests.empty());
  ExpectTunnelRequest(requests[0], first.Server());
  if (test.refusal) {
    EXPECT_EQ(result.exitCode, 6) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "The proxy " + proxy.Address() + " refused the tunnel to " +
                              first.Server() + ": " + test.reason.value_or("") + "\n");
    EXPECT_EQ(requests.size(), 1u);
    second.ExpectDelivered(0);
    return;
  }
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string failed =
      "Connecting to " + first.Server() + " through the proxy " + proxy.Address() + " failed with: ";
  if (test.reason) {
    EXPECT_EQ(result.err, failed + *test.reason + "\n");
  } else {
    EXPECT_EQ(result.err.rfind(failed, 0), 0u) << result.err;
    EXPECT_EQ(CountOf(result.err, "\n"), 1u) << result.err;
  }
  EXPECT_EQ(result.out, Success(second));
  second.ExpectDelivered(1);
  ASSERT_EQ(requests.size(), 2u);
  ExpectTunnelRequest(requests[1], second.Server());
}

ProxyBehaviour Answering(const std::string& answer) { return {ProxyMode::Answer, answer}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyAnswer,
    testing::Values(
        AnswerCase{"AuthenticationWithAChallenge", Answering(kChallengeAnswer), true,
                   "HTTP 407 Proxy Authentication Required"},
        AnswerCase{"AuthenticationWithoutAChallenge", Answering(kBareAuthenticationAnswer), true,
                   "HTTP 407 Proxy Authentication Required"},
        AnswerCase{"Forbidden", Answering(kForbiddenAnswer), true, "HTTP 403 Forbidden"},
        AnswerCase{"MethodNotAllowed",
                   Answering("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"),
                   true, "HTTP 405 Method Not Allowed"},
        AnswerCase{"BadGateway", Answering(kBadGatewayAnswer), false, "HTTP 502 Bad Gateway"},
        AnswerCase{"ServiceUnavailable",
                   Answering("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"),
                   false, "HTTP 503 Service Unavailable"},
        AnswerCase{"GatewayTimeout",
                   Answering("HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 0\r\n\r\n"),
                   false, "HTTP 504 Gateway Timeout"},
        AnswerCase{"ClosesUnanswered", {ProxyMode::CloseUnanswered}, false,
                   "the proxy closed the connection before it answered"},
        AnswerCase{"ResetsUnanswered", {ProxyMode::ResetUnanswered}, false, std::nullopt},
        AnswerCase{"AnswersWithAHeadOver16KiB", {ProxyMode::OversizedAnswer}, false,
                   "the proxy's answer is too large"}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// A tunnel that the proxy answers later than the run's share of -timeout for the first server:
// the next server gets its share and the event.
TEST_F(Proxied, ASlowTunnelLeavesTheNextServerItsShareOfTheTimeout) {
  const Destination slow(Kind::Tcp, "127.0.0.1");
  const Destination good(Kind::Tcp, "127.0.0.1");
  TestProxy proxy;
  proxy.SetBehaviourFor(slow.Server(), {ProxyMode::Slow});
  std::vector<std::string> servers = {good.Server()};
  servers.insert(servers.begin() + static_cast<std::ptrdiff_t>(ClocksChoiceNow(2)),
                 slow.Server());

  const ProgramResult result = Deliver(proxy.Address(), slow, servers, {"-timeout", "8"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, Success(good));
  EXPECT_EQ(result.err, "Connecting to " + slow.Server() + " through the proxy " +
                            proxy.Address() +
                            " failed with: the proxy did not answer within the server's share "
                            "of the time limit\n");
  good.ExpectDelivered(1);
  slow.ExpectDelivered(0);
}

// The same proxy slow for every tunnel: no server is reached, and the run gives up at its limit.
TEST_F(Proxied, AProxyThatNeverAnswersInTimeFailsEveryServer) {
  const Destination one(Kind::Tcp, "127.0.0.1");
  const Destination other(Kind::Tcp, "127.0.0.1");
  TestProxy proxy({ProxyMode::Slow});

  const ProgramResult result =
      Deliver(proxy.Address(), one, {one.Server(), other.Server()}, {"-timeout", "4"});

  EXPECT_EQ(result.exitCode, 5) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Giving up after 4 seconds: the event was not delivered\n"),
            std::string::npos)
      << result.err;
  one.ExpectDelivered(0);
  other.ExpectDelivered(0);
}

// The credentials: "Basic " and their base64, made here by another encoder than the proxy's.
const std::string kCredentials = "tunnel-user:Pr0xy s3cret!";
const std::string kAuthorization = "Basic dHVubmVsLXVzZXI6UHIweHkgczNjcmV0IQ==";
const char* const kSecretParts[] = {"Pr0xy s3cret!", "dHVubmVsLXVzZXI6UHIweHkgczNjcmV0IQ=="};

// The command lines of every process of the system, as ps shows them.
std::vector<std::string> EveryCommandLine() {
  std::vector<std::string> lines;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return lines;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file("/proc/" + name + "/cmdline", std::ios::binary);
    lines.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  closedir(proc);
  return lines;
}

void ExpectNoSecretIn(const std::string& text, const std::string& what) {
  for (const char* secret : kSecretParts) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << what << ": " << text;
  }
}

struct CredentialsCase {
  const char* name;
  std::string fileLine;  // the first line of -proxyauthfile
  int exitCode;
  std::optional<std::string> authorization;  // the header that the request carries
};

void PrintTo(const CredentialsCase& test, std::ostream* out) { *out << test.name; }

class ProxyAuthentication : public Proxied, public testing::WithParamInterface<CredentialsCase> {};

// The proxy holds its answer for a while, so that the command lines are read while the run is
// under way, the program's under Wine included.
TEST_P(ProxyAuthentication, OpenTheTunnelAndShowNowhereElse) {
  const CredentialsCase& test = GetParam();
  const Destination destination(Kind::Hec, "127.0.0.1");
  TestProxy proxy({ProxyMode::Slow, "", std::chrono::milliseconds(3000)});
  proxy.RequireCredentials(kCredentials);
  const TemporaryFile authFile{test.fileLine + "\r\n"};
  std::vector<std::string> commandLines;
  std::thread reader([&] {
    for (int i = 0; i < 2000 && proxy.Requests().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    commandLines = EveryCommandLine();
  });

  const ProgramResult result = Deliver(proxy.Address(), destination, {destination.Server()},
                                       {"-timeout", "20", "-proxyauthfile", authFile.Path()});
  reader.join();

  EXPECT_EQ(result.exitCode, test.exitCode) << result.err;
  ExpectNoSecretIn(result.out, "standard output");
  ExpectNoSecretIn(result.err, "standard error");
  bool sawTheRun = false;
  for (const std::string& line : commandLines) {
    ExpectNoSecretIn(line, "a command line");
    sawTheRun = sawTheRun || line.find(authFile.Path()) != std::string::npos;
  }
  EXPECT_TRUE(sawTheRun) << "no command line named the run's credentials file";
  const std::vector<ProxyRequest> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  ExpectTunnelRequest(requests[0], destination.Server(), test.authorization);
  if (test.exitCode == 0) {
    EXPECT_EQ(result.out, Success(destination));
    EXPECT_EQ(result.err, "");
    destination.ExpectDelivered(1);
  } else {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "The proxy " + proxy.Address() + " refused the tunnel to " +
                              destination.Server() +
                              ": HTTP 407 Proxy Authentication Required\n");
    destination.ExpectDelivered(0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyAuthentication,
    testing::Values(CredentialsCase{"Right", kCredentials, 0, kAuthorization},
                    CredentialsCase{"Wrong", "tunnel-user:Pr0xy s3cret!!", 6,
                                    "Basic dHVubmVsLXVzZXI6UHIweHkgczNjcmV0ISE="}),
    [](const testing::TestParamInfo<CredentialsCase>& info) {
      return std::string(info.param.name);
    });

// tinyproxy, as a company might run it, on loopback with a configuration of its own: one
// delivery of each kind through it, and its refusal of a port that it does not open tunnels to.
struct TinyproxyCase {
  std::string name;
  Kind kind;
  bool allowed;  // its ConnectPort names the server's port
};

void PrintTo(const TinyproxyCase& test, std::ostream* out) { *out << test.name; }

class Tinyproxy : public Proxied, public testing::WithParamInterface<TinyproxyCase> {};

TEST_P(Tinyproxy, TunnelsEveryKindOfDeliveryAndRefusesAPortItDoesNotAllow) {
  SKIP_OR_FAIL_WITHOUT_PROGRAM("tinyproxy");
  const TinyproxyCase& test = GetParam();
  const Destination destination(test.kind, "127.0.0.1");
  const ReservedLoopbackPort port;
  const ReservedLoopbackPort otherPort;
  const TemporaryFile log("", ".log");
  const TemporaryFile configuration(
      "Port " + std::to_string(port.Port()) + "\nListen " + kLateServerAddress +
          "\nTimeout 30\nSyslog Off\nLogFile \"" + log.Path() +
          "\"\nLogLevel Connect\nMaxClients 20\nDisableViaHeader Yes\nConnectPort " +
          std::to_string(test.allowed ? destination.Port() : otherPort.Port()) + "\n",
      ".conf");
  const SystemServer tinyproxy({"tinyproxy", "-d", "-c", configuration.Path()}, port);
  ASSERT_TRUE(tinyproxy.Listening()) << tinyproxy.Output();

  const ProgramResult result =
      Deliver(tinyproxy.Server(), destination, {destination.Server()}, {"-timeout", "20"});

  if (test.allowed) {
    EXPECT_EQ(result.exitCode, 0) << result.err << tinyproxy.Output();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, Success(destination));
    destination.ExpectDelivered(1);
  } else {
    EXPECT_EQ(result.exitCode, 6) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "The proxy " + tinyproxy.Server() + " refused the tunnel to " +
                              destination.Server() + ": HTTP 403 Access violation\n");
    destination.ExpectDelivered(0);
  }
  std::ifstream logged(log.Path());
  const std::string lines{std::istreambuf_iterator<char>(logged), std::istreambuf_iterator<char>()};
  EXPECT_NE(lines.find("Request (file descriptor"), std::string::npos) << lines;
  EXPECT_NE(lines.find(": CONNECT " + destination.Server() + " HTTP/1.1"), std::string::npos)
      << lines;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tinyproxy,
    testing::Values(TinyproxyCase{"Tcp", Kind::Tcp, true}, TinyproxyCase{"Tls", Kind::Tls, true},
                    TinyproxyCase{"Hec", Kind::Hec, true},
                    TinyproxyCase{"HecTls", Kind::HecTls, true},
                    TinyproxyCase{"RefusesAPortItDoesNotAllow", Kind::Tcp, false}),
    [](const testing::TestParamInfo<TinyproxyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Tamsel::Testing::ThroughAProxy
