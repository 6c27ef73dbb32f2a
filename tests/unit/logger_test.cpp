#include "logging/logger.h"

#include <gtest/gtest.h>

// dup, dup2 and close: POSIX, and the C runtime's names for them on Windows.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "support/redirected_console.h"
#include "util/no_destructor.h"

namespace Tamsel {
namespace {

using Testing::RedirectedConsole;

constexpr unsigned kThreadEndLimitMs = 30000;

LogLevel Level(std::int32_t value) { return static_cast<LogLevel>(value); }

std::wstring Numbered(const wchar_t* prefix, int number) {
  return prefix + std::to_wstring(number);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

enum class Printed { Nowhere, OnOutput, OnError };

struct LevelCase {
  const char* name;
  std::optional<std::int32_t> minLevel;  // none: the logger's own initial setting
  std::int32_t level;
  Printed printed;
  friend void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }
};

class LoggerLevels : public testing::TestWithParam<LevelCase> {};

TEST_P(LoggerLevels, FilterByMinimumLevelAndChooseTheStream) {
  const LevelCase& c = GetParam();
  RedirectedConsole console;
  Logger logger;
  logger.Init();
  if (c.minLevel) logger.SetMinLevel(Level(*c.minLevel));
  logger.Log(Level(c.level), L"the message");
  logger.Shutdown();
  console.Stop();
  EXPECT_EQ(console.Output(), c.printed == Printed::OnOutput ? "the message\n" : "");
  EXPECT_EQ(console.Error(), c.printed == Printed::OnError ? "the message\n" : "");
}

constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kHighest = std::numeric_limits<std::int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerLevels,
    testing::Values(
        LevelCase{"InitiallyDebugIsDropped", std::nullopt, 0, Printed::Nowhere},
        LevelCase{"InitiallyInfoGoesToOutput", std::nullopt, 1, Printed::OnOutput},
        LevelCase{"InitiallyNegativeIsDropped", std::nullopt, -1, Printed::Nowhere},
        LevelCase{"WarnGoesToError", 1, 2, Printed::OnError},
        LevelCase{"ErrorGoesToError", 1, 3, Printed::OnError},
        LevelCase{"CriticalGoesToError", 1, 4, Printed::OnError},
        LevelCase{"NoneGoesToOutput", 1, 5, Printed::OnOutput},
        LevelCase{"UnnamedHighLevelGoesToOutput", 1, 6, Printed::OnOutput},
        LevelCase{"HighestLevelGoesToOutput", 1, kHighest, Printed::OnOutput},
        LevelCase{"InfoMinimumDropsDebug", 1, 0, Printed::Nowhere},
        LevelCase{"DebugMinimumPrintsDebug", 0, 0, Printed::OnOutput},
        LevelCase{"ErrorMinimumDropsWarn", 3, 2, Printed::Nowhere},
        LevelCase{"ErrorMinimumPrintsError", 3, 3, Printed::OnError},
        LevelCase{"NoneMinimumDropsCritical", 5, 4, Printed::Nowhere},
        LevelCase{"NoneMinimumPrintsNone", 5, 5, Printed::OnOutput},
        LevelCase{"NoneMinimumPrintsSix", 5, 6, Printed::OnOutput},
        LevelCase{"NegativeMinimumPrintsANegativeLevel", -3, -2, Printed::OnOutput},
        LevelCase{"NegativeMinimumDropsALowerOne", -3, -4, Printed::Nowhere},
        LevelCase{"LowestMinimumPrintsTheLowestLevel", kLowest, kLowest, Printed::OnOutput},
        LevelCase{"ComparisonIsSigned", 1, kLowest, Printed::Nowhere}),
    [](const testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

struct MessageCase {
  const char* name;
  std::wstring message;
  std::string line;
  friend void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }
};

class LoggerConsoleLine : public testing::TestWithParam<MessageCase> {};

TEST_P(LoggerConsoleLine, IsTheMessageUnchangedAndALineBreak) {
  RedirectedConsole console;
  Logger logger;
  logger.Init();
  logger.Log(LogLevel::Info, GetParam().message);
  logger.Shutdown();
  console.Stop();
  EXPECT_EQ(console.Output(), GetParam().line);
  EXPECT_EQ(console.Error(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerConsoleLine,
    testing::Values(MessageCase{"Plain", L"Successfully sent 20 bytes to a:19500",
                                "Successfully sent 20 bytes to a:19500\n"},
                    MessageCase{"Empty", L"", "\n"},
                    MessageCase{"SpacesAreKept", L"  padded  ", "  padded  \n"},
                    MessageCase{"BreakInside", L"two\nlines", "two\nlines\n"},
                    MessageCase{"EndingInABreakGivesAnEmptyLine", L"done\n", "done\n\n"},
                    MessageCase{"FormatDirectivesArePrintedLiterally",
                                L"100% %d %s %ls %n %%", "100% %d %s %ls %n %%\n"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST(Logger, WritesRecordsInTheOrderOfTheCallsAcrossBothStreams) {
  RedirectedConsole console(RedirectedConsole::Streams::Together);
  Logger logger;
  logger.Init();
  logger.Log(LogLevel::Error, L"first, an error");
  logger.Log(LogLevel::Info, L"second, an info");
  logger.Log(LogLevel::Warn, L"third, a warning");
  logger.Log(LogLevel::Info, L"fourth, an info");
  logger.Shutdown();
  console.Stop();
  EXPECT_EQ(console.Output(),
            "first, an error\nsecond, an info\nthird, a warning\nfourth, an info\n");
}

TEST(Logger, ShutdownPrintsEveryRecordQueuedBeforeIt) {
  constexpr int kRecords = 2000;
  RedirectedConsole console(RedirectedConsole::Streams::Together);
  Logger logger;
  logger.Init();
  std::string expected;
  for (int i = 0; i < kRecords; ++i) {
    logger.Log(i % 3 == 0 ? LogLevel::Error : LogLevel::Info, Numbered(L"record ", i));
    expected += "record " + std::to_string(i) + "\n";
  }
  logger.Shutdown();
  console.Stop();
  EXPECT_EQ(console.Output(), expected);
}

TEST(Logger, DropsWhatIsLoggedBeforeInit) {
  RedirectedConsole console;
  Logger logger;
  logger.Log(LogLevel::Error, L"too early");
  logger.Log(LogLevel::Info, L"too early as well");
  logger.Init();
  logger.Log(LogLevel::Info, L"in time");
  logger.Shutdown();
  console.Stop();
  EXPECT_EQ(console.Output(), "in time\n");
  EXPECT_EQ(console.Error(), "");
}

TEST(Logger, ShutdownWithoutInitDoesNothing) {
  RedirectedConsole console;
  Logger logger;
  logger.Shutdown();
  logger.Log(LogLevel::Error, L"still not started");
  logger.Init();
  logger.Log(LogLevel::Info, L"started");
  logger.Shutdown();
  console.Stop();
  EXPECT_EQ(console.Output(), "started\n");
  EXPECT_EQ(console.Error(), "");
}

TEST(Logger, WritesNothingLoggedAfterShutdown) {
  RedirectedConsole console;
  Logger logger;
  logger.Init();
  logger.Log(LogLevel::Info, L"before");
  logger.Shutdown();
  logger.Log(LogLevel::Info, L"after");
  logger.Log(LogLevel::Error, L"after as well");
  Platform::SleepMilliseconds(100);  // room for a writer that wrongly outlived the shutdown
  console.Stop();
  EXPECT_EQ(console.Output(), "before\n");
  EXPECT_EQ(console.Error(), "");
}

// A stream that the process does not have (its caller closed it; on Windows the standard handle
// is then missing) drops its lines and nothing else: the other stream gets its own.
TEST(Logger, DropsTheLinesOfAMissingStreamAndPrintsTheOthers) {
  RedirectedConsole console;
  const int savedError = dup(2);
  ASSERT_GE(savedError, 0);
  close(2);
  Logger logger;
  logger.Init();
  logger.Log(LogLevel::Error, L"to a stream that is not there");
  logger.Log(LogLevel::Info, L"still printed");
  logger.Shutdown();
  dup2(savedError, 2);
  close(savedError);
  console.Stop();
  EXPECT_EQ(console.Output(), "still printed\n");
  EXPECT_EQ(console.Error(), "");
}

// Two writer threads could print two records in either order, and the shutdown would leave one.
TEST(Logger, SecondInitKeepsTheOneWriter) {
  constexpr int kRecords = 1000;
  RedirectedConsole console;
  Logger logger;
  logger.Init();
  logger.Init();
  std::string expected;
  for (int i = 0; i < kRecords; ++i) {
    logger.Log(LogLevel::Info, Numbered(L"line ", i));
    expected += "line " + std::to_string(i) + "\n";
  }
  logger.Shutdown();
  logger.Log(LogLevel::Info, L"after the shutdown");
  Platform::SleepMilliseconds(100);
  console.Stop();
  EXPECT_EQ(console.Output(), expected);
}

struct Producer {
  Logger* logger = nullptr;
  LogQueue* queue = nullptr;
  int id = 0;
  int count = 0;
};

unsigned LogNumberedRecords(void* argument) {
  const auto& producer = *static_cast<Producer*>(argument);
  for (int n = 0; n < producer.count; ++n) {
    producer.logger->Log(LogLevel::Info, L"thread " + std::to_wstring(producer.id) + L" record " +
                                             std::to_wstring(n));
  }
  return 0;
}

// Starts one thread per producer, and waits for them all.
void RunProducers(std::vector<Producer>& producers, unsigned (*body)(void*)) {
  std::vector<std::unique_ptr<Platform::ThreadHandle>> threads;
  for (Producer& producer : producers) {
    int errorNumber = 0;
    threads.push_back(Platform::ThreadHandle::Start(body, &producer, errorNumber));
    ASSERT_NE(threads.back(), nullptr) << "error number " << errorNumber;
  }
  for (auto& thread : threads) ASSERT_TRUE(thread->WaitForEnd(kThreadEndLimitMs));
}

TEST(Logger, KeepsTheOrderOfEachThreadsRecords) {
  constexpr int kThreads = 4;
  constexpr int kRecordsEach = 250;
  RedirectedConsole console;
  Logger logger;
  logger.Init();
  std::vector<Producer> producers(kThreads);
  for (int id = 0; id < kThreads; ++id) {
    producers[id] = Producer{&logger, nullptr, id, kRecordsEach};
  }
  RunProducers(producers, LogNumberedRecords);
  logger.Shutdown();
  console.Stop();

  std::vector<int> nextOfThread(kThreads, 0);
  const std::vector<std::string> lines = Lines(console.Output());
  for (const std::string& line : lines) {
    int id = -1;
    int n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d record %d", &id, &n), 2) << line;
    ASSERT_TRUE(id >= 0 && id < kThreads) << line;
    EXPECT_EQ(n, nextOfThread[id]++) << line;
  }
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecordsEach));
  EXPECT_EQ(console.Error(), "");
}

TEST(StartLoggerThreadProc, RefusesAMissingLogger) {
  try {
    StartLoggerThreadProc(nullptr);
    ADD_FAILURE() << "returned instead of throwing";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "StartLoggerThreadProc: arg0==NULL");
  }
}

std::unique_ptr<LogRecord> Record(const wchar_t* message, LogLevel level = LogLevel::Info) {
  return std::make_unique<LogRecord>(LogRecord{message, level});
}

TEST(LogQueue, GivesEntriesFirstInFirstOutWithTheStopMarkerAsAnEntry) {
  LogQueue queue;
  queue.Enqueue(Record(L"one", LogLevel::Error));
  queue.Enqueue(Record(L"two"));
  queue.Enqueue(nullptr);
  queue.Enqueue(Record(L"three"));

  unsigned long code = LogQueue::kWaitFailed;
  std::unique_ptr<LogRecord> record = queue.Dequeue(code);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->message, L"one");
  EXPECT_EQ(record->level, LogLevel::Error);
  EXPECT_EQ(code, 0u);

  code = LogQueue::kWaitFailed;
  record = queue.Dequeue(code);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->message, L"two");
  EXPECT_EQ(code, 0u);

  code = LogQueue::kWaitFailed;
  EXPECT_EQ(queue.Dequeue(code), nullptr);
  EXPECT_EQ(code, 0u) << "the stop marker is a real entry";

  code = LogQueue::kWaitFailed;
  record = queue.Dequeue(code);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->message, L"three");
  EXPECT_EQ(code, 0u);
}

struct Consumer {
  LogQueue* queue = nullptr;
  std::vector<std::wstring> messages;
  std::vector<unsigned long> codesWithoutRecord;
};

// Takes entries as the writer thread does, until the stop marker or a failed wait.
unsigned ConsumeUntilStopped(void* argument) {
  auto& consumer = *static_cast<Consumer*>(argument);
  for (;;) {
    unsigned long code = LogQueue::kWaitFailed;
    std::unique_ptr<LogRecord> record = consumer.queue->Dequeue(code);
    if (record) {
      consumer.messages.push_back(record->message);
      continue;
    }
    consumer.codesWithoutRecord.push_back(code);
    if (code != LogQueue::kEmptyWakeUp) return 0;
  }
}

TEST(LogQueue, DequeueWaitsForAnEntryFromAnotherThread) {
  LogQueue queue;
  Consumer consumer{&queue, {}, {}};
  int errorNumber = 0;
  auto thread = Platform::ThreadHandle::Start(ConsumeUntilStopped, &consumer, errorNumber);
  ASSERT_NE(thread, nullptr);
  Platform::SleepMilliseconds(50);  // lets the consumer find the queue empty and wait
  queue.Enqueue(Record(L"late"));
  queue.Enqueue(nullptr);
  ASSERT_TRUE(thread->WaitForEnd(kThreadEndLimitMs));
  EXPECT_EQ(consumer.messages, std::vector<std::wstring>{L"late"});
  ASSERT_FALSE(consumer.codesWithoutRecord.empty());
  EXPECT_EQ(consumer.codesWithoutRecord.back(), 0u) << "ended by the stop marker";
}

unsigned EnqueueNumberedRecords(void* argument) {
  const auto& producer = *static_cast<Producer*>(argument);
  for (int n = 0; n < producer.count; ++n) {
    const std::wstring message = Numbered(L"", producer.id * 100000 + n);
    producer.queue->Enqueue(std::make_unique<LogRecord>(LogRecord{message, LogLevel::Info}));
  }
  return 0;
}

// Without a record, a Dequeue may only report an empty wake-up (487) until the stop marker (0).
TEST(LogQueue, LosesNothingBetweenSeveralProducersAndOneConsumer) {
  constexpr int kThreads = 3;
  constexpr int kRecordsEach = 400;
  LogQueue queue;
  Consumer consumer{&queue, {}, {}};
  int errorNumber = 0;
  auto consumerThread = Platform::ThreadHandle::Start(ConsumeUntilStopped, &consumer, errorNumber);
  ASSERT_NE(consumerThread, nullptr);
  std::vector<Producer> producers(kThreads);
  for (int id = 0; id < kThreads; ++id) producers[id] = Producer{nullptr, &queue, id, kRecordsEach};
  RunProducers(producers, EnqueueNumberedRecords);
  queue.Enqueue(nullptr);
  ASSERT_TRUE(consumerThread->WaitForEnd(kThreadEndLimitMs));

  ASSERT_EQ(consumer.messages.size(), static_cast<std::size_t>(kThreads * kRecordsEach));
  std::vector<int> nextOfThread(kThreads, 0);
  for (const std::wstring& message : consumer.messages) {
    const int value = std::stoi(message);
    EXPECT_EQ(value % 100000, nextOfThread[value / 100000]++);
  }
  ASSERT_FALSE(consumer.codesWithoutRecord.empty());
  for (std::size_t i = 0; i + 1 < consumer.codesWithoutRecord.size(); ++i) {
    EXPECT_EQ(consumer.codesWithoutRecord[i], LogQueue::kEmptyWakeUp);
  }
  EXPECT_EQ(consumer.codesWithoutRecord.back(), 0u);
}

// A console that takes each line only when the test lets it: the writer thread stays in its
// write meanwhile, as it does on a pipe that nobody reads.
struct HeldConsole {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> lines;  // "E:" or "O:" and the line, in the order they were taken
  bool writing = false;            // a write is waiting to be let through
  bool open = false;               // lets every write through from now on
};

HeldConsole& Held() {
  static NoDestructor<HeldConsole> console;  // writers left behind by a test may still use it
  return *console;
}

void ResetHeldConsole() {
  HeldConsole& held = Held();
  std::lock_guard<std::mutex> guard(held.lock);
  held.lines.clear();
  held.writing = false;
  held.open = false;
}

void WriteToHeldConsole(Platform::ConsoleStream stream, const std::wstring& message) {
  HeldConsole& held = Held();
  std::unique_lock<std::mutex> guard(held.lock);
  held.writing = true;
  held.changed.notify_all();
  held.changed.wait(guard, [&held] { return held.open; });
  held.writing = false;
  held.lines.push_back((stream == Platform::ConsoleStream::Error ? "E:" : "O:") +
                       std::string(message.begin(), message.end()));
  held.changed.notify_all();
}

// Waits (a bounded while) until pred holds of the held console.
template <typename Pred>
bool HeldConsoleReaches(Pred pred) {
  HeldConsole& held = Held();
  std::unique_lock<std::mutex> guard(held.lock);
  return held.changed.wait_for(guard, std::chrono::seconds(10), [&] { return pred(held); });
}

void OpenHeldConsole() {
  HeldConsole& held = Held();
  std::lock_guard<std::mutex> guard(held.lock);
  held.open = true;
  held.changed.notify_all();
}

std::unique_ptr<Platform::ThreadHandle> RefuseThread(Platform::ThreadProc, void*, int& errorNumber) {
  errorNumber = EAGAIN;
  return nullptr;
}

// One call of a script for a logger whose repeats are collapsed: a failure of a subject, or
// (with an empty subject) a plain message.
struct LogCall {
  const wchar_t* subject;
  const wchar_t* message;
  const wchar_t* reason;
};

struct RepeatsCase {
  const char* name;
  std::vector<LogCall> calls;
  std::string lines;  // on standard error, in order, with Shutdown's last ones
  friend void PrintTo(const RepeatsCase& c, std::ostream* out) { *out << c.name; }
};

class CollapsedRepeats : public testing::TestWithParam<RepeatsCase> {};

TEST_P(CollapsedRepeats, WriteEachFailureOnceAndCountItsRepeats) {
  RedirectedConsole console;
  Logger logger;
  logger.Init();
  logger.CollapseRepeats();
  for (const LogCall& call : GetParam().calls) {
    if (*call.subject == L'\0') {
      logger.Log(LogLevel::Error, call.message);
    } else {
      logger.LogFailure(LogLevel::Error, call.subject, call.message, call.reason);
    }
  }
  logger.Shutdown();
  console.Stop();
  EXPECT_EQ(console.Error(), GetParam().lines);
  EXPECT_EQ(console.Output(), "");
}

const LogCall kRefusedA{L"a:1", L"Connecting to a:1 failed with: refused", L"refused"};
const LogCall kRefusedB{L"b:2", L"Connecting to b:2 failed with: refused", L"refused"};
const LogCall kTimedOutA{L"a:1", L"Connecting to a:1 failed with: timed out", L"timed out"};
const LogCall kGivingUp{L"", L"Giving up", L""};

INSTANTIATE_TEST_SUITE_P(
    Cases, CollapsedRepeats,
    testing::Values(
        RepeatsCase{"OnceIsWrittenAsItIs", {kRefusedA}, "Connecting to a:1 failed with: refused\n"},
        RepeatsCase{"PassesOverTwoServersEndWithACountForEach",
                    {kRefusedA, kRefusedB, kRefusedA, kRefusedB, kRefusedA, kRefusedB, kRefusedA},
                    "Connecting to a:1 failed with: refused\n"
                    "Connecting to b:2 failed with: refused\n"
                    "a:1 failed 3 more times with: refused\n"
                    "b:2 failed 2 more times with: refused\n"},
        RepeatsCase{"OneRepeatIsOneTime", {kRefusedA, kRefusedA},
                    "Connecting to a:1 failed with: refused\n"
                    "a:1 failed 1 more time with: refused\n"},
        RepeatsCase{"AChangeTellsTheCountBeforeTheNewFailure",
                    {kRefusedA, kRefusedA, kRefusedA, kTimedOutA, kTimedOutA, kRefusedA},
                    "Connecting to a:1 failed with: refused\n"
                    "a:1 failed 2 more times with: refused\n"
                    "Connecting to a:1 failed with: timed out\n"
                    "a:1 failed 1 more time with: timed out\n"
                    "Connecting to a:1 failed with: refused\n"},
        RepeatsCase{"AnotherServersFailureIsNoChange",
                    {kRefusedA, kRefusedA, kRefusedB, kRefusedA},
                    "Connecting to a:1 failed with: refused\n"
                    "Connecting to b:2 failed with: refused\n"
                    "a:1 failed 2 more times with: refused\n"},
        // The line that ends the run stays the last, and repeats after it are counted anew.
        RepeatsCase{"APlainMessageComesAfterTheCounts",
                    {kRefusedA, kRefusedA, kRefusedB, kGivingUp, kRefusedA, kGivingUp},
                    "Connecting to a:1 failed with: refused\n"
                    "Connecting to b:2 failed with: refused\n"
                    "a:1 failed 1 more time with: refused\n"
                    "Giving up\n"
                    "a:1 failed 1 more time with: refused\n"
                    "Giving up\n"}),
    [](const testing::TestParamInfo<RepeatsCase>& info) { return std::string(info.param.name); });

TEST(Logger, WritesEveryRepeatedFailureUntilRepeatsAreCollapsed) {
  RedirectedConsole console;
  Logger logger;
  logger.Init();
  logger.LogFailure(LogLevel::Error, L"a:1", L"a:1 refused", L"refused");
  logger.LogFailure(LogLevel::Error, L"a:1", L"a:1 refused", L"refused");
  logger.CollapseRepeats();
  logger.LogFailure(LogLevel::Error, L"a:1", L"a:1 refused", L"refused");
  logger.LogFailure(LogLevel::Warn, L"a:1", L"a:1 refused", L"refused");
  logger.LogFailure(LogLevel::Info, L"a:1", L"below the level", L"refused");
  logger.SetMinLevel(LogLevel::Error);
  logger.LogFailure(LogLevel::Warn, L"a:1", L"dropped, not counted", L"refused");
  logger.Shutdown();
  console.Stop();
  EXPECT_EQ(console.Error(), "a:1 refused\na:1 refused\na:1 refused\n"
                             "a:1 failed 1 more time with: refused\n");
  EXPECT_EQ(console.Output(), "below the level\n");
}

// Without a writer thread, the counts are written by the callers too, and by Shutdown.
TEST(Logger, CollapsesRepeatsWithoutAWriterThreadToo) {
  RedirectedConsole console;
  Logger logger(LoggerLimits{}, Platform::WriteConsoleLine, RefuseThread);
  logger.Init();
  logger.CollapseRepeats();
  for (int i = 0; i < 3; ++i) logger.LogFailure(LogLevel::Error, L"a:1", L"a:1 refused", L"refused");
  logger.Shutdown();
  console.Stop();
  EXPECT_EQ(console.Error(), "a:1 refused\na:1 failed 2 more times with: refused\n");
}


// Without a writer thread each line is written by the caller, at once and in the order of the
// calls, so that every message of the run (the one with its exit code above all) is shown.
TEST(Logger, WritesEachLineItselfWhereTheSystemRefusesTheWriterThread) {
  RedirectedConsole console(RedirectedConsole::Streams::Together);
  Logger logger(LoggerLimits{}, Platform::WriteConsoleLine, RefuseThread);
  logger.Log(LogLevel::Error, L"before Init: dropped as ever");
  logger.Init();
  logger.Log(LogLevel::Error, L"an error");
  logger.Log(LogLevel::Debug, L"below the level");
  logger.Log(LogLevel::Info, L"an info");
  logger.Log(LogLevel::Warn, L"a warning");
  console.Stop();  // before Shutdown: the lines are out already
  logger.Shutdown();
  logger.Log(LogLevel::Error, L"after Shutdown");
  EXPECT_EQ(console.Output(), "an error\nan info\na warning\n");
}

TEST(Logger, WithoutAWriterThreadEachStreamGetsItsOwnLines) {
  RedirectedConsole console;
  Logger logger(LoggerLimits{}, Platform::WriteConsoleLine, RefuseThread);
  logger.Init();
  logger.Log(LogLevel::Error, L"to standard error");
  logger.Log(LogLevel::Info, L"to standard output");
  logger.Shutdown();
  console.Stop();
  EXPECT_EQ(console.Output(), "to standard output\n");
  EXPECT_EQ(console.Error(), "to standard error\n");
}

// While the console takes nothing, the queue holds no more than its bound; what comes beyond is
// counted, and once the writer has caught up one line says how many were dropped. After that
// lines are queued again.
TEST(Logger, CountsTheLinesBeyondItsBoundAndSaysHowManyOnceItCatchesUp) {
  ResetHeldConsole();
  const std::wstring line(8, L'x');  // with a digit and its line end, 10 characters of the bound
  const std::size_t lineBytes = 10 * sizeof(wchar_t);
  Logger logger(LoggerLimits{15000, 3 * lineBytes}, WriteToHeldConsole);
  logger.Init();
  logger.Log(LogLevel::Info, L"first");
  ASSERT_TRUE(HeldConsoleReaches([](HeldConsole& held) { return held.writing; }));
  for (int i = 0; i < 10; ++i) logger.Log(LogLevel::Warn, line + std::to_wstring(i));
  OpenHeldConsole();
  ASSERT_TRUE(HeldConsoleReaches([](HeldConsole& held) { return held.lines.size() == 5; }));
  logger.Log(LogLevel::Info, L"queued again");
  logger.Shutdown();
  std::lock_guard<std::mutex> guard(Held().lock);
  EXPECT_EQ(Held().lines,
            (std::vector<std::string>{"O:first", "E:xxxxxxxx0", "E:xxxxxxxx1",
                                      "E:xxxxxxxx2",
                                      "E:7 messages were dropped while the console took no text",
                                      "O:queued again"}));
}

// The count comes also when the run ends while the writer catches up: the stop marker is never
// dropped, and one dropped line is named as one.
TEST(Logger, SaysHowManyLinesWereDroppedAlsoAtTheEnd) {
  ResetHeldConsole();
  Logger logger(LoggerLimits{15000, 8 * sizeof(wchar_t)}, WriteToHeldConsole);
  logger.Init();
  logger.Log(LogLevel::Info, L"first");
  ASSERT_TRUE(HeldConsoleReaches([](HeldConsole& held) { return held.writing; }));
  logger.Log(LogLevel::Error, L"kept");
  logger.Log(LogLevel::Error, L"dropped");
  OpenHeldConsole();
  logger.Shutdown();
  std::lock_guard<std::mutex> guard(Held().lock);
  EXPECT_EQ(Held().lines,
            (std::vector<std::string>{"O:first", "E:kept",
                                      "E:1 message was dropped while the console took no text"}));
}

unsigned ShutDown(void* logger) {
  static_cast<Logger*>(logger)->Shutdown();
  return 0;
}

// Shutdown waits for a writer that cannot write no longer than its bound (15 s in the program,
// some milliseconds here): a console that never takes the text does not hold up the end of the
// run for ever.
TEST(Logger, ShutdownGivesUpOnAWriterThatCannotWriteAfterItsBound) {
  ResetHeldConsole();
  // Never destroyed: its writer stays in its write after the test has ended.
  static NoDestructor<Logger> logger(LoggerLimits{50, 1024}, WriteToHeldConsole);
  logger->Init();
  logger->Log(LogLevel::Error, L"never taken");
  ASSERT_TRUE(HeldConsoleReaches([](HeldConsole& held) { return held.writing; }));
  int errorNumber = 0;
  const std::unique_ptr<Platform::ThreadHandle> shutdown =
      Platform::ThreadHandle::Start(ShutDown, &*logger, errorNumber);
  ASSERT_NE(shutdown, nullptr);
  EXPECT_TRUE(shutdown->WaitForEnd(10000));  // fails on a shutdown without a bound
  {
    std::lock_guard<std::mutex> guard(Held().lock);
    EXPECT_TRUE(Held().writing);  // the writer is still in its write
  }
  OpenHeldConsole();  // lets the writer end, after this one line, before the next test starts
  EXPECT_TRUE(HeldConsoleReaches([](HeldConsole& held) { return held.lines.size() == 1; }));
}

// A shutdown whose writer takes a while but less than the bound waits for every line.
TEST(Logger, ShutdownWaitsForAWriterThatCatchesUpWithinItsBound) {
  ResetHeldConsole();
  Logger logger(LoggerLimits{10000, 1024}, WriteToHeldConsole);
  logger.Init();
  logger.Log(LogLevel::Info, L"one");
  logger.Log(LogLevel::Info, L"two");
  ASSERT_TRUE(HeldConsoleReaches([](HeldConsole& held) { return held.writing; }));
  int errorNumber = 0;
  const std::unique_ptr<Platform::ThreadHandle> shutdown =
      Platform::ThreadHandle::Start(ShutDown, &logger, errorNumber);
  ASSERT_NE(shutdown, nullptr);
  EXPECT_FALSE(shutdown->WaitForEnd(100));  // still waiting for the writer
  OpenHeldConsole();
  ASSERT_TRUE(shutdown->WaitForEnd(10000));
  std::lock_guard<std::mutex> guard(Held().lock);
  EXPECT_EQ(Held().lines, (std::vector<std::string>{"O:one", "O:two"}));
}

// The queue's own bound: records past it are counted, the stop marker always goes in.
TEST(LogQueue, DropsRecordsPastItsBoundAndCountsThemOnceTheOthersAreTaken) {
  LogQueue queue(2 * LogQueue::SizeOf(LogRecord{L"abc", LogLevel::Info}));
  queue.Enqueue(Record(L"abc"));
  queue.Enqueue(Record(L"def"));
  queue.Enqueue(Record(L"g"));
  queue.Enqueue(Record(L"hij"));
  queue.Enqueue(nullptr);
  EXPECT_EQ(queue.TakeDroppedCount(), 0u);  // two records are still ahead of the dropped ones
  unsigned long code = LogQueue::kWaitFailed;
  EXPECT_EQ(queue.Dequeue(code)->message, L"abc");
  EXPECT_EQ(queue.TakeDroppedCount(), 0u);
  EXPECT_EQ(queue.Dequeue(code)->message, L"def");
  EXPECT_EQ(queue.TakeDroppedCount(), 2u);
  EXPECT_EQ(queue.TakeDroppedCount(), 0u);
  EXPECT_EQ(queue.Dequeue(code), nullptr);
  EXPECT_EQ(code, LogQueue::kEntry);
  queue.Enqueue(Record(L"abc"));  // room again
  EXPECT_EQ(queue.Dequeue(code)->message, L"abc");
}

}  // namespace
}  // namespace Tamsel
