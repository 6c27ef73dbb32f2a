// A failure of this machine that no retry cures (no file descriptor for a socket) ends the
// delivery at once. The run then says "nothing was sent" (exit code 4) only where no server may
// hold the event; after a try that wrote it whole to a server that did not confirm it, the run
// ends as one that gave up on an unconfirmed event.

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "app/cmdline.h"
#include "app/exit_codes.h"
#include "app/run.h"
#include "app/spool.h"
#include "app/spool_run.h"
#include "loopback_receiver.h"
#include "network/byte_stream.h"
#include "network/event_framing.h"
#include "network/tcp_client_splunk.h"
#include "platform/system_text.h"
#include "support/console_capture.h"
#include "support/spool_folder.h"
#include "util/text_conversion.h"

namespace Tamsel {
namespace {

using Network::TcpClientSplunk;
using Receiver::ConnectionMode;
using Receiver::LoopbackAddress;
using Receiver::LoopbackReceiver;
using Testing::ConsoleCapture;

// 2024-01-01 00:00:00 UTC as a count of 100 ns since 1601.
constexpr std::uint64_t kNewYear2024 = 133485408000000000ull;

// A layer whose connect number failingConnect (counted from 1) fails as a socket does for which
// the system has no file descriptor left (EMFILE); every other step is the stream's below.
class DescriptorsRunOut : public Network::StreamLayer {
 public:
  DescriptorsRunOut(std::unique_ptr<Network::ByteStream> below, int failingConnect,
                    std::atomic<int>& connects)
      : StreamLayer(std::move(below)), failingConnect(failingConnect), connects(connects) {}

  asio::error_code Connect(const std::string& host, const std::string& port,
                           Network::Deadline deadline) override {
    if (++connects == failingConnect) return asio::error::no_descriptors;
    return below->Connect(host, port, deadline);
  }

 private:
  const int failingConnect;
  std::atomic<int>& connects;
};

// A client of one server that reads everything and never closes, so that each try writes the
// whole event and gets no confirmation; connect number failingConnect meets EMFILE.
class OneSilentServer {
 public:
  explicit OneSilentServer(int failingConnect) : client(Clock()) {
    client.SetServers({{L"127.0.0.1", std::to_wstring(server.Port())}});
    client.SetTopLayer([this, failingConnect](std::unique_ptr<Network::ByteStream> below) {
      return std::make_unique<DescriptorsRunOut>(std::move(below), failingConnect, connects);
    });
    EXPECT_EQ(client.StartSenderThread(), 0);
  }

  std::string Address() const { return LoopbackAddress(server.Port()); }

  LoopbackReceiver server{ConnectionMode::ReadNeverClose};
  std::atomic<int> connects{0};
  TcpClientSplunk client;

 private:
  static Network::SenderClock Clock() {
    Network::SenderClock clock;
    clock.systemTime = [] { return kNewYear2024; };
    clock.stepLimit = std::chrono::milliseconds(500);
    clock.pause = [](std::chrono::milliseconds) {};
    return clock;
  }
};

std::string TooManyOpenFiles() {
  return WideToUtf8(Platform::DescribeSystemError(asio::error::no_descriptors));
}

std::string NoConfirmationLine(const std::string& address) {
  return "No confirmation from " + address +
         " within 0.5 seconds: the server did not close the connection\n";
}

// What the client and the run tell after the first try wrote the event and the second met
// EMFILE.
std::string HeldButUnconfirmedLines(const std::string& address) {
  return NoConfirmationLine(address) + "Connecting to " + address +
         " failed with: " + TooManyOpenFiles() + "\nGiving up: the event was not confirmed; " +
         address + " took it at 2024-01-01 00:00:00 UTC but did not confirm it\n";
}

struct LimitCase {
  const char* name;
  int failingConnect;
  bool mayBeHeld;  // a try before wrote the event whole to the server
};

class LocalLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(LocalLimit, SaysNothingWasSentOnlyWhereNoServerMayHoldTheEvent) {
  const LimitCase& c = GetParam();
  ConsoleCapture capture;
  OneSilentServer run(c.failingConnect);
  run.client.Send("usercount=4", L"web01", L"main", L"", L"app");
  run.client.Stop();
  const int result = ResultOfDelivery(kCommandLineComplete, run.client);
  const ConsoleCapture::Output output = capture.Finish();

  EXPECT_EQ(run.connects, c.failingConnect);
  ASSERT_TRUE(run.client.LocalLimit());
  EXPECT_EQ(*run.client.LocalLimit(), asio::error::no_descriptors);
  EXPECT_TRUE(run.client.GaveUp());
  EXPECT_EQ(output.out, "");
  const std::vector<Receiver::Connection> connections = run.server.Connections();
  if (c.mayBeHeld) {
    ASSERT_TRUE(run.client.TakenNotConfirmed());
    EXPECT_EQ(run.client.TakenNotConfirmed()->server.port, std::to_wstring(run.server.Port()));
    EXPECT_EQ(run.client.TakenNotConfirmed()->time, kNewYear2024);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].bytes, Network::FrameEvent("usercount=4", L"web01", L"main", L"",
                                                        L"app"));
    EXPECT_EQ(result, kDeliveryGaveUp);
    EXPECT_EQ(output.err, HeldButUnconfirmedLines(run.Address()));
  } else {
    EXPECT_FALSE(run.client.TakenNotConfirmed());
    EXPECT_TRUE(connections.empty());
    EXPECT_EQ(result, kDeliveryNotStarted);
    EXPECT_EQ(output.err,
              "Could not start delivery, nothing was sent: " + TooManyOpenFiles() + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Tries, LocalLimit,
                         testing::Values(LimitCase{"AtTheFirstConnect", 1, false},
                                         LimitCase{"AfterATryThatWroteTheEvent", 2, true}),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                           return std::string(info.param.name);
                         });

// With -spool the event that a server may hold is kept for a later run, as after -timeout, and
// the run says so (exit code 7), not that nothing was sent.
TEST(LocalLimitWithSpool, KeepsAnEventThatAServerMayHoldAndSaysSo) {
  const Testing::SpoolFolder folder;
  ConsoleCapture capture;
  OneSilentServer run(2);
  CmdLineConfig config;
  config.spoolFolder = folder.Wide();
  config.event = "usercount=4";
  config.host = L"web01";
  config.index = L"main";
  config.sourcetype = L"app";
  const int spoolResult = RunWithSpool(run.client, config, std::chrono::steady_clock::now());
  run.client.Stop();
  const int result = ResultOfDelivery(spoolResult, run.client);
  const ConsoleCapture::Output output = capture.Finish();

  EXPECT_EQ(result, kEventSpooled);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, HeldButUnconfirmedLines(run.Address()) +
                            "The event was not delivered; it is kept in the spool " +
                            WideToUtf8(folder.Wide()) + " for a later run\n");
  EXPECT_EQ(Spool(folder.Wide()).Waiting().size(), 1u);
  ASSERT_TRUE(run.client.TakenNotConfirmed());
}

}  // namespace
}  // namespace Tamsel
