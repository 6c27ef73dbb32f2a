// The TLS connection against the TLS receiver: verification of the server, the deadlines of the
// handshake, and the delivery confirmed by the server's answer to the close_notify.

#include "network/tls_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "loopback_receiver.h"
#include "network/proxy_tunnel.h"
#include "network/socket_stream.h"
#include "network/stream_connection.h"
#include "support/test_proxy.h"
#include "test_certificates.h"

namespace Tamsel::Network {
namespace {

using Platform::TlsFailure;
using Receiver::ConnectionMode;
using Receiver::LoopbackNames;
using Receiver::LoopbackReceiver;
using Receiver::kPatience;
using Receiver::ServerCertificateRequest;
using Receiver::TestAuthority;
using Receiver::TlsServerSettings;
using Receiver::TlsVersions;
using namespace std::chrono_literals;


// The context that the connections' sockets belong to; they use it for nothing else.
asio::io_context ioContext;

// A connection to a TLS data input straight over a socket: the stack that a run with -tls and
// no proxy builds, whose layers these cases test together.
class TlsConnection : public StreamConnection {
 public:
  TlsConnection(asio::io_context& context, std::string caPem,
                Platform::TlsClientIdentity identity = {})
      : StreamConnection(std::make_unique<TlsStream>(std::make_unique<SocketStream>(context),
                                                     std::move(caPem), std::move(identity))) {}
};

const TestAuthority& Authority() { return Receiver::SharedTestAuthority(); }

TlsServerSettings LoopbackCertificate() { return Authority().Issue(LoopbackNames()); }

Deadline In(std::chrono::milliseconds length) {
  return std::chrono::steady_clock::now() + length;
}

std::string Port(const LoopbackReceiver& receiver) { return std::to_string(receiver.Port()); }

struct DeliveryCase {
  std::string host;
  std::size_t size;
};

class TlsDelivery : public testing::TestWithParam<DeliveryCase> {};

TEST_P(TlsDelivery, ArrivesWholeAndIsConfirmedByTheServersClose) {
  LoopbackReceiver receiver(LoopbackCertificate());
  std::string payload(GetParam().size, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 23);

  TlsConnection connection(ioContext, Authority().CertificatePem());
  ASSERT_EQ(connection.Connect(GetParam().host, Port(receiver), In(10s)), asio::error_code());
  ASSERT_EQ(connection.Write(WholePayload(payload), In(10s)), asio::error_code());
  asio::error_code error;
  EXPECT_EQ(connection.Confirm(In(10s), error), Confirmation::Confirmed) << error.message();
  EXPECT_FALSE(error) << error.message();
  connection.Close();

  ASSERT_TRUE(receiver.WaitForClosed(1, kPatience));
  EXPECT_EQ(receiver.Connections()[0].bytes, payload);
}

INSTANTIATE_TEST_SUITE_P(Hosts, TlsDelivery,
                         testing::Values(DeliveryCase{"localhost", 79},
                                         DeliveryCase{"127.0.0.1", 79},
                                         DeliveryCase{"localhost", 3 * 1024 * 1024 + 5}));

struct RefusalCase {
  const char* name;
  ServerCertificateRequest certificate;
  TlsVersions versions;
  bool trustTheAuthority;
  std::string host;
  TlsFailure failure;
};

void PrintTo(const RefusalCase& test, std::ostream* out) { *out << test.name; }

class TlsRefusal : public testing::TestWithParam<RefusalCase> {};

// Each refusal is a failed connect with its reason, before a byte of data has gone out.
TEST_P(TlsRefusal, FailsTheConnectWithItsReason) {
  const RefusalCase& test = GetParam();
  TlsServerSettings settings = Authority().Issue(test.certificate);
  settings.versions = test.versions;
  LoopbackReceiver receiver(settings);

  TlsConnection connection(ioContext, test.trustTheAuthority ? Authority().CertificatePem() : "");
  EXPECT_EQ(connection.Connect(test.host, Port(receiver), In(10s)), MakeErrorCode(test.failure));
  EXPECT_EQ(connection.Write(WholePayload("event"), In(10s)), asio::error::not_connected);

  ASSERT_TRUE(receiver.WaitForClosed(1, kPatience));
  EXPECT_EQ(receiver.Connections()[0].bytes, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsRefusal,
    testing::Values(
        RefusalCase{"SystemTrust", LoopbackNames(), TlsVersions::Current, false, "localhost",
                    TlsFailure::UntrustedIssuer},
        RefusalCase{"OtherName", {{"splunk.example"}, {}}, TlsVersions::Current, true,
                    "localhost", TlsFailure::NameMismatch},
        RefusalCase{"AddressNotInTheCertificate", {{"localhost"}, {}}, TlsVersions::Current, true,
                    "127.0.0.1", TlsFailure::NameMismatch},
        RefusalCase{"NameInTheSubjectOnly", {{"localhost"}, {}, -3600, 24 * 3600, true},
                    TlsVersions::Current, true, "localhost", TlsFailure::NameMismatch},
        RefusalCase{"Expired", {{"localhost"}, {}, -2 * 24 * 3600, -24 * 3600},
                    TlsVersions::Current, true, "localhost", TlsFailure::Expired},
        RefusalCase{"NotValidYet", {{"localhost"}, {}, 24 * 3600, 2 * 24 * 3600},
                    TlsVersions::Current, true, "localhost", TlsFailure::Expired},
        RefusalCase{"OutdatedVersionsOnly", LoopbackNames(), TlsVersions::OutdatedOnly, true,
                    "localhost", TlsFailure::ProtocolVersion}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(TlsConnection, AnotherAuthorityIsNotTrusted) {
  LoopbackReceiver receiver(LoopbackCertificate());
  const TestAuthority other("Another Test CA");
  TlsConnection connection(ioContext, other.CertificatePem());
  EXPECT_EQ(connection.Connect("localhost", Port(receiver), In(10s)),
            MakeErrorCode(TlsFailure::UntrustedIssuer));
}

// A plain listener takes the client's hello as data and never answers it.
TEST(TlsConnection, APlainListenerFailsTheHandshakeAtTheDeadline) {
  LoopbackReceiver receiver;
  TlsConnection connection(ioContext, Authority().CertificatePem());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection.Connect("127.0.0.1", Port(receiver), In(1500ms)),
            MakeErrorCode(TlsFailure::HandshakeTimedOut));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 10s);
}

TEST(TlsConnection, AServerThatDropsTheConnectionFailsTheHandshake) {
  LoopbackReceiver receiver(ConnectionMode::CloseUnread);
  TlsConnection connection(ioContext, Authority().CertificatePem());
  EXPECT_EQ(connection.Connect("127.0.0.1", Port(receiver), In(10s)),
            MakeErrorCode(TlsFailure::HandshakeFailure));
}

TEST(TlsConnection, TheFailureMessagesNameTheirReason) {
  EXPECT_EQ(MakeErrorCode(TlsFailure::UntrustedIssuer).message().rfind("untrusted issuer: ", 0),
            0u);
  EXPECT_EQ(MakeErrorCode(TlsFailure::NameMismatch).message().rfind("name mismatch: ", 0), 0u);
  EXPECT_EQ(MakeErrorCode(TlsFailure::Expired).message().rfind("expired: ", 0), 0u);
  EXPECT_EQ(MakeErrorCode(TlsFailure::ProtocolVersion).message().rfind("handshake failure: ", 0),
            0u);
}

std::string EventOfSize(std::size_t size) {
  std::string payload(size, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 23);
  return payload;
}

// Writes the payload and waits for the confirmation; the error is the first step's that failed.
Confirmation Deliver(TlsConnection& connection, const std::string& payload,
                     asio::error_code& error) {
  error = connection.Write(WholePayload(payload), In(10s));
  if (error) return Confirmation::Failed;
  return connection.Confirm(In(10s), error);
}

struct EndedSessionCase {
  const char* name;
  ConnectionMode mode;
  TlsVersions versions;
  std::size_t size;
};

void PrintTo(const EndedSessionCase& test, std::ostream* out) { *out << test.name; }

class TlsEndedSession : public testing::TestWithParam<EndedSessionCase> {};

// However the writes went, a server that ended the session before it could have read the whole
// event has not confirmed it.
TEST_P(TlsEndedSession, IsAFailedWriteThatSaysSo) {
  TlsServerSettings settings = LoopbackCertificate();
  settings.versions = GetParam().versions;
  LoopbackReceiver receiver(settings, GetParam().mode);
  for (int round = 0; round < 5; ++round) {  // the server's end and the writes race
    TlsConnection connection(ioContext, Authority().CertificatePem());
    ASSERT_EQ(connection.Connect("localhost", Port(receiver), In(10s)), asio::error_code());
    asio::error_code error;
    EXPECT_EQ(Deliver(connection, EventOfSize(GetParam().size), error), Confirmation::Failed)
        << round;
    // Told by the step that met the server's end: the write, or the confirmation after it.
    EXPECT_TRUE(error == MakeErrorCode(TlsFailure::ServerEndedSession) ||
                error == MakeErrorCode(TlsFailure::ServerEndedSessionUnread))
        << round << ": " << error.message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsEndedSession,
    testing::Values(
        EndedSessionCase{"RelayTls12", ConnectionMode::EndSessionAfterHandshake,
                         TlsVersions::Tls12Only, 79},
        EndedSessionCase{"RelayTls13", ConnectionMode::EndSessionAfterHandshake,
                         TlsVersions::Tls13Only, 79},
        EndedSessionCase{"PartOfALargeEventTls12", ConnectionMode::ReadPartThenEndSession,
                         TlsVersions::Tls12Only, 3 * 1024 * 1024},
        EndedSessionCase{"PartOfALargeEventTls13", ConnectionMode::ReadPartThenEndSession,
                         TlsVersions::Tls13Only, 3 * 1024 * 1024}),
    [](const testing::TestParamInfo<EndedSessionCase>& info) { return info.param.name; });

// The server asks for a new handshake while the event is on its way: the client takes part in
// it, and the event arrives once, whole.
TEST(TlsConnection, ARenegotiationDuringTheWriteIsAnsweredAndTheEventArrivesOnce) {
  TlsServerSettings settings = LoopbackCertificate();
  settings.versions = TlsVersions::Tls12Only;
  LoopbackReceiver receiver(settings, ConnectionMode::Renegotiate);
  const std::string payload = EventOfSize(2 * 1024 * 1024 + 7);
  TlsConnection connection(ioContext, Authority().CertificatePem());
  ASSERT_EQ(connection.Connect("localhost", Port(receiver), In(10s)), asio::error_code());
  asio::error_code error;
  EXPECT_EQ(Deliver(connection, payload, error), Confirmation::Confirmed) << error.message();
  ASSERT_TRUE(receiver.WaitForClosed(1, kPatience));
  ASSERT_EQ(receiver.Connections().size(), 1u);
  EXPECT_TRUE(receiver.Connections()[0].bytes == payload)
      << receiver.Connections()[0].bytes.size() << " bytes";
}

// A server that reads the event and then sends records without pause, never ending the
// session: the wait for its end keeps the deadline.
TEST(TlsConnection, AServerThatSendsWithoutPauseCannotKeepTheWaitPastItsDeadline) {
  LoopbackReceiver receiver(LoopbackCertificate(), ConnectionMode::Flood);
  TlsConnection connection(ioContext, Authority().CertificatePem());
  ASSERT_EQ(connection.Connect("localhost", Port(receiver), In(10s)), asio::error_code());
  ASSERT_EQ(connection.Write(WholePayload("event"), In(10s)), asio::error_code());
  const auto start = std::chrono::steady_clock::now();
  asio::error_code error;
  EXPECT_EQ(connection.Confirm(In(1500ms), error), Confirmation::TimedOut) << error.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // a bound that shows a hang
  ASSERT_TRUE(receiver.WaitUntil(
      [](const std::vector<Receiver::Connection>& all) {
        return !all.empty() && all[0].bytes == "event";
      },
      kPatience));
}

class ThroughAProxysTunnel : public testing::TestWithParam<Testing::ProxyMode> {};

// Through a proxy's tunnel the session is the server's: the name verified is the server's, which
// the certificate holds, never the proxy's address, which it does not. The server's close_notify
// confirms the event also through a proxy that ends the tunnel both ways at the client's end of
// stream, which therefore waits for it.
TEST_P(ThroughAProxysTunnel, TheServerVerifiedByItsOwnNameConfirmsTheEvent) {
  LoopbackReceiver receiver(Authority().Issue({{"localhost"}, {}}));
  Testing::TestProxy proxy(Testing::ProxyBehaviour{GetParam()});
  StreamConnection connection(std::make_unique<TlsStream>(
      std::make_unique<ProxyTunnel>(std::make_unique<SocketStream>(ioContext),
                                    ProxySettings{"127.0.0.1", std::to_string(proxy.Port()), ""}),
      Authority().CertificatePem()));
  ASSERT_EQ(connection.Connect("localhost", Port(receiver), In(10s)), asio::error_code());
  ASSERT_EQ(connection.Write(WholePayload("event"), In(10s)), asio::error_code());
  asio::error_code error;
  EXPECT_EQ(connection.Confirm(In(10s), error), Confirmation::Confirmed) << error.message();
  connection.Close();

  ASSERT_TRUE(receiver.WaitForClosed(1, kPatience));
  EXPECT_EQ(receiver.Connections()[0].bytes, "event");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, "localhost:" + Port(receiver));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ThroughAProxysTunnel,
    testing::Values(Testing::ProxyMode::Tunnel, Testing::ProxyMode::TunnelEndedAtTheClientsEnd),
    [](const testing::TestParamInfo<Testing::ProxyMode>& info) {
      return std::string(info.param == Testing::ProxyMode::Tunnel ? "HalfClosing"
                                                                  : "EndingBothWays");
    });

// The chains that -cafile is given for: the CA file and the certificates the server shows.
struct TrustCase {
  const char* name;
  std::function<TlsServerSettings()> server;
  std::function<std::string()> caFile;
  std::optional<TlsFailure> failure;  // none: trusted
};

void PrintTo(const TrustCase& test, std::ostream* out) { *out << test.name; }

class TlsTrust : public testing::TestWithParam<TrustCase> {};

TEST_P(TlsTrust, AcceptsOrRefusesTheChain) {
  LoopbackReceiver receiver(GetParam().server());
  TlsConnection connection(ioContext, GetParam().caFile());
  const asio::error_code error = connection.Connect("localhost", Port(receiver), In(10s));
  if (!GetParam().failure) {
    ASSERT_EQ(error, asio::error_code()) << error.message();
    asio::error_code confirmError;
    EXPECT_EQ(Deliver(connection, "event", confirmError), Confirmation::Confirmed)
        << confirmError.message();
  } else {
    EXPECT_EQ(error, MakeErrorCode(*GetParam().failure)) << error.message();
  }
}

const TestAuthority& Intermediate() {
  static const TestAuthority intermediate("Quennick Test Intermediate CA", Authority());
  return intermediate;
}

// A server certificate from the intermediate, shown with the intermediate after it or alone.
TlsServerSettings FromTheIntermediate(bool withTheIntermediate) {
  TlsServerSettings settings = Intermediate().Issue(LoopbackNames());
  if (withTheIntermediate) settings.certificatePem += Intermediate().CertificatePem();
  return settings;
}

TlsServerSettings Weak(int rsaBits, bool sha1) {
  ServerCertificateRequest request = LoopbackNames();
  request.rsaBits = rsaBits;
  request.signedWithSha1 = sha1;
  return Authority().Issue(request);
}

const TlsServerSettings& SelfSignedServer() {
  static const TlsServerSettings settings = TestAuthority::SelfSigned(LoopbackNames());
  return settings;
}

const TlsServerSettings& SelfSignedWithSha1() {
  static const TlsServerSettings settings = [] {
    ServerCertificateRequest request = LoopbackNames();
    request.signedWithSha1 = true;
    return TestAuthority::SelfSigned(request);
  }();
  return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsTrust,
    testing::Values(
        TrustCase{"RootWithTheIntermediateSent", [] { return FromTheIntermediate(true); },
                  [] { return Authority().CertificatePem(); }, std::nullopt},
        TrustCase{"TheIssuingIntermediateAlone", [] { return FromTheIntermediate(true); },
                  [] { return Intermediate().CertificatePem(); }, std::nullopt},
        TrustCase{"TheIssuingIntermediateAloneNotSent", [] { return FromTheIntermediate(false); },
                  [] { return Intermediate().CertificatePem(); }, std::nullopt},
        TrustCase{"TheServersOwnSelfSignedCertificate", [] { return SelfSignedServer(); },
                  [] { return SelfSignedServer().certificatePem; }, std::nullopt},
        TrustCase{"RootWithTheIntermediateMissing", [] { return FromTheIntermediate(false); },
                  [] { return Authority().CertificatePem(); }, TlsFailure::UntrustedIssuer},
        TrustCase{"AnotherServersSelfSignedCertificate", [] { return SelfSignedServer(); },
                  [] { return TestAuthority::SelfSigned(LoopbackNames()).certificatePem; },
                  TlsFailure::UntrustedIssuer},
        TrustCase{"EcKey", [] { return Weak(0, false); },
                  [] { return Authority().CertificatePem(); }, std::nullopt},
        TrustCase{"Rsa1024", [] { return Weak(1024, false); },
                  [] { return Authority().CertificatePem(); }, TlsFailure::WeakKey},
        TrustCase{"SignedWithSha1", [] { return Weak(2048, true); },
                  [] { return Authority().CertificatePem(); }, TlsFailure::WeakSignature},
        // An anchor's own signature is nobody's business.
        TrustCase{"SelfSignedWithSha1AsItsOwnAnchor", [] { return SelfSignedWithSha1(); },
                  [] { return SelfSignedWithSha1().certificatePem; },
                  std::nullopt}),
    [](const testing::TestParamInfo<TrustCase>& info) { return info.param.name; });

TEST(TlsCaFile, ABrokenCertificateBlockBeforeGoodOnesIsPassedOver) {
  const std::string broken = "-----BEGIN CERTIFICATE-----\nMIIBroken!!\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(Platform::CountCaCertificates(broken), 0u);
  EXPECT_EQ(Platform::CountCaCertificates(broken + Authority().CertificatePem() +
                                          Intermediate().CertificatePem()),
            2u);
  LoopbackReceiver receiver(LoopbackCertificate());
  TlsConnection connection(ioContext, broken + Authority().CertificatePem());
  EXPECT_EQ(connection.Connect("localhost", Port(receiver), In(10s)), asio::error_code());
}

// The client's identity from an authority: a certificate for a client, and its key.
Platform::TlsClientIdentity ClientIdentity(const TestAuthority& authority, int rsaBits = 2048) {
  ServerCertificateRequest request;
  request.forClient = true;
  request.rsaBits = rsaBits;
  const TlsServerSettings issued = authority.Issue(request);
  return {issued.certificatePem, issued.privateKeyPem};
}

const TestAuthority& ClientAuthority() {
  static const TestAuthority authority("Quennick Test Client CA");
  return authority;
}

struct ClientCertificateCase {
  const char* name;
  TlsVersions versions;
  std::function<Platform::TlsClientIdentity()> identity;
  std::optional<TlsFailure> failure;  // none: delivered
};

void PrintTo(const ClientCertificateCase& test, std::ostream* out) { *out << test.name; }

class TlsClientCertificate : public testing::TestWithParam<ClientCertificateCase> {};

// A server that requires a certificate signed by its own CA.
TEST_P(TlsClientCertificate, IsShownToAServerThatRequiresOne) {
  TlsServerSettings settings = LoopbackCertificate();
  settings.versions = GetParam().versions;
  settings.clientCaPem = ClientAuthority().CertificatePem();
  LoopbackReceiver receiver(settings);
  TlsConnection connection(ioContext, Authority().CertificatePem(), GetParam().identity());
  asio::error_code error = connection.Connect("localhost", Port(receiver), In(10s));
  // In TLS 1.3 the server judges the client's certificate after the client's handshake is over:
  // its verdict comes with the first read.
  Confirmation confirmation = Confirmation::Failed;
  if (!error) confirmation = Deliver(connection, "event", error);
  if (!GetParam().failure) {
    EXPECT_EQ(confirmation, Confirmation::Confirmed) << error.message();
    ASSERT_TRUE(receiver.WaitForClosed(1, kPatience));
    EXPECT_EQ(receiver.Connections()[0].bytes, "event");
  } else {
    EXPECT_EQ(confirmation, Confirmation::Failed);
    EXPECT_EQ(error, MakeErrorCode(*GetParam().failure)) << error.message();
    ASSERT_TRUE(receiver.WaitForClosed(1, kPatience));
    EXPECT_EQ(receiver.Connections()[0].bytes, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsClientCertificate,
    testing::Values(
        ClientCertificateCase{"Tls12RightPair", TlsVersions::Tls12Only,
                              [] { return ClientIdentity(ClientAuthority()); }, std::nullopt},
        ClientCertificateCase{"Tls13RightPair", TlsVersions::Tls13Only,
                              [] { return ClientIdentity(ClientAuthority()); }, std::nullopt},
        ClientCertificateCase{"Tls13EcKey", TlsVersions::Tls13Only,
                              [] { return ClientIdentity(ClientAuthority(), 0); }, std::nullopt},
        ClientCertificateCase{"Tls12AnotherAuthority", TlsVersions::Tls12Only,
                              [] { return ClientIdentity(Authority()); },
                              TlsFailure::ClientCertificateRefused},
        ClientCertificateCase{"Tls13AnotherAuthority", TlsVersions::Tls13Only,
                              [] { return ClientIdentity(Authority()); },
                              TlsFailure::ClientCertificateRefused},
        ClientCertificateCase{"Tls12None", TlsVersions::Tls12Only,
                              [] { return Platform::TlsClientIdentity{}; },
                              TlsFailure::ClientCertificateRequired},
        ClientCertificateCase{"Tls13None", TlsVersions::Tls13Only,
                              [] { return Platform::TlsClientIdentity{}; },
                              TlsFailure::ClientCertificateRequired}),
    [](const testing::TestParamInfo<ClientCertificateCase>& info) { return info.param.name; });

TEST(TlsClientIdentity, IsCheckedBeforeAnyConnection) {
  const Platform::TlsClientIdentity good = ClientIdentity(ClientAuthority());
  const Platform::TlsClientIdentity other = ClientIdentity(ClientAuthority());
  using Platform::TlsIdentityProblem;
  const struct {
    const char* name;
    Platform::TlsClientIdentity identity;
    TlsIdentityProblem problem;
  } cases[] = {
      {"good", good, TlsIdentityProblem::None},
      {"good EC", ClientIdentity(ClientAuthority(), 0), TlsIdentityProblem::None},
      {"key first in the certificate file", {good.keyPem + good.certificatePem, good.keyPem},
       TlsIdentityProblem::None},
      {"no certificate", {good.keyPem, good.keyPem}, TlsIdentityProblem::NoCertificate},
      {"no key", {good.certificatePem, good.certificatePem}, TlsIdentityProblem::NoKey},
      {"encrypted key",
       {good.certificatePem, Receiver::EncryptedKeyPem(good.keyPem, "secret")},
       TlsIdentityProblem::EncryptedKey},
      {"another certificate's key", {good.certificatePem, other.keyPem},
       TlsIdentityProblem::KeyMismatch},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(Platform::CheckClientIdentity(test.identity), test.problem) << test.name;
  }
}

// A TLS 1.2 server whose only cipher suite the client does not offer answers with an alert.
TEST(TlsConnection, AServerWithNoCipherSuiteInCommonIsNamedForIt) {
  TlsServerSettings settings = LoopbackCertificate();
  settings.versions = TlsVersions::Tls12Only;
  settings.tls12Ciphers = "ADH-AES128-GCM-SHA256:@SECLEVEL=0";
  LoopbackReceiver receiver(settings);
  TlsConnection connection(ioContext, Authority().CertificatePem());
  EXPECT_EQ(connection.Connect("localhost", Port(receiver), In(10s)),
            MakeErrorCode(TlsFailure::NoSharedCipher));
}

}  // namespace
}  // namespace Tamsel::Network
