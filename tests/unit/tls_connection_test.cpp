// The TLS connection against the TLS receiver: verification of the server, the deadlines of the
// handshake, and the delivery confirmed by the server's answer to the close_notify.

#include "network/tls_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "loopback_receiver.h"
#include "test_certificates.h"

namespace Tamsel::Network {
namespace {

using Platform::TlsFailure;
using Receiver::ConnectionMode;
using Receiver::LoopbackNames;
using Receiver::LoopbackReceiver;
using Receiver::ServerCertificateRequest;
using Receiver::TestAuthority;
using Receiver::TlsServerSettings;
using Receiver::TlsVersions;
using namespace std::chrono_literals;

constexpr auto kPatience = std::chrono::seconds(30);

// The context that the connections' sockets belong to; they use it for nothing else.
asio::io_context ioContext;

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
  ASSERT_EQ(connection.Write(payload, In(10s)), asio::error_code());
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
  EXPECT_EQ(connection.Write("event", In(10s)), asio::error::not_connected);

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

}  // namespace
}  // namespace Tamsel::Network
