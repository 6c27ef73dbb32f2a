// What the real program reports must be what the server got: a run ends in success only once
// the server has read the whole event, and a server that stalls or drops the event gets no
// more than 10 seconds before the event goes to the next try.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e_fixture.h"

namespace Tamsel::Testing {
namespace {

using Receiver::ConnectionMode;
using Receiver::LoopbackReceiver;

std::string Framed(const std::string& event) { return "***SPLUNK*** \n" + event + "\n"; }

// The largest event a command line carries on each platform, with room for the rest of it:
// Windows caps a whole command line at 32767 characters.
std::string LargeEvent(bool windows) { return std::string(windows ? 30000 : 120 * 1024, 'e'); }

struct StallCase {
  const char* name;
  ConnectionMode firstConnection;
  bool large;
  // Whether the fault shows under Wine too: Windows cannot tell bytes that wait in its send
  // buffer from bytes the server's system has taken, and an event that fits the command line
  // fits those buffers.
  bool windowsToo;
};

class DroppedOrStalled : public Quennick, public testing::WithParamInterface<StallCase> {};

// The first connection loses the event (dropped unread, or stalled for 10 seconds); the run
// reports the failed write, pauses, and delivers the whole event over a second connection.
TEST_P(DroppedOrStalled, ReportsTheFailedWriteAndDeliversOverANewConnection) {
  const StallCase& c = GetParam();
  if (program.windows && !c.windowsToo) GTEST_SKIP() << "the event fits the send buffers";
  // Made with the first connection's mode, the receiver offers the small receive buffer of a
  // stalling server from the handshake on.
  LoopbackReceiver receiver(c.firstConnection);
  receiver.ScriptModes({c.firstConnection, ConnectionMode::Read});
  const std::string event = c.large ? LargeEvent(program.windows) : "dropped once";
  const ProgramResult result = Run({"-server", Server(receiver.Port()), "-event", event});

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(CountOf(result.err, "Sending to " + Server(receiver.Port()) + " failed with: "), 1u)
      << result.err;
  EXPECT_EQ(result.out, "Successfully sent " + std::to_string(Framed(event).size()) +
                            " bytes to " + Server(receiver.Port()) + "\n");
  ASSERT_TRUE(Received(receiver, 2));
  EXPECT_TRUE(receiver.Connections()[1].bytes == Framed(event));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DroppedOrStalled,
    testing::Values(StallCase{"DroppedUnread", ConnectionMode::CloseUnread, false, true},
                    StallCase{"NeverRead", ConnectionMode::NeverRead, true, false},
                    StallCase{"StopsReading", ConnectionMode::ReadThenStop, true, false},
                    StallCase{"ReadsATrickle", ConnectionMode::Trickle, true, false}),
    [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// A server that answers with bytes of its own still gets every byte of the event.
TEST_F(Quennick, DeliversTheWholeEventToAServerThatTalksBack) {
  LoopbackReceiver receiver(ConnectionMode::Banner);
  const std::string event = LargeEvent(program.windows);
  const ProgramResult result = Run({"-server", Server(receiver.Port()), "-event", event});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(Received(receiver, 1));
  ASSERT_EQ(receiver.Connections().size(), 1u);
  EXPECT_TRUE(receiver.Connections()[0].bytes == Framed(event));
}

TEST_F(Quennick, WarnsWhenTheServerTookTheEventButNeverClosed) {
  LoopbackReceiver receiver(ConnectionMode::ReadNeverClose);
  const ProgramResult result = Run({"-server", Server(receiver.Port()), "-event", "kept"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "No confirmation from " + Server(receiver.Port()) +
                            " within 10 seconds; the event was sent\n");
  ASSERT_EQ(receiver.Connections().size(), 1u);
  EXPECT_EQ(receiver.Connections()[0].bytes, Framed("kept"));
}

}  // namespace
}  // namespace Tamsel::Testing
