// The real program with -tls, natively and under Wine, against TLS receivers on loopback whose
// certificates come from a throw-away authority made for the run: deliveries that arrive byte
// for byte, and servers that are refused before a byte of the event leaves, with the reason.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "loopback_receiver.h"
#include "support/temporary_file.h"
#include "system_server.h"
#include "tcp_relay.h"
#include "test_certificates.h"

namespace Tamsel::Testing {
namespace {

using Receiver::ConnectionMode;
using Receiver::LoopbackNames;
using Receiver::LoopbackReceiver;
using Receiver::RelayMode;
using Receiver::ServerCertificateRequest;
using Receiver::TestAuthority;
using Receiver::TlsServerSettings;
using Receiver::TlsVersions;

const TestAuthority& Authority() { return Receiver::SharedTestAuthority(); }

// The runs here send with -host web01.
std::string FramedFromWeb01(const std::string& event) {
  return "***SPLUNK*** host=web01 \n" + event + "\n";
}

class Tls : public Quennick {
 protected:
  // Wine's SChannel negotiates no TLS 1.3 (the system's own does from Windows 11 on): the
  // Windows program meets TLS 1.3 only on Windows itself.
  bool CanSpeak(TlsVersions versions) const {
    return !(program.windows && versions == TlsVersions::Tls13Only);
  }

