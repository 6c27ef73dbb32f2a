// -dryrun: what the first server would get, written to standard output with nothing sent, and
// compared with what a receiver gets from the same command line without it. The output is taken
// as the program wrote it, byte for byte: its line feeds are the event's, not the console's.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "hec_receiver.h"
#include "loopback_receiver.h"
#include "support/collector_request.h"
#include "support/temporary_file.h"
#include "support/test_proxy.h"
#include "test_certificates.h"

namespace Tamsel::Testing {
namespace {

using Receiver::LoopbackReceiver;

// The arguments with "SERVER" replaced by server.
std::vector<std::string> WithServer(const std::vector<std::string>& arguments,
                                    const std::string& server) {
  std::vector<std::string> result;
  for (const std::string& argument : arguments) {
    result.push_back(argument == "SERVER" ? server : argument);
  }
  return result;
}

std::vector<std::string> DryRunOf(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "-dryrun");
  return arguments;
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

class DryRun : public Quennick {
 protected:
  // The run as the program wrote it, without the console's line ends folded.
  ProgramResult RunRaw(const std::vector<std::string>& arguments,
                       const std::optional<std::string>& input = std::nullopt) const {
    return RunProgram(program, arguments, {"LC_ALL=C.UTF-8"}, input);
  }
};

struct TcpCase {
  const char* name;
  std::vector<std::string> arguments;  // "SERVER" stands for the receiver
  std::optional<std::string> input = std::nullopt;  // for -eventfile -
};

void PrintTo(const TcpCase& test, std::ostream* out) { *out << test.name; }

class DryRunOfATcpInput : public DryRun, public testing::WithParamInterface<TcpCase> {};

TEST_P(DryRunOfATcpInput, ShowsTheBytesThatTheReceiverGetsFromTheRealRun) {
  LoopbackReceiver receiver;
  const std::vector<std::string> arguments =
      WithServer(GetParam().arguments, Server(receiver.Port()));
  const ProgramResult dryRun = RunRaw(DryRunOf(arguments), GetParam().input);
  EXPECT_EQ(dryRun.exitCode, 0) << dryRun.err;
  EXPECT_EQ(dryRun.err, "");
  EXPECT_TRUE(receiver.Connections().empty());

  const ProgramResult run = RunRaw(arguments, GetParam().input);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(Received(receiver, 1));
  ASSERT_EQ(receiver.Connections().size(), 1u);
  const std::string received = receiver.Connections()[0].bytes;
  EXPECT_EQ(dryRun.out.size(), received.size());
  EXPECT_TRUE(dryRun.out == received) << (received.size() < 4096 ? dryRun.out : "(long)");
}

std::string LargeEvent() {
  std::string event;
  // Past a piece of the writes, with characters of every UTF-8 length across their bounds.
  while (event.size() < 300 * 1024) event += "line \xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80 of text\r\n";
  return event;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DryRunOfATcpInput,
    testing::Values(
        TcpCase{"EveryField",
                {"-server", "SERVER", "-host", "web01", "-index", "main", "-source", "/var/log/a",
                 "-sourcetype", "app", "-event", "usercount=4 processcount=35"}},
        TcpCase{"NonAsciiLinesAndBlanks",
                {"-server", "SERVER", "-host", "Z\xc3\xbcrich", "-event",
                 "  first \xe2\x82\xac\r\nsecond\n\tthird  "}},
        TcpCase{"LargeEventFromStandardInput",
                {"-server", "SERVER", "-index", "main", "-eventfile", "-"}, LargeEvent()}),
    [](const testing::TestParamInfo<TcpCase>& info) { return std::string(info.param.name); });

// Over TLS the bytes are the plaintext that the session would carry, after a line that says so.
TEST_F(DryRun, ShowsWhatATlsInputWouldGetAfterALineThatSaysItGoesEncrypted) {
  const TemporaryFile caFile{Receiver::SharedTestAuthority().CertificatePem(), ".pem"};
  LoopbackReceiver receiver(Receiver::SharedTestAuthority().Issue(Receiver::LoopbackNames()));
  const std::string server = Server(receiver.Port());
  const std::vector<std::string> arguments = {"-tls", "-cafile", caFile.Path(), "-server", server,
                                              "-host", "web01", "-event", "over TLS"};
  const ProgramResult dryRun = RunRaw(DryRunOf(arguments));
  EXPECT_EQ(dryRun.exitCode, 0) << dryRun.err;
  EXPECT_TRUE(receiver.Connections().empty());
  const std::string line = "These bytes would go to " + server + " encrypted by TLS:" +
                           (program.windows ? "\r\n" : "\n");
  ASSERT_EQ(dryRun.out.substr(0, line.size()), line);

  ASSERT_EQ(RunRaw(arguments).exitCode, 0);
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(dryRun.out.substr(line.size()), receiver.Connections()[0].bytes);
}

// The collector's request is the real run's but for the token, which is never shown, and the
// channel, which each run makes anew; of two collectors, the one that the clock chooses first.
TEST_F(DryRun, ShowsTheCollectorsRequestWithTheTokenFileNamedInPlaceOfTheToken) {
  Receiver::HecReceiver collectors[2];
  const std::string token = Receiver::HecSettings{}.token;
  const TemporaryFile tokenFile{token + "\r\n"};
  const std::size_t first = ClocksChoiceNow(2);
  const std::vector<std::string> arguments = {
      "-hec", "-tokenfile", tokenFile.Path(), "-server", Server(collectors[0].Port()),
      "-server", Server(collectors[1].Port()), "-index", "main", "-event",
      "say \"hi\" \xc3\xa4\n\x01"};
  const ProgramResult dryRun = RunRaw(DryRunOf(arguments));
  EXPECT_EQ(dryRun.exitCode, 0) << dryRun.err;
  EXPECT_EQ(dryRun.err, "");
  EXPECT_EQ(dryRun.out.find(token), std::string::npos) << dryRun.out;
  EXPECT_TRUE(collectors[0].Requests().empty());
  EXPECT_TRUE(collectors[1].Requests().empty());
  const std::string placeholder = "<token from " + tokenFile.Path() + ">";
  EXPECT_EQ(HeaderValue(dryRun.out, "Authorization"), "Splunk " + placeholder);

  ASSERT_EQ(RunRaw(arguments).exitCode, 0);
  ASSERT_EQ(collectors[first].Requests().size(), 1u);
  const std::string received = collectors[first].Requests()[0].bytes;
  const std::string channel = HeaderValue(dryRun.out, "X-Splunk-Request-Channel");
  ASSERT_EQ(channel.size(), 36u) << dryRun.out;
  EXPECT_EQ(Replaced(Replaced(dryRun.out, placeholder, token), channel,
                     HeaderValue(received, "X-Splunk-Request-Channel")),
            received);
}

// Host carries the port as the number it names, as a real connection's port gives it; no name
// is resolved, and nothing listens.
TEST_F(DryRun, NamesTheCollectorsPortInDigitsWhateverForm) {
  const TemporaryFile tokenFile{"token\n"};
  for (const auto& [port, host] : {std::pair<std::string, std::string>{"01234", "localhost:1234"},
                                   {"http", "localhost"},
                                   {"https", "localhost:443"}}) {
    const ProgramResult dryRun = RunRaw(
        {"-dryrun", "-hec", "-tokenfile", tokenFile.Path(), "-server", "localhost:" + port,
         "-event", "x"});
    EXPECT_EQ(dryRun.exitCode, 0) << dryRun.err;
    EXPECT_EQ(HeaderValue(dryRun.out, "Host"), host) << port;
  }
}

struct ProxyCase {
  const char* name;
  std::vector<std::string> arguments;  // "TOKEN" stands for a token file's path
  bool credentials;                    // with -proxyauthfile
  bool tls;
};

void PrintTo(const ProxyCase& test, std::ostream* out) { *out << test.name; }

class DryRunThroughAProxy : public DryRun, public testing::WithParamInterface<ProxyCase> {};

// Through a proxy the server gets the same bytes, in the proxy's tunnel: the dry run shows them
// after a line that names the server, the proxy and the file of its credentials, never the
// credentials themselves. No name is resolved, so neither needs to exist.
TEST_P(DryRunThroughAProxy, ShowsTheServersBytesAfterALineThatNamesTheProxy) {
  const ProxyCase& c = GetParam();
  const std::string server = "indexer.invalid:8088";
  const std::string proxy = "proxy.invalid:3128";
  const TemporaryFile tokenFile{Receiver::HecSettings{}.token + "\n"};
  const TemporaryFile credentials{"alice:s3cret-pw\r\n"};
  std::vector<std::string> arguments = {"-server", server, "-event", "through \xc3\xa4 proxy"};
  for (const std::string& argument : c.arguments) {
    arguments.push_back(argument == "TOKEN" ? tokenFile.Path() : argument);
  }
  const ProgramResult direct = RunRaw(DryRunOf(arguments));
  arguments.insert(arguments.end(), {"-proxy", proxy});
  if (c.credentials) arguments.insert(arguments.end(), {"-proxyauthfile", credentials.Path()});
  const ProgramResult proxied = RunRaw(DryRunOf(arguments));
  ASSERT_EQ(direct.exitCode, 0) << direct.err;
  EXPECT_EQ(proxied.exitCode, 0) << proxied.err;
  EXPECT_EQ(proxied.err, "");

  const std::string lineEnd = program.windows ? "\r\n" : "\n";
  std::string directBytes = direct.out;
  if (c.tls) {
    const std::string tlsLine =
        "These bytes would go to " + server + " encrypted by TLS:" + lineEnd;
    ASSERT_EQ(directBytes.rfind(tlsLine, 0), 0u) << directBytes;
    directBytes.erase(0, tlsLine.size());
  }
  const std::string line = "These bytes would go to " + server + " through the proxy " + proxy +
                           (c.credentials ? " with the credentials from " + credentials.Path()
                                          : std::string()) +
                           (c.tls ? ", encrypted by TLS" : "") + ":" + lineEnd;
  ASSERT_EQ(proxied.out.rfind(line, 0), 0u) << proxied.out;
  // A collector's channel is new in every run.
  const std::string channel = HeaderValue(directBytes, "X-Splunk-Request-Channel");
  EXPECT_EQ(Replaced(proxied.out.substr(line.size()),
                     HeaderValue(proxied.out, "X-Splunk-Request-Channel"), channel),
            directBytes);
  for (const char* secret : {"alice", "s3cret", "YWxpY2U6czNjcmV0LXB3"}) {
    EXPECT_EQ(proxied.out.find(secret), std::string::npos) << secret;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DryRunThroughAProxy,
    testing::Values(ProxyCase{"TcpInput", {"-index", "main"}, false, false},
                    ProxyCase{"TcpInputWithCredentials", {"-host", "web01"}, true, false},
                    ProxyCase{"TlsInputWithCredentials", {"-tls"}, true, true},
                    ProxyCase{"Collector", {"-hec", "-tokenfile", "TOKEN"}, true, false},
                    ProxyCase{"CollectorOverTls", {"-hec", "-tls", "-tokenfile", "TOKEN"}, false,
                              true}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// The bytes after the proxy's line are those that the server gets through the proxy's tunnel in
// the real run, which the proxy opens for those credentials only.
TEST_F(DryRun, ShowsWhatTheServerGetsThroughTheProxysTunnel) {
  LoopbackReceiver receiver;
  TestProxy proxy;
  const std::string server = Server(receiver.Port());
  proxy.RequireCredentials("alice:s3cret-pw");
  const TemporaryFile credentials{"alice:s3cret-pw\n"};
  const std::vector<std::string> arguments = {
      "-proxy", proxy.Address(), "-proxyauthfile", credentials.Path(), "-server", server,
      "-index", "main", "-event", "through the tunnel \xe2\x82\xac"};
  const ProgramResult dryRun = RunRaw(DryRunOf(arguments));
  EXPECT_EQ(dryRun.exitCode, 0) << dryRun.err;
  EXPECT_TRUE(proxy.Requests().empty());
  const std::string line = "These bytes would go to " + server + " through the proxy " +
                           proxy.Address() + " with the credentials from " + credentials.Path() +
                           ":" + (program.windows ? "\r\n" : "\n");
  ASSERT_EQ(dryRun.out.rfind(line, 0), 0u) << dryRun.out;

  const ProgramResult run = RunRaw(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(Received(receiver, 1));
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, server);
  EXPECT_TRUE(proxy.Requests()[0].tunnelled);
  EXPECT_EQ(dryRun.out.substr(line.size()), receiver.Connections()[0].bytes);
}

struct CheckCase {
  const char* name;
  std::vector<std::string> arguments;  // "SERVER" stands for the receiver
  std::string message;                 // how standard error starts
};

void PrintTo(const CheckCase& test, std::ostream* out) { *out << test.name; }

class DryRunChecks : public DryRun, public testing::WithParamInterface<CheckCase> {};

// Whatever would end the real run before a connection ends the dry run the same way.
TEST_P(DryRunChecks, EndTheRunAsTheRealRunWithNothingShown) {
  LoopbackReceiver receiver;
  const ProgramResult dryRun =
      RunRaw(DryRunOf(WithServer(GetParam().arguments, Server(receiver.Port()))));
  EXPECT_EQ(dryRun.exitCode, 3);
  EXPECT_EQ(dryRun.out, "");
  EXPECT_EQ(dryRun.err.rfind(GetParam().message, 0), 0u) << dryRun.err;
  EXPECT_TRUE(receiver.Connections().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DryRunChecks,
    testing::Values(
        CheckCase{"MissingTokenFile",
                  {"-hec", "-tokenfile", "no-such-quennick-token", "-server", "SERVER", "-event",
                   "x"},
                  "Cannot read the token file no-such-quennick-token: "},
        CheckCase{"MissingEventFile",
                  {"-server", "SERVER", "-eventfile", "no-such-quennick-event"},
                  "Cannot read the event file"},
        CheckCase{"MissingCaFile",
                  {"-tls", "-cafile", "no-such-quennick-ca.pem", "-server", "SERVER", "-event",
                   "x"},
                  "Cannot read the CA file no-such-quennick-ca.pem: "},
        CheckCase{"ServerWithoutPort", {"-server", "localhost", "-event", "x"},
                  "The parameter -server does not have the expected format"},
        CheckCase{"ProxyWithoutPort",
                  {"-server", "SERVER", "-proxy", "proxy.invalid", "-event", "x"},
                  "The parameter -proxy does not have the expected format 'proxyname:port'"},
        CheckCase{"MissingProxyCredentialsFile",
                  {"-server", "SERVER", "-proxy", "proxy.invalid:3128", "-proxyauthfile",
                   "no-such-quennick-credentials", "-event", "x"},
                  "Cannot read the proxy credentials file no-such-quennick-credentials: "},
        CheckCase{"ProxyCredentialsWithoutProxy",
                  {"-server", "SERVER", "-proxyauthfile", "no-such-quennick-credentials",
                   "-event", "x"},
                  "The parameter -proxyauthfile applies only with -proxy"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tamsel::Testing
