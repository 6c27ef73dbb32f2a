#include "network/deadline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tamsel::Network {
namespace {

using std::chrono::milliseconds;

// Times of the tables, in milliseconds after an arbitrary moment of the steady clock.
constexpr Deadline At(long long ms) { return Deadline{} + std::chrono::hours(1) + milliseconds(ms); }
constexpr long long kNone = -1;  // no deadline

struct ShareCase {
  const char* name;
  long long now;
  long long outer;  // kNone: no time limit
  std::size_t untried;
  long long expected;  // kNone: no deadline
};

class ShareOfWhatRemainsTable : public testing::TestWithParam<ShareCase> {};

TEST_P(ShareOfWhatRemainsTable, SharesWhatRemainsAmongTheUntriedServersWithAFloor) {
  const ShareCase& c = GetParam();
  const Deadline outer = c.outer == kNone ? kNoDeadline : At(c.outer);
  const Deadline expected = c.expected == kNone ? kNoDeadline : At(c.expected);
  EXPECT_EQ(ShareOfWhatRemains(At(c.now), outer, c.untried, milliseconds(1000)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareOfWhatRemainsTable,
    testing::Values(
        ShareCase{"NoTimeLimitNoDeadline", 0, kNone, 3, kNone},
        ShareCase{"LastServerGetsWhatRemains", 0, 4000, 1, 4000},
        ShareCase{"TwoServersHalfEach", 0, 4000, 2, 2000},
        ShareCase{"ThreeServersAThirdEach", 500, 9500, 3, 3500},
        ShareCase{"SixtySecondsTwoServers", 0, 60000, 2, 30000},
        ShareCase{"ShareBelowTheFloorGetsTheFloor", 0, 2000, 3, 1000},
        ShareCase{"TwoSecondsTwoServersOneEach", 0, 2000, 2, 1000},
        ShareCase{"FloorNeverPastWhatRemains", 0, 600, 2, 600},
        ShareCase{"DeadlinePassedStaysPassed", 5000, 4000, 2, 4000}),
    [](const testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.name); });

struct PauseCase {
  const char* name;
  long long now;
  long long outer;  // kNone: no time limit
  long long expected;
};

class PauseWithinTable : public testing::TestWithParam<PauseCase> {};

// However late the reckoning comes, the pause is never negative and never longer than a pause:
// a deadline that passed between the check for it and the reckoning must not turn into a sleep
// of the whole range of the count.
TEST_P(PauseWithinTable, CutsThePauseToWhatRemainsAndNeverBelowZero) {
  const PauseCase& c = GetParam();
  const Deadline outer = c.outer == kNone ? kNoDeadline : At(c.outer);
  EXPECT_EQ(PauseWithin(At(c.now), milliseconds(1000), outer), milliseconds(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PauseWithinTable,
    testing::Values(PauseCase{"NoTimeLimitWholePause", 0, kNone, 1000},
                    PauseCase{"TimeEnoughWholePause", 0, 5000, 1000},
                    PauseCase{"CutToWhatRemains", 0, 300, 300},
                    PauseCase{"ExactlyAPauseLeft", 0, 1000, 1000},
                    PauseCase{"NothingLeft", 2000, 2000, 0},
                    PauseCase{"DeadlineJustPassed", 2001, 2000, 0},
                    PauseCase{"DeadlineLongPassed", 90000000, 2000, 0}),
    [](const testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

TEST(PauseWithin, APauseCutShortEndsAtTheDeadlineNotBeforeIt) {
  const Deadline now = At(0);
  const Deadline outer = now + std::chrono::microseconds(300);
  EXPECT_EQ(PauseWithin(now, milliseconds(1000), outer), milliseconds(1));
}

// A sleep that wakes a little early by the steady clock, as the system's may: the sleep goes on
// until the end has come, and a sleep that keeps time asks for no more.
TEST(SleepUntil, SleepsOnUntilTheEndHasComeByTheSteadyClock) {
  const Deadline end = At(200);
  const auto early = std::chrono::microseconds(400);
  for (const auto wake : {early, std::chrono::microseconds(0)}) {
    Deadline now = At(0);
    std::vector<long long> asked;
    SleepUntil(end, [&] { return now; }, [&](milliseconds length) {
      asked.push_back(length.count());
      now += length - wake;
    });
    EXPECT_GE(now, end);
    const std::vector<long long> expected =
        wake == early ? std::vector<long long>{200, 1} : std::vector<long long>{200};
    EXPECT_EQ(asked, expected);
  }
}

TEST(SleepUntil, DoesNotSleepPastAnEndThatHasCome) {
  int sleeps = 0;
  SleepUntil(At(100), [] { return At(100); }, [&](milliseconds) { ++sleeps; });
  SleepUntil(At(100), [] { return At(5000); }, [&](milliseconds) { ++sleeps; });
  EXPECT_EQ(sleeps, 0);
}

}  // namespace
}  // namespace Tamsel::Network
