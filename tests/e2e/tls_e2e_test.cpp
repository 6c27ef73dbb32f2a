// The real program with -tls, natively and under Wine, against TLS receivers on loopback whose
// certificates come from a throw-away authority made for the run: deliveries that arrive byte
// for byte, and servers that are refused before a byte of the event leaves, with the reason.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "loopback_receiver.h"
#include "support/temporary_file.h"
#include "test_certificates.h"

namespace Tamsel::Testing {
namespace {

using Receiver::LoopbackNames;
using Receiver::LoopbackReceiver;
using Receiver::ServerCertificateRequest;
using Receiver::TestAuthority;
using Receiver::TlsServerSettings;
using Receiver::TlsVersions;

const TestAuthority& Authority() { return Receiver::SharedTestAuthority(); }

std::string Framed(const std::string& event) { return "***SPLUNK*** host=web01 \n" + event + "\n"; }

class Tls : public Quennick {
 protected:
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
    EXPECT_EQ(result.out, "Successfully sent " + std::to_string(Framed(event).size()) +
                              " bytes to " + server + "\n");
    EXPECT_EQ(result.err, "") << host;
    ASSERT_TRUE(Received(receiver, 1)) << host;
    ASSERT_EQ(receiver.Connections().size(), 1u) << host;
    EXPECT_EQ(receiver.Connections()[0].bytes, Framed(event)) << host;
  }
}

// A server that fails the checks, tried first, and a good one after it.
struct RefusalCase {
  const char* name;
  std::function<std::unique_ptr<LoopbackReceiver>()> start;
  std::string reason;
};

void PrintTo(const RefusalCase& test, std::ostream* out) { *out << test.name; }

class TlsRefusal : public Tls, public testing::WithParamInterface<RefusalCase> {};

TEST_P(TlsRefusal, FailsTheConnectWithTheReasonAndFailsOverToTheNextServer) {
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
  EXPECT_EQ(good.Connections()[0].bytes, Framed("secret"));
  // Nothing of the event reached the refused server.
  ASSERT_TRUE(Received(*refused, 1));
  EXPECT_EQ(refused->Connections()[0].bytes.find("secret"), std::string::npos);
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
        // It takes the client's hello for data and never answers: the handshake's 10 seconds.
        RefusalCase{"PlainListener", [] { return std::make_unique<LoopbackReceiver>(); },
                    "handshake failure: the server did not complete the TLS handshake in "
                    "time"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Without -cafile the system's trust applies, which knows nothing of the test's authority.
TEST_F(Tls, TheSystemsTrustRefusesAServerOfAnUnknownAuthority) {
  LoopbackReceiver receiver(Authority().Issue(LoopbackNames()));
  const std::string server = Server(receiver.Port());
  const ProgramResult result = Run({"-tls", "-server", server, "-timeout", "2", "-event", "x"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("Connecting to " + server +
                                 " failed with: untrusted issuer: the server's certificate does "
                                 "not chain to a trusted root\n",
                             0),
            0u)
      << result.err;
  EXPECT_NE(result.err.find("Giving up after 2 seconds: the event was not delivered\n"),
            std::string::npos)
      << result.err;
  for (const Receiver::Connection& connection : receiver.Connections()) {
    EXPECT_EQ(connection.bytes, "");
  }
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
  std::string content;
};

void PrintTo(const CaFileCase& test, std::ostream* out) { *out << test.name; }

class UnusableCaFile : public Quennick, public testing::WithParamInterface<CaFileCase> {};

TEST_P(UnusableCaFile, IsACommandLineErrorThatNamesTheFile) {
  LoopbackReceiver receiver(Authority().Issue(LoopbackNames()));
  const TemporaryFile file(GetParam().content, ".pem");
  const ProgramResult result = Run({"-TLS", "-CaFile", file.Path(), "-server",
                                    Server(receiver.Port()), "-event", "x"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, "The CA file " + file.Path() + " holds no certificates\n");
  EXPECT_TRUE(receiver.Connections().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableCaFile,
    testing::Values(CaFileCase{"Empty", ""},
                    CaFileCase{"KeyOnly", Authority().Issue(LoopbackNames()).privateKeyPem}),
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

// The same run with the library in place delivers: what fails above is the library alone.
TEST_F(WithoutTlsLibrary, ThePlainTcpRunNeedsNoTlsLibrary) {
  LoopbackReceiver receiver;
  const ProgramResult result = Run({"-server", Server(receiver.Port()), "-event", "x"},
                                   Environment(), std::nullopt, std::chrono::seconds(25));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Received(receiver, 1));
}

}  // namespace
}  // namespace Tamsel::Testing