  // The authority's certificate, for -cafile.
  const TemporaryFile caFile{Authority().CertificatePem(), ".pem"};
};

TEST_F(Tls, DeliversTheEventByteForByteToANameAndToAnAddress) {
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    LoopbackReceiver receiver(Authority().Issue(LoopbackNames()));
    const std::string server = host + ":" + std::to_string(receiver.Port());
    const std::string event = "user=alice action=login \xc3\xbc\nsecond line";
    const ProgramResult result = Run(
        {"-tls", "-cafile", caFile.Path(), "-server", server, "-host", "web01", "-event", event});
    EXPECT_EQ(result.exitCode, 0) << host;
    EXPECT_EQ(result.out, "Successfully sent " + std::to_string(FramedFromWeb01(event).size()) +
                              " bytes to " + server + "\n");
    EXPECT_EQ(result.err, "") << host;
    ASSERT_TRUE(Received(receiver, 1)) << host;
    ASSERT_EQ(receiver.Connections().size(), 1u) << host;
    EXPECT_EQ(receiver.Connections()[0].bytes, FramedFromWeb01(event)) << host;
  }
}

// A server that fails the checks, tried first, and a good one after it.
struct RefusalCase {
  const char* name;
  std::function<std::unique_ptr<LoopbackReceiver>()> start;
  std::string reason;
  // Wine's SChannel reports every alert of the server as SEC_E_INTERNAL_ERROR and never says
  // that the server asked for a client certificate: under Wine the reasons that the server's
  // alert names are the general handshake failure.
  bool namedByAnAlert = false;
};

void PrintTo(const RefusalCase& test, std::ostream* out) { *out << test.name; }

class TlsRefusal : public Tls, public testing::WithParamInterface<RefusalCase> {};

TEST_P(TlsRefusal, FailsTheConnectWithTheReasonAndFailsOverToTheNextServer) {
  if (program.windows && GetParam().namedByAnAlert) {
    GTEST_SKIP() << "Wine's SChannel does not pass the server's alert on";
  }
  const std::unique_ptr<LoopbackReceiver> refused = GetParam().start();
  LoopbackReceiver good(Authority().Issue(LoopbackNames()));
  const std::string refusedServer = Server(refused->Port());
  const std::string goodServer = Server(good.Port());
  // The refused server goes where the clock's choice of the run falls.
  std::vector<std::string> servers = {goodServer};
  servers.insert(servers.begin() + static_cast<std::ptrdiff_t>(ClocksChoiceNow(2)), refusedServer);

  const ProgramResult result =
      Run({"-tls", "-cafile", caFile.Path(), "-server", servers[0], "-server", servers[1],
           "-host", "web01", "-event", "secret"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err,
            "Connecting to " + refusedServer + " failed with: " + GetParam().reason + "\n");
  EXPECT_EQ(result.out, "Successfully sent 32 bytes to " + goodServer + "\n");
  ASSERT_TRUE(Received(good, 1));
  EXPECT_EQ(good.Connections()[0].bytes, FramedFromWeb01("secret"));
  // Nothing of the event reached the refused server.
  ASSERT_TRUE(Received(*refused, 1));
  EXPECT_EQ(refused->Connections()[0].bytes.find("secret"), std::string::npos);
}

// Its certificate is issued when the case runs: a key made while the cases are registered would
// cost every start of the test program, whichever case it runs.
std::function<std::unique_ptr<LoopbackReceiver>()> WeakServer(int rsaBits, bool sha1) {
  return [rsaBits, sha1] {
    ServerCertificateRequest request = LoopbackNames();
    request.rsaBits = rsaBits;
    request.signedWithSha1 = sha1;
    return std::make_unique<LoopbackReceiver>(Authority().Issue(request));
  };
}

const TestAuthority& Intermediate() {
  static const TestAuthority intermediate("Quennick Test Intermediate CA", Authority());
  return intermediate;
}

const TestAuthority& ClientAuthority() {
  static const TestAuthority authority("Quennick Test Client CA");
  return authority;
}

// A listener whose queue is full, for an address that never answers; it lasts the whole run.
unsigned short UnansweringPort() {
  static Receiver::UnacceptedListener* const listener = [] {
    auto* made = new Receiver::UnacceptedListener;
    made->FillQueue();
    return made;
  }();
  return listener->Port();
}

std::function<std::unique_ptr<LoopbackReceiver>()> TlsServer(
    const ServerCertificateRequest& request, TlsVersions versions = TlsVersions::Current) {
  return [request, versions] {
    TlsServerSettings settings = Authority().Issue(request);
    settings.versions = versions;
    return std::make_unique<LoopbackReceiver>(settings);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsRefusal,
    testing::Values(
        RefusalCase{"AnotherAuthority",
                    [] {
                      static const TestAuthority other("Another Test CA");
                      return std::make_unique<LoopbackReceiver>(other.Issue(LoopbackNames()));
                    },
                    "untrusted issuer: the server's certificate does not chain to a trusted "
                    "root"},
        RefusalCase{"CertificateForAnotherName", TlsServer({{"splunk.example"}, {"10.0.0.5"}}),
                    "name mismatch: the server's certificate is not for this host name or "
                    "address"},
        RefusalCase{"NameInTheSubjectOnly",
                    TlsServer({{"localhost"}, {"127.0.0.1"}, -3600, 24 * 3600, true}),
                    "name mismatch: the server's certificate is not for this host name or "
                    "address"},
        RefusalCase{"ExpiredCertificate",
                    TlsServer({{"localhost"}, {"127.0.0.1"}, -2 * 24 * 3600, -24 * 3600}),
                    "expired: the server's certificate has expired or is not valid yet"},
        RefusalCase{"OnlyTls10And11", TlsServer(LoopbackNames(), TlsVersions::OutdatedOnly),
                    "handshake failure: the server offers no TLS version from 1.2 on"},
        RefusalCase{"Rsa1024", WeakServer(1024, false),
                    "certificate rejected: a certificate of the server's chain has an RSA or DSA "
                    "key shorter than 2048 bits"},
        RefusalCase{"SignedWithSha1", WeakServer(2048, true),
                    "certificate rejected: a certificate of the server's chain is signed with MD5 "
                    "or SHA-1"},
        // The server does not send the intermediate, and the address its certificate gives for
        // it never answers: the chain is refused without waiting for that address.
        RefusalCase{"IntermediateMissingAtAnUnansweringAddress",
                    [] {
                      ServerCertificateRequest request = LoopbackNames();
                      request.issuerUrl = "http://127.0.0.1:" +
                                          std::to_string(UnansweringPort()) + "/issuer.crt";
                      return std::make_unique<LoopbackReceiver>(Intermediate().Issue(request));
                    },
                    "untrusted issuer: the server's certificate does not chain to a trusted "
                    "root"},
        RefusalCase{"NoCipherSuiteInCommon",
                    [] {
                      TlsServerSettings settings = Authority().Issue(LoopbackNames());
                      settings.versions = TlsVersions::Tls12Only;
                      settings.tls12Ciphers = "ADH-AES128-GCM-SHA256:@SECLEVEL=0";
                      return std::make_unique<LoopbackReceiver>(settings);
                    },
                    "handshake failure: no cipher suite in common with the server", true},
        RefusalCase{"ClientCertificateRequiredAndNoneGiven",
                    [] {
                      TlsServerSettings settings = Authority().Issue(LoopbackNames());
                      settings.versions = TlsVersions::Tls12Only;
                      settings.clientCaPem = ClientAuthority().CertificatePem();
                      return std::make_unique<LoopbackReceiver>(settings);
                    },
                    "the server requires a client certificate (-certfile and -keyfile)", true},
        // It takes the client's hello for data and never answers: the handshake's 10 seconds.
        RefusalCase{"PlainListener", [] { return std::make_unique<LoopbackReceiver>(); },
                    "handshake failure: the server did not complete the TLS handshake in "
                    "time"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Without -cafile the system's trust applies, which knows nothing of the test's authority. The
// time limit leaves the first handshake time to load the system's trust and finish, also in a
// sanitizer's build among many cases running side by side; the run then ends at the limit.
TEST_F(Tls, TheSystemsTrustRefusesAServerOfAnUnknownAuthority) {
  LoopbackReceiver receiver(Authority().Issue(LoopbackNames()));
  const std::string server = Server(receiver.Port());
  const ProgramResult result = Run({"-tls", "-server", server, "-timeout", "10", "-event", "x"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("Connecting to " + server +
                                 " failed with: untrusted issuer: the server's certificate does "
                                 "not chain to a trusted root\n",
                             0),
            0u)
      << result.err;
  EXPECT_NE(result.err.find("Giving up after 10 seconds: the event was not delivered\n"),
            std::string::npos)
      << result.err;
  for (const Receiver::Connection& connection : receiver.Connections()) {
    EXPECT_EQ(connection.bytes, "");
  }
}

// A server that reads the whole event and resets instead of closing may hold it: the run that
// gives up says so, and names the server and when it took the event, for a caller that would
// otherwise send it again as never delivered.
TEST_F(Tls, GivingUpAfterAServerReadTheEventAndResetTellsThatItMayHoldIt) {
  TlsServerSettings settings = Authority().Issue(LoopbackNames());
  LoopbackReceiver resetting(settings, ConnectionMode::ReadThenReset);
  const std::string server = Server(resetting.Port());
  const std::time_t startTime = std::time(nullptr);
  const ProgramResult result =
      Run({"-tls", "-cafile", caFile.Path(), "-server", server, "-timeout", "3", "-event", "x"});
  EXPECT_EQ(result.exitCode, 5) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("Sending to " + server + " failed with: ", 0), 0u) << result.err;
  const std::string lastLine = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
  const std::optional<std::time_t> takenAt = UnconfirmedTakingTime(lastLine, "3 seconds", server);
  ASSERT_TRUE(takenAt.has_value()) << result.err;
  EXPECT_GE(*takenAt, startTime);
  EXPECT_LE(*takenAt, std::time(nullptr));
}

// The run's time limit cuts a handshake that the server never answers.
TEST_F(Tls, TheTimeLimitEndsARunWhoseOnlyServerFailsTheHandshake) {
  LoopbackReceiver plain;
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = Run({"-tls", "-cafile", caFile.Path(), "-server",
                                    Server(plain.Port()), "-timeout", "2", "-event", "x"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_NE(result.err.find("Giving up after 2 seconds: the event was not delivered\n"),
            std::string::npos)
      << result.err;
  EXPECT_LT(took, std::chrono::seconds(9));  // well before the handshake's own 10 seconds
}

struct CaFileCase {
  const char* name;
  // Made when the case runs: a key made while the cases are registered would cost every start
  // of the test program, whichever case it runs.
  std::function<std::string()> content;
};

void PrintTo(const CaFileCase& test, std::ostream* out) { *out << test.name; }

class UnusableCaFile : public Quennick, public testing::WithParamInterface<CaFileCase> {};

TEST_P(UnusableCaFile, IsACommandLineErrorThatNamesTheFile) {
  LoopbackReceiver receiver(Authority().Issue(LoopbackNames()));
  const TemporaryFile file(GetParam().content(), ".pem");
  const ProgramResult result = Run({"-TLS", "-CaFile", file.Path(), "-server",
                                    Server(receiver.Port()), "-event", "x"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, "The CA file " + file.Path() + " holds no certificates\n");
  EXPECT_TRUE(receiver.Connections().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableCaFile,
    testing::Values(CaFileCase{"Empty", [] { return std::string(); }},
                    CaFileCase{"KeyOnly",
                               [] { return Authority().Issue(LoopbackNames()).privateKeyPem; }}),
    [](const testing::TestParamInfo<CaFileCase>& info) { return std::string(info.param.name); });

TEST_F(Quennick, AMissingCaFileIsACommandLineErrorWithTheSystemsReason) {
  const std::string missing = TemporaryFile("").Path() + ".missing";
  const ProgramResult result =
      Run({"-tls", "-cafile", missing, "-server", "127.0.0.1:19500", "-event", "x"});
  EXPECT_EQ(result.exitCode, 3);
  const std::string prefix = "Cannot read the CA file " + missing + ": ";
  EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
  EXPECT_GT(result.err.size(), prefix.size() + 1) << result.err;
}

// The delivered copies of an event among every connection of the receivers.
std::size_t CopiesDelivered(const std::vector<const LoopbackReceiver*>& receivers,
                            const std::string& framed) {
  std::size_t copies = 0;
  for (const LoopbackReceiver* receiver : receivers) {
    for (const Receiver::Connection& connection : receiver->Connections()) {
      copies += connection.bytes == framed ? 1 : 0;
    }
  }
  return copies;
}

// An event of that many bytes, in lines of 96 characters.
std::string LinesOfSize(std::size_t size) {
  std::string event(size, 'e');
  for (std::size_t i = 0; i < event.size(); i += 97) event[i] = '\n';
  return event;
}

// The reasons of a failed send to a server that ended the session on its own.
const std::string kEndedUnwritten = "the server ended the TLS session before the event was written";
const std::string kEndedUnread = "the server ended the TLS session before the event was read";
const std::string kTruncated =
    "the server closed the connection without ending the TLS session (no close_notify); it may "
    "not have read the event";
const std::string kBrokeDown = "TLS failure: the session with the server broke down";

struct EndedSessionCase {
  const char* name;
  ConnectionMode mode;
  TlsVersions versions;
  std::size_t eventSize;
};

void PrintTo(const EndedSessionCase& test, std::ostream* out) { *out << test.name; }

class TlsEndedSession : public Tls, public testing::WithParamInterface<EndedSessionCase> {};

// A server that ends the session before it can have read the event, tried first: a failed write
// that says so, and the event delivered once, whole, by a server that read it.
TEST_P(TlsEndedSession, IsAFailedWriteAndTheEventGoesToAServerThatReadsIt) {
  if (!CanSpeak(GetParam().versions)) GTEST_SKIP() << "no TLS 1.3 under Wine";
  TlsServerSettings settings = Authority().Issue(LoopbackNames());
  settings.versions = GetParam().versions;
  LoopbackReceiver ending(settings);
  ending.ScriptModes({GetParam().mode});  // a second connection would be read whole
  LoopbackReceiver good(Authority().Issue(LoopbackNames()));
  const std::string endingServer = Server(ending.Port());
  std::vector<std::string> servers = {Server(good.Port())};
  servers.insert(servers.begin() + static_cast<std::ptrdiff_t>(ClocksChoiceNow(2)), endingServer);

  const std::string event = LinesOfSize(GetParam().eventSize);
  const TemporaryFile eventFile(event);
  const ProgramResult result =
      Run({"-tls", "-cafile", caFile.Path(), "-server", servers[0], "-server", servers[1],
           "-host", "web01", "-eventfile", eventFile.Path(), "-timeout", "20"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Windows drops what has arrived once a reset follows it, and with it the server's
  // close_notify: there a server that resets after reading part of the event is told by the
  // reset.
  const bool toldByTheReset =
      program.windows && GetParam().mode == ConnectionMode::ReadPartThenEndSession;
  // The step that met the server's end tells it: the write, or the confirmation after it.
  const std::string failed = "Sending to " + endingServer + " failed with: ";
  const bool toldAsExpected =
      toldByTheReset ? result.err.rfind(failed, 0) == 0
                     : result.err.rfind(failed + kEndedUnwritten + "\n", 0) == 0 ||
                           result.err.rfind(failed + kEndedUnread + "\n", 0) == 0;
  EXPECT_TRUE(toldAsExpected) << result.err;
  EXPECT_EQ(CountOf(result.err, "Sending to " + endingServer + " failed with: "), 1u)
      << result.err;
  EXPECT_EQ(result.out, "Successfully sent " + std::to_string(FramedFromWeb01(event).size()) +
                            " bytes to " + Server(good.Port()) + "\n");
  // A confirmed delivery was recorded before the server's close_notify answered it.
  EXPECT_EQ(CopiesDelivered({&good}, FramedFromWeb01(event)), 1u);
  EXPECT_EQ(CopiesDelivered({&ending}, FramedFromWeb01(event)), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsEndedSession,
    testing::Values(
        EndedSessionCase{"RelayWithItsBackEndDownTls12", ConnectionMode::EndSessionAfterHandshake,
                         TlsVersions::Tls12Only, 40},
        EndedSessionCase{"RelayWithItsBackEndDownTls13", ConnectionMode::EndSessionAfterHandshake,
                         TlsVersions::Tls13Only, 40},
        EndedSessionCase{"ReadsPartOfALargeEventTls12", ConnectionMode::ReadPartThenEndSession,
                         TlsVersions::Tls12Only, 1024 * 1024},
        EndedSessionCase{"ReadsPartOfALargeEventTls13", ConnectionMode::ReadPartThenEndSession,
                         TlsVersions::Tls13Only, 1024 * 1024}),
    [](const testing::TestParamInfo<EndedSessionCase>& info) { return std::string(info.param.name); });

// Behind a TCP relay the client meets only the relay's system, which acknowledges every byte
// whatever its back end does; what tells of a back end that went away is how the TLS session
// ended. The back end here is tried first, and the event goes to a server that reads it.
struct RelayedCase {
  const char* name;
  ConnectionMode backEnd;
  TlsVersions versions;
  RelayMode relay;
  // The reasons the failure may give: where the back end's end and the client's writes race,
  // the step that met it tells it.
  std::vector<std::string> reasons;
};

void PrintTo(const RelayedCase& test, std::ostream* out) { *out << test.name; }

class TlsBehindARelay : public Tls, public testing::WithParamInterface<RelayedCase> {};

TEST_P(TlsBehindARelay, ABackEndThatEndedTheSessionUnreadIsAFailedSend) {
  if (!CanSpeak(GetParam().versions)) GTEST_SKIP() << "no TLS 1.3 under Wine";
  TlsServerSettings settings = Authority().Issue(LoopbackNames());
  settings.versions = GetParam().versions;
  LoopbackReceiver backEnd(settings);
  backEnd.ScriptModes({GetParam().backEnd});  // a second connection would be read whole
  const Receiver::TcpRelay relay(backEnd.Port(), GetParam().relay);
  LoopbackReceiver good(Authority().Issue(LoopbackNames()));
  const std::string relayServer = Server(relay.Port());
  std::vector<std::string> servers = {Server(good.Port())};
  servers.insert(servers.begin() + static_cast<std::ptrdiff_t>(ClocksChoiceNow(2)), relayServer);

  const ProgramResult result =
      Run({"-tls", "-cafile", caFile.Path(), "-server", servers[0], "-server", servers[1],
           "-host", "web01", "-event", "relayed", "-timeout", "20"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string failed = "Sending to " + relayServer + " failed with: ";
  bool toldAsExpected = false;
  for (const std::string& reason : GetParam().reasons) {
    toldAsExpected = toldAsExpected || result.err == failed + reason + "\n";
  }
  EXPECT_TRUE(toldAsExpected) << result.err;
  EXPECT_EQ(result.out, "Successfully sent 33 bytes to " + Server(good.Port()) + "\n");
  EXPECT_EQ(CopiesDelivered({&good}, FramedFromWeb01("relayed")), 1u);
  ASSERT_TRUE(Received(backEnd, 1));
  EXPECT_EQ(backEnd.Connections()[0].bytes, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsBehindARelay,
    testing::Values(
        RelayedCase{"DroppedAfterTheHandshakeTls12", ConnectionMode::DropAfterHandshake,
                    TlsVersions::Tls12Only, RelayMode::Forward,
                    {kEndedUnwritten, kEndedUnread, kTruncated}},
        RelayedCase{"DroppedAfterTheHandshakeTls13", ConnectionMode::DropAfterHandshake,
                    TlsVersions::Tls13Only, RelayMode::Forward,
                    {kEndedUnwritten, kEndedUnread, kTruncated}},
        RelayedCase{"SilentAndDroppedLaterTls12", ConnectionMode::SilentThenDrop,
                    TlsVersions::Tls12Only, RelayMode::Forward, {kTruncated}},
        RelayedCase{"SilentAndDroppedLaterTls13", ConnectionMode::SilentThenDrop,
                    TlsVersions::Tls13Only, RelayMode::Forward, {kTruncated}},
        // The alert may be lost where the back end's reset overtakes it on the relay's side.
        RelayedCase{"AnsweredTheEventWithBadRecordMacTls13", ConnectionMode::Read,
                    TlsVersions::Tls13Only, RelayMode::CorruptTheEvent,
                    {kBrokeDown, kTruncated}}),
    [](const testing::TestParamInfo<RelayedCase>& info) { return std::string(info.param.name); });

// The TLS servers that users put in front of their inputs, and those of common tools, started
// on loopback with the configuration the test writes: each answers the client's close_notify
// with its own once it has read everything, so the run confirms the event and it arrives whole.
class TlsSystemServer : public Tls {
 protected:
  const TlsServerSettings pair = Authority().Issue(
      {{"localhost"}, {"127.0.0.1", Receiver::kLateServerAddress}});
  const TemporaryFile certificate{pair.certificatePem, ".pem"};
  const TemporaryFile key{pair.privateKeyPem, ".pem"};
  const Receiver::ReservedLoopbackPort port;

  ProgramResult Send(const SystemServer& server, const std::string& event) const {
    return Run({"-tls", "-cafile", caFile.Path(), "-server", server.Server(), "-host", "web01",
                "-event", event, "-timeout", "10"});
  }
};

TEST_F(TlsSystemServer, StunnelInFrontOfAPlainInputConfirmsTheEvent) {
  SKIP_OR_FAIL_WITHOUT_PROGRAM("stunnel4");
  LoopbackReceiver input;
  const TemporaryFile configuration("foreground = yes\npid =\n[input]\naccept = " +
                                        LateServer(port.Port()) + "\nconnect = " +
                                        Server(input.Port()) + "\ncert = " +
                                        certificate.Path() + "\nkey = " + key.Path() + "\n",
                                    ".conf");
  const SystemServer stunnel({"stunnel4", configuration.Path()}, port);
  ASSERT_TRUE(stunnel.Listening()) << stunnel.Output();
  const ProgramResult result = Send(stunnel, "through stunnel");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(Received(input, 1));
  EXPECT_EQ(input.Connections()[0].bytes, FramedFromWeb01("through stunnel"));
}

TEST_F(TlsSystemServer, HaproxyInTcpModeInFrontOfATlsInputConfirmsTheEvent) {
  SKIP_OR_FAIL_WITHOUT_PROGRAM("haproxy");
  LoopbackReceiver input(pair);
  const TemporaryFile configuration(
      "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 30s\n"
      "  timeout server 30s\nfrontend inputs\n  bind " + LateServer(port.Port()) +
          "\n  default_backend indexers\nbackend indexers\n  server input " +
          Server(input.Port()) + "\n",
      ".cfg");
  const SystemServer haproxy({"haproxy", "-f", configuration.Path()}, port);
  ASSERT_TRUE(haproxy.Listening()) << haproxy.Output();
  const ProgramResult result = Send(haproxy, "through haproxy");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(Received(input, 1));
  EXPECT_EQ(input.Connections()[0].bytes, FramedFromWeb01("through haproxy"));
}

// It writes what it reads to its standard output.
TEST_F(TlsSystemServer, OpensslsServerConfirmsTheEvent) {
  SKIP_OR_FAIL_WITHOUT_PROGRAM("openssl");
  const SystemServer server({"openssl", "s_server", "-accept", LateServer(port.Port()), "-cert",
                             certificate.Path(), "-key", key.Path(), "-naccept", "1"},
                            port);
  ASSERT_TRUE(server.Listening()) << server.Output();
  const ProgramResult result = Send(server, "to openssl s_server");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(server.Output().find(FramedFromWeb01("to openssl s_server")), std::string::npos)
      << server.Output();
}

// The server reads to the end and answers with unwrap(), which sends its close_notify: a
// Python server that merely closes sends none, and its deliveries fail as truncated.
TEST_F(TlsSystemServer, PythonsSslConfirmsTheEvent) {
  SKIP_OR_FAIL_WITHOUT_PROGRAM("python3");
  const TemporaryFile script(
      "import socket, ssl, sys\n"
      "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      "context.load_cert_chain(sys.argv[2], sys.argv[3])\n"
      "listener = socket.create_server((sys.argv[1], int(sys.argv[4])))\n"
      "connection = context.wrap_socket(listener.accept()[0], server_side=True)\n"
      "received = b''\n"
      "while chunk := connection.recv(65536):\n"
      "    received += chunk\n"
      "connection.unwrap().close()\n"
      "sys.stdout.buffer.write(received)\n",
      ".py");
  const SystemServer server({"python3", script.Path(), Receiver::kLateServerAddress,
                             certificate.Path(), key.Path(), std::to_string(port.Port())},
                            port);
  ASSERT_TRUE(server.Listening()) << server.Output();
  const ProgramResult result = Send(server, "to python");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(server.Output().find(FramedFromWeb01("to python")), std::string::npos)
      << server.Output();
}

// A number of the system's TCP settings (/proc/sys/net/ipv4/<name>, the field from 0 on).
std::size_t TcpSetting(const std::string& name, int field) {
  std::ifstream setting("/proc/sys/net/ipv4/" + name);
  std::size_t value = 0;
  for (int i = 0; i <= field && setting >> value; ++i) {
  }
  return value;
}

// With its standard input at its end, s_server sends its close_notify right after its Finished,
// and reads nothing of the connection before: only then does it read the rest away unread and
// close in order. The event is larger than the loopback's buffers take while the server reads
// nothing (the client's send buffer at its largest, the server's receive buffer as it starts),
// so that the client cannot write it whole before the server has sent its close_notify and
// begun to read: the write, which looks at what has come before each piece, meets that end
// however the client's and the server's steps interleave. A small event could be written whole
// and the client's close_notify sent before the server's arrived, which then looked like the
// server's answer to it.
TEST_F(TlsSystemServer, OpensslsServerThatEndsTheSessionAtOnceIsAFailedSend) {
  SKIP_OR_FAIL_WITHOUT_PROGRAM("openssl");
  const std::size_t buffered = TcpSetting("tcp_wmem", 2) + TcpSetting("tcp_rmem", 1);
  ASSERT_GT(buffered, 0u);
  if (2 * buffered > kLargestEventFile) {
    GTEST_SKIP() << "the system's socket buffers take " << buffered << " bytes";
  }
  const TemporaryFile eventFile(LinesOfSize(2 * buffered));
  const SystemServer server({"openssl", "s_server", "-quiet", "-tls1_2", "-accept",
                             LateServer(port.Port()), "-cert", certificate.Path(), "-key",
                             key.Path(), "-naccept", "1"},
                            port, SystemServer::Input::AtItsEnd);
  ASSERT_TRUE(server.Listening()) << server.Output();
  const ProgramResult result =
      Run({"-tls", "-cafile", caFile.Path(), "-server", server.Server(), "-eventfile",
           eventFile.Path(), "-timeout", "3"});
  EXPECT_EQ(result.exitCode, 5);
  const std::string failed = "Sending to " + server.Server() + " failed with: ";
  EXPECT_EQ(result.err.rfind(failed + kEndedUnwritten + "\n", 0), 0u) << result.err;
  EXPECT_EQ(result.out, "");
}

// What -cafile may give: the anchors that a chain is accepted for, wherever they stand in it.
struct AnchorCase {
  const char* name;
  std::function<TlsServerSettings()> server;
  std::function<std::string()> caFile;
};

void PrintTo(const AnchorCase& test, std::ostream* out) { *out << test.name; }

class TlsAnchor : public Quennick, public testing::WithParamInterface<AnchorCase> {};

TEST_P(TlsAnchor, IsTrustedForTheServersChain) {
  LoopbackReceiver receiver(GetParam().server());
  const TemporaryFile anchors(GetParam().caFile(), ".pem");
  const ProgramResult result = Run({"-tls", "-cafile", anchors.Path(), "-server",
                                    "localhost:" + std::to_string(receiver.Port()), "-host",
                                    "web01", "-event", "trusted", "-timeout", "10"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(receiver.Connections()[0].bytes, FramedFromWeb01("trusted"));
}

TlsServerSettings FromTheIntermediate() {
  TlsServerSettings settings = Intermediate().Issue(LoopbackNames());
  settings.certificatePem += Intermediate().CertificatePem();
  return settings;
}

const TlsServerSettings& SelfSignedServer() {
  static const TlsServerSettings settings = TestAuthority::SelfSigned(LoopbackNames());
  return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsAnchor,
    testing::Values(
        AnchorCase{"TheRoot", FromTheIntermediate, [] { return Authority().CertificatePem(); }},
        AnchorCase{"TheIssuingIntermediateAlone", FromTheIntermediate,
                   [] { return Intermediate().CertificatePem(); }},
        AnchorCase{"TheServersOwnSelfSignedCertificate", [] { return SelfSignedServer(); },
                   [] { return SelfSignedServer().certificatePem; }},
        AnchorCase{"AfterABrokenCertificateBlock", FromTheIntermediate,
                   [] {
                     return "-----BEGIN CERTIFICATE-----\nMIIBroken!!\n-----END CERTIFICATE-----\n" +
                            Authority().CertificatePem();
                   }}),
    [](const testing::TestParamInfo<AnchorCase>& info) { return std::string(info.param.name); });

// A server that requires a client certificate signed by its own CA.
class TlsClientCertificate : public Tls {
 protected:
  TlsServerSettings Requiring(TlsVersions versions) const {
    TlsServerSettings settings = Authority().Issue(LoopbackNames());
    settings.versions = versions;
    settings.clientCaPem = ClientAuthority().CertificatePem();
    return settings;
  }

  static TlsServerSettings ClientPair(const TestAuthority& authority, int rsaBits = 2048) {
    ServerCertificateRequest request;
    request.forClient = true;
    request.rsaBits = rsaBits;
    return authority.Issue(request);
  }

  ProgramResult RunWith(const TlsServerSettings& pair, const std::string& server) const {
    const TemporaryFile certificate(pair.certificatePem, ".pem");
    const TemporaryFile key(pair.privateKeyPem, ".pem");
    return Run({"-tls", "-cafile", caFile.Path(), "-certfile", certificate.Path(), "-keyfile",
                key.Path(), "-server", server, "-host", "web01", "-event", "authenticated",
                "-timeout", "3"});
  }
};

TEST_F(TlsClientCertificate, TheRightPairIsDeliveredInTls12AndTls13) {
  for (const TlsVersions versions : {TlsVersions::Tls12Only, TlsVersions::Tls13Only}) {
    if (!CanSpeak(versions)) continue;
    LoopbackReceiver receiver(Requiring(versions));
    const ProgramResult result = RunWith(ClientPair(ClientAuthority()), Server(receiver.Port()));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(Received(receiver, 1));
    EXPECT_EQ(receiver.Connections()[0].bytes, FramedFromWeb01("authenticated"));
  }
}

// The certificate file holds the client's certificate and the intermediate CA that issued it,
// and the server trusts only the root above them: the chain goes to the server whole. The
// Windows program keeps the intermediates in the certificate's own store, where SChannel builds
// the chain it shows; Wine's SChannel shows the certificate alone (it hands its TLS library one
// certificate), and the server refuses it there.
TEST_F(TlsClientCertificate, TheIntermediateOfTheCertificateFileIsSentWithIt) {
  static const TestAuthority intermediate("Quennick Test Client Intermediate CA",
                                          ClientAuthority());
  TlsServerSettings pair = ClientPair(intermediate);
  pair.certificatePem += intermediate.CertificatePem();
  LoopbackReceiver receiver(Requiring(TlsVersions::Tls12Only));
  const ProgramResult result = RunWith(pair, Server(receiver.Port()));
  if (program.windows) {
    EXPECT_EQ(result.exitCode, 5) << "Wine's SChannel sends the chain now: " << result.err;
    EXPECT_EQ(CopiesDelivered({&receiver}, FramedFromWeb01("authenticated")), 0u);
    return;
  }
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(receiver.Connections()[0].bytes, FramedFromWeb01("authenticated"));
}

// SChannel takes client keys from CryptoAPI's providers, which hold no EC keys: the Windows
// program says so before any connection, where OpenSSL shows the certificate.
TEST_F(TlsClientCertificate, AnEcKeyIsShownOnLinuxAndRefusedByNameOnWindows) {
  LoopbackReceiver receiver(Requiring(TlsVersions::Tls12Only));
  const TlsServerSettings pair = ClientPair(ClientAuthority(), 0);
  const TemporaryFile certificate(pair.certificatePem, ".pem");
  const TemporaryFile key(pair.privateKeyPem, ".pem");
  const ProgramResult result =
      Run({"-tls", "-cafile", caFile.Path(), "-certfile", certificate.Path(), "-keyfile",
           key.Path(), "-server", Server(receiver.Port()), "-host", "web01", "-event", "ec",
           "-timeout", "3"});
  if (program.windows) {
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err, "The key file " + key.Path() +
                              " holds a kind of key that this system's TLS cannot use; give an "
                              "RSA key\n");
    EXPECT_TRUE(receiver.Connections().empty());
    return;
  }
  EXPECT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(receiver.Connections()[0].bytes, FramedFromWeb01("ec"));
}

TEST_F(TlsClientCertificate, OneFromAnotherAuthorityIsRefusedByTheServer) {
  if (program.windows) GTEST_SKIP() << "Wine's SChannel does not pass the server's alert on";
  LoopbackReceiver receiver(Requiring(TlsVersions::Tls12Only));
  const std::string server = Server(receiver.Port());
  const ProgramResult result = RunWith(ClientPair(Authority()), server);
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.err.rfind("Connecting to " + server +
                                 " failed with: handshake failure: the server refused the client "
                                 "certificate\n",
                             0),
            0u)
      << result.err;
  for (const Receiver::Connection& connection : receiver.Connections()) {
    EXPECT_EQ(connection.bytes, "");
  }
}

// What the two files hold is checked before any connection.
struct IdentityFileCase {
  const char* name;
  std::function<std::pair<std::string, std::string>()> files;  // certificate, key
  std::string message;  // {cert} and {key} stand for the files' paths
};

void PrintTo(const IdentityFileCase& test, std::ostream* out) { *out << test.name; }

class UnusableIdentity : public Quennick, public testing::WithParamInterface<IdentityFileCase> {};

TEST_P(UnusableIdentity, IsACommandLineErrorThatNamesTheFile) {
  LoopbackReceiver receiver(Authority().Issue(LoopbackNames()));
  const auto [certificatePem, keyPem] = GetParam().files();
  const TemporaryFile certificate(certificatePem, ".pem");
  const TemporaryFile key(keyPem, ".pem");
  const ProgramResult result =
      Run({"-tls", "-certfile", certificate.Path(), "-keyfile", key.Path(), "-server",
           Server(receiver.Port()), "-event", "x"});
  std::string message = GetParam().message;
  message.replace(message.find("{file}"), 6,
                  message.find("The certificate file") == 0 ? certificate.Path() : key.Path());
  if (message.find("{cert}") != std::string::npos) {
    message.replace(message.find("{cert}"), 6, certificate.Path());
  }
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, message + "\n");
  EXPECT_TRUE(receiver.Connections().empty());
}

TlsServerSettings AClientPair() {
  static const TlsServerSettings pair = [] {
    ServerCertificateRequest request;
    request.forClient = true;
    return ClientAuthority().Issue(request);
  }();
  return pair;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableIdentity,
    testing::Values(
        IdentityFileCase{"NoCertificate",
                         [] { return std::make_pair(AClientPair().privateKeyPem,
                                                    AClientPair().privateKeyPem); },
                         "The certificate file {file} holds no certificate"},
        IdentityFileCase{"NoKey",
                         [] { return std::make_pair(AClientPair().certificatePem,
                                                    AClientPair().certificatePem); },
                         "The key file {file} holds no private key"},
        IdentityFileCase{"EncryptedKey",
                         [] {
                           return std::make_pair(
                               AClientPair().certificatePem,
                               Receiver::EncryptedKeyPem(AClientPair().privateKeyPem, "secret"));
                         },
                         "The key file {file} is encrypted; give it unencrypted, readable by its "
                         "owner only"},
        IdentityFileCase{"AnotherCertificatesKey",
                         [] {
                           ServerCertificateRequest request;
                           request.forClient = true;
                           return std::make_pair(AClientPair().certificatePem,
                                                 ClientAuthority().Issue(request).privateKeyPem);
                         },
                         "The key file {file} does not belong to the certificate in {cert}"}),
    [](const testing::TestParamInfo<IdentityFileCase>& info) { return std::string(info.param.name); });

// A TLS 1.2 server that asks for a new handshake while the event is on its way. Natively the
// client takes part in it and the event arrives once. Wine's SChannel cannot renegotiate as a
// client: there each session fails once, at the request, and no connection ever gets the event
// twice.
TEST_F(Tls, ARenegotiationDuringTheWriteIsAnsweredAndTheEventArrivesOnce) {
  TlsServerSettings settings = Authority().Issue(LoopbackNames());
  settings.versions = TlsVersions::Tls12Only;
  LoopbackReceiver receiver(settings, ConnectionMode::Renegotiate);
  std::string event(1024 * 1024, 'r');
  for (std::size_t i = 0; i < event.size(); i += 101) event[i] = '\n';
  const TemporaryFile eventFile(event);
  const ProgramResult result = Run({"-tls", "-cafile", caFile.Path(), "-server",
                                    Server(receiver.Port()), "-host", "web01", "-eventfile",
                                    eventFile.Path(), "-timeout", program.windows ? "3" : "20"});
  for (const Receiver::Connection& connection : receiver.Connections()) {
    EXPECT_LE(connection.bytes.size(), FramedFromWeb01(event).size());
    EXPECT_EQ(FramedFromWeb01(event).compare(0, connection.bytes.size(), connection.bytes), 0);
  }
  if (program.windows) {
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(CopiesDelivered({&receiver}, FramedFromWeb01(event)), 0u);
    EXPECT_NE(result.err.find("failed with: TLS failure: the session with the server broke down"),
              std::string::npos)
        << result.err;
    return;
  }
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(CopiesDelivered({&receiver}, FramedFromWeb01(event)), 1u);
}

// A server that shows a weak chain only in a new handshake is refused there as at the first:
// the rules on keys hold for every handshake. The event is large enough for the server's
// request to come while it is still going out. Linux only, as Wine's SChannel does not
// renegotiate.
struct WeakRenegotiationCase {
  const char* name;
  std::function<TlsServerSettings()> renegotiated;
};

void PrintTo(const WeakRenegotiationCase& test, std::ostream* out) { *out << test.name; }

class TlsWeakRenegotiation : public Tls,
                             public testing::WithParamInterface<WeakRenegotiationCase> {};

TEST_P(TlsWeakRenegotiation, IsRefusedAndTheEventIsNotSent) {
  if (program.windows) GTEST_SKIP() << "Wine's SChannel does not renegotiate";
  TlsServerSettings settings = Authority().Issue(LoopbackNames());
  settings.versions = TlsVersions::Tls12Only;
  const TlsServerSettings weak = GetParam().renegotiated();
  settings.renegotiatedCertificatePem = weak.certificatePem;
  settings.renegotiatedKeyPem = weak.privateKeyPem;
  LoopbackReceiver receiver(settings, ConnectionMode::Renegotiate);
  const std::string event(8 * 1024 * 1024, 'w');
  const TemporaryFile eventFile(event);
  const std::string server = Server(receiver.Port());
  const ProgramResult result = Run({"-tls", "-cafile", caFile.Path(), "-server", server, "-host",
                                    "web01", "-eventfile", eventFile.Path(), "-timeout", "3"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.err.rfind("Sending to " + server +
                                 " failed with: certificate rejected: a certificate of the "
                                 "server's chain has an RSA or DSA key shorter than 2048 bits\n",
                             0),
            0u)
      << result.err;
  EXPECT_EQ(CopiesDelivered({&receiver}, FramedFromWeb01(event)), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsWeakRenegotiation,
    testing::Values(WeakRenegotiationCase{"Rsa1024Leaf",
                                          [] {
                                            ServerCertificateRequest request = LoopbackNames();
                                            request.rsaBits = 1024;
                                            return Authority().Issue(request);
                                          }},
                    WeakRenegotiationCase{"Rsa1024Intermediate",
                                          [] {
                                            const TestAuthority weak("Quennick Test Weak CA",
                                                                     Authority(), 1024);
                                            TlsServerSettings settings =
                                                weak.Issue(LoopbackNames());
                                            settings.certificatePem += weak.CertificatePem();
                                            return settings;
                                          }}),
    [](const testing::TestParamInfo<WeakRenegotiationCase>& info) {
      return std::string(info.param.name);
    });

// A system whose TLS library cannot be loaded: on Linux a libssl.so.3 that the loader finds first
// and cannot load, under Wine with SChannel's library switched off. No retry could bring the
// library, so the run ends at once, before any server is tried, with or without a CA file.
class WithoutTlsLibrary : public Tls {
 protected:
  WithoutTlsLibrary() {
    char pattern[] = "/tmp/quennick-no-tls-XXXXXX";
    if (mkdtemp(pattern)) folder = pattern;
    std::FILE* library = std::fopen((folder + "/libssl.so.3").c_str(), "wb");
    if (library) std::fclose(library);
  }
  ~WithoutTlsLibrary() override {
    std::remove((folder + "/libssl.so.3").c_str());
    rmdir(folder.c_str());
  }
  std::vector<std::string> Environment() const {
    if (program.windows) return {"WINEDLLOVERRIDES=secur32=d"};
    return {"LD_LIBRARY_PATH=" + folder};
  }
  std::string folder;
};

TEST_F(WithoutTlsLibrary, EndsTheRunWithExitFourBeforeAnyConnection) {
  LoopbackReceiver receiver(Authority().Issue(LoopbackNames()));
  const std::vector<std::vector<std::string>> lines = {
      {"-tls", "-server", Server(receiver.Port()), "-event", "x"},
      {"-tls", "-cafile", caFile.Path(), "-server", Server(receiver.Port()), "-event", "x"},
      {"-tls", "-server", Server(receiver.Port()), "-timeout", "30", "-event", "x"}};
  for (const std::vector<std::string>& line : lines) {
    const ProgramResult result =
        Run(line, Environment(), std::nullopt, std::chrono::seconds(25));
    EXPECT_EQ(result.exitCode, 4) << line[1];
    EXPECT_EQ(result.err,
              "Could not start delivery, nothing was sent: the system's TLS support could not "
              "be set up\n")
        << line[1];
    EXPECT_EQ(result.out, "") << line[1];
  }
  EXPECT_TRUE(receiver.Connections().empty());
}

// A plain TCP run without the library still delivers: only -tls needs it.
TEST_F(WithoutTlsLibrary, ThePlainTcpRunNeedsNoTlsLibrary) {
  LoopbackReceiver receiver;
  const ProgramResult result = Run({"-server", Server(receiver.Port()), "-event", "x"},
                                   Environment(), std::nullopt, std::chrono::seconds(25));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Received(receiver, 1));
}

}  // namespace
}  // namespace Tamsel::Testing
