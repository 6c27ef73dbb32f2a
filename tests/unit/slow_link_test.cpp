// The sender over a slow link of its own (a private network namespace, Linux only): a write that
// moves goes on past the step limit, up to a bound that its size sets, and one that moves no
// more ends after the step limit. The limits are shortened, so that the cases take seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "loopback_receiver.h"
#include "network/event_framing.h"
#include "network/tcp_client_splunk.h"
#include "support/console_capture.h"
#include "support/slow_network.h"

namespace Tamsel::Network {
namespace {

using Receiver::ConnectionMode;
using Receiver::LoopbackAddress;
using Receiver::LoopbackReceiver;
using Testing::ConsoleCapture;
using Testing::CountOf;

struct SlowCase {
  const char* name;
  ConnectionMode first;          // the first server's, the clock's choice; the second reads
  std::size_t eventSize;
  long long stepLimitMs;
  std::size_t leastWriteRate;    // bytes a second
  bool firstTakesIt;
};

class SlowLink : public testing::TestWithParam<SlowCase> {};

TEST_P(SlowLink, EndsAWriteOnlyOnceItStallsOrOutrunsItsBound) {
  const SlowCase& c = GetParam();
  const std::string event(c.eventSize, 's');
  const std::string framed = FrameEvent(event, L"", L"", L"", L"");
  ConsoleCapture capture;
  std::vector<Receiver::Connection> first;
  std::vector<Receiver::Connection> second;
  std::chrono::steady_clock::duration elapsed{};
  std::string firstServer;
  const std::string whyNot = Testing::InSlowNetwork("100mbit", [&] {
    // Made with the mode, the receiver offers a small window from the handshake on, so that
    // what it reads frees room a little at a time and the acknowledgements come as it reads.
    LoopbackReceiver one(c.first);
    LoopbackReceiver two;
    firstServer = LoopbackAddress(one.Port());
    SenderClock clock;
    clock.systemTime = [] { return 0ull; };  // the first server of the list first
    clock.stepLimit = std::chrono::milliseconds(c.stepLimitMs);
    clock.leastWriteRate = c.leastWriteRate;
    const auto start = std::chrono::steady_clock::now();
    {
      TcpClientSplunk client(clock);
      client.SetServers({{L"127.0.0.1", std::to_wstring(one.Port())},
                         {L"127.0.0.1", std::to_wstring(two.Port())}});
      ASSERT_EQ(client.StartSenderThread(), 0);
      client.Send(event, L"", L"", L"", L"");
      client.Stop();
    }
    elapsed = std::chrono::steady_clock::now() - start;
    (c.firstTakesIt ? one : two).WaitForClosed(1, Receiver::kPatience);
    first = one.Connections();
    second = two.Connections();
  });
  const auto output = capture.Finish();
  if (!whyNot.empty()) SKIP_OR_FAIL_WITHOUT_PRIVILEGE(whyNot);

  EXPECT_LT(elapsed, std::chrono::seconds(25));  // a write that nothing ends would hang
  ASSERT_EQ(first.size(), 1u) << output.err;
  if (c.firstTakesIt) {
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(first[0].bytes == framed);
    EXPECT_TRUE(second.empty());
  } else {
    EXPECT_EQ(CountOf(output.err, "Sending to " + firstServer + " failed with: "), 1u)
        << output.err;
    ASSERT_EQ(second.size(), 1u) << output.err;
    EXPECT_TRUE(second[0].bytes == framed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowLink,
    testing::Values(
        // Reads 4 KiB a second: the event takes about 6 s, two step limits, and at a least
        // rate of 1 KiB a second it may take 3 s and 24 s. What the server's buffer holds at the
        // end it reads within the step limit.
        SlowCase{"AReaderThatKeepsReadingGetsItAll", ConnectionMode::Trickle, 24 * 1024, 3000,
                 1024, true},
        // The same reader, an event of 32 MiB that it would take hours for, and 8 MiB a second:
        // the write ends after 2 s and 4 s.
        SlowCase{"ATrickleEndsByTheRateBound", ConnectionMode::Trickle, 32 * 1024 * 1024, 2000,
                 8 * 1024 * 1024, false},
        // Reads 16 KiB and no more: nothing moves after that, and the write ends after 2 s,
        // though its rate bound is hours away.
        SlowCase{"AStallEndsAfterTheStepLimit", ConnectionMode::ReadThenStop, 32 * 1024 * 1024,
                 2000, 1024, false}),
    [](const testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tamsel::Network
