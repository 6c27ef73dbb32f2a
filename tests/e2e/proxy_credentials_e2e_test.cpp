// The proxy's credentials file of -proxyauthfile: read within -timeout as the token file is, and
// never shown, on either stream or on the command line, also by a run whose proxy cannot be
// reached.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "loopback_receiver.h"
#include "support/temporary_file.h"

namespace Tamsel::Testing {
namespace {

using Receiver::ReservedLoopbackPort;

const std::string kCredentials = "alice:s3cret-pw";
// The user, the password, and the two together in Base64, as a Proxy-Authorization header
// would carry them.
const char* const kSecretParts[] = {"alice", "s3cret-pw", "YWxpY2U6czNjcmV0LXB3"};

class ProxyCredentials : public Quennick {
 protected:
  void ExpectNoSecretIn(const std::string& text, const char* what) const {
    for (const char* secret : kSecretParts) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << what << ": " << text;
    }
  }
};

// The command line of a running process as ps shows it, its arguments joined by blanks.
std::string CommandLineOf(int processId) {
  std::ifstream file("/proc/" + std::to_string(processId) + "/cmdline", std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// A proxy that refuses every connect, before servers that refuse too: the run gives up at its
// limit, having said why it failed, and the credentials are nowhere in what it wrote nor in its
// command line while it ran.
TEST_F(ProxyCredentials, NeverShowInARunWhoseProxyCannotBeReached) {
  const ReservedLoopbackPort proxy;
  const ReservedLoopbackPort server;
  const TemporaryFile credentials{kCredentials + "\r\n"};
  std::promise<std::string> commandLine;
  std::thread reader;
  const ProgramResult result = Run(
      {"-timeout", "3", "-proxy", Server(proxy.Port()), "-proxyauthfile", credentials.Path(),
       "-server", Server(server.Port()), "-event", "x"},
      {}, std::nullopt, std::chrono::seconds(25), {}, [&](int processId) {
        // Read while the run is well under way, long after the program has started.
        reader = std::thread([&commandLine, processId] {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          commandLine.set_value(CommandLineOf(processId));
        });
      });
  ASSERT_TRUE(reader.joinable()) << "the run's start was not told";
  reader.join();
  EXPECT_EQ(result.exitCode, 5) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("Connecting to the proxy " + Server(proxy.Port()) + " for " +
                                 Server(server.Port()) + " failed with: ",
                             0),
            0u)
      << result.err;
  EXPECT_NE(result.err.find("Giving up after 3 seconds: the event was not delivered\n"),
            std::string::npos)
      << result.err;
  ExpectNoSecretIn(result.err, "standard error");
  const std::string shown = commandLine.get_future().get();
  EXPECT_NE(shown.find("-proxyauthfile " + credentials.Path()), std::string::npos) << shown;
  ExpectNoSecretIn(shown, "the command line");
}

// The credentials are the first line, read no further: a FIFO whose writer sends it and stays
// open gives it at once; one that no writer opens gives up at -timeout, as the token file does.
TEST_F(ProxyCredentials, AreReadToTheFirstLineOfTheFileWithinTheTimeout) {
  if (program.windows) GTEST_SKIP() << "Windows has no FIFOs";
  constexpr std::chrono::seconds kHangBound{25};  // a run held by its read is killed then
  const std::vector<std::string> arguments = {"-dryrun", "-proxy", "proxy.invalid:3128",
                                              "-server", "indexer.invalid:9997", "-event", "x"};
  {
    TemporaryFifo written;
    ASSERT_TRUE(written.WriteAndStayOpen(kCredentials + "\n"));
    std::vector<std::string> line = arguments;
    line.insert(line.end(), {"-timeout", "20", "-proxyauthfile", written.Path()});
    const ProgramResult result = Run(line, {}, std::nullopt, kHangBound);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("These bytes would go to indexer.invalid:9997 through the proxy "
                               "proxy.invalid:3128 with the credentials from " +
                                   written.Path() + ":\n",
                               0),
              0u)
        << result.out;
    ExpectNoSecretIn(result.out, "standard output");
  }
  {
    const TemporaryFifo unwritten;
    ASSERT_FALSE(unwritten.Path().empty());
    std::vector<std::string> line = arguments;
    line.insert(line.end(), {"-timeout", "2", "-proxyauthfile", unwritten.Path()});
    const auto started = std::chrono::steady_clock::now();
    const ProgramResult result = Run(line, {}, std::nullopt, kHangBound);
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Giving up after 2 seconds: the event was not delivered\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
  }
}

}  // namespace
}  // namespace Tamsel::Testing
