// The real program when the system clock is stepped: every wait keeps to the steady clock, so a
// step back neither lengthens the time limit of an event file nor the logger's bound.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "loopback_receiver.h"
#include "program_runner.h"

namespace Tamsel::Testing {
namespace {

// A wait that kept to the system clock would last an hour more; the longest case here takes the
// logger's 15 seconds.
constexpr std::chrono::seconds kStepBound(25);

// The program's system clock reads an hour ahead of the one that the system's timed waits keep
// to, as for a program whose clock was stepped back an hour once it had read the time.
const std::vector<std::string> kRealtimeAhead{"LD_PRELOAD=" QUENNICK_REALTIME_AHEAD};

class SteppedClock : public Quennick {
 protected:
  void SetUp() override {
    // Windows waits by relative time-outs (the tick count); a preload would reach Wine, not it.
    if (program.windows) GTEST_SKIP() << "the preloaded clock reaches Linux programs only";
  }
};

// A FIFO that no writer opens holds the reading thread; the run gives up at its limit.
TEST_F(SteppedClock, LeavesTheEventFilesTimeLimitAsItIs) {
  char folder[] = "/tmp/quennick-stepped-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/events";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Receiver::LoopbackReceiver receiver;
  const auto started = std::chrono::steady_clock::now();
  const ProgramResult result =
      Run({"-server", Server(receiver.Port()), "-timeout", "2", "-eventfile", fifo},
          kRealtimeAhead, std::nullopt, kStepBound);
  const auto took = std::chrono::steady_clock::now() - started;
  unlink(fifo.c_str());
  rmdir(folder);
  EXPECT_EQ(result.exitCode, 5) << result.err;
  EXPECT_EQ(result.err, "Giving up after 2 seconds: the event was not delivered\n");
  EXPECT_LT(took, std::chrono::seconds(12));
}

// A message far larger than the pipe, which nobody reads: the logger waits its 15 seconds for
// the write and the run ends with its exit code.
TEST_F(SteppedClock, LeavesTheLoggersBoundAsItIs) {
  const StandardStreams errorUnread{false, OutputStream::Collected, OutputStream::Unread};
  const ProgramResult result = Run({"-x" + std::string(30000, 'a')}, kRealtimeAhead,
                                   std::nullopt, kStepBound, errorUnread);
  EXPECT_EQ(result.exitCode, 3);
}

}  // namespace
}  // namespace Tamsel::Testing
