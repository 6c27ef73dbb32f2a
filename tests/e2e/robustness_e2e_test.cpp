// The real program under load and faults: many runs one after another and side by side, servers
// that come up late or refuse, and command lines made at random. Every run must end by itself
// with one of its exit codes, and every event that a run hands over must arrive exactly once,
// byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "loopback_receiver.h"
#include "program_runner.h"

namespace Tamsel::Testing {
namespace {

using Receiver::Connection;
using Receiver::ConnectionMode;
using Receiver::LoopbackReceiver;

std::string Server(unsigned short port) { return Receiver::LoopbackAddress(port); }

// Waits until the receivers together hold count closed connections.
bool AllClosed(const std::vector<const LoopbackReceiver*>& receivers, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::size_t closed = 0;
    for (const LoopbackReceiver* receiver : receivers) {
      for (const Connection& connection : receiver->Connections()) closed += connection.closed;
    }
    if (closed >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// How often each received connection's bytes occur, over all receivers.
std::map<std::string, int> Received(const std::vector<const LoopbackReceiver*>& receivers) {
  std::map<std::string, int> seen;
  for (const LoopbackReceiver* receiver : receivers) {
    for (const Connection& connection : receiver->Connections()) ++seen[connection.bytes];
  }
  return seen;
}

class Robustness : public testing::Test {
 protected:
  ProgramUnderTest program = ProgramUnderTest::FromEnvironment();
  // Wine starts a process in a second or two rather than milliseconds, so its runs are fewer.
  int Runs(int native, int windows) const { return program.windows ? windows : native; }
};

TEST_F(Robustness, SequentialRunsEachDeliverExactlyOnce) {
  LoopbackReceiver first, second, third;
  const std::vector<const LoopbackReceiver*> receivers = {&first, &second, &third};
  const int runs = Runs(1000, 100);
  for (int run = 0; run < runs; ++run) {
    const ProgramResult result =
        RunProgram(program, {"-server", Server(first.Port()), "-server", Server(second.Port()),
                             "-server", Server(third.Port()), "-event",
                             "run " + std::to_string(run)});
    ASSERT_EQ(result.exitCode, 0) << "run " << run << ": " << result.err;
  }
  ASSERT_TRUE(AllClosed(receivers, runs));
  const std::map<std::string, int> seen = Received(receivers);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(runs));
  for (int run = 0; run < runs; ++run) {
    const auto found = seen.find(Framed("run " + std::to_string(run)));
    ASSERT_NE(found, seen.end()) << "run " << run << " never arrived";
    EXPECT_EQ(found->second, 1) << "run " << run;
  }
}

TEST_F(Robustness, ConcurrentRunsEachDeliverExactlyOnce) {
  LoopbackReceiver first, second, third;
  const std::vector<const LoopbackReceiver*> receivers = {&first, &second, &third};
  const int workers = Runs(50, 10);
  const int perWorker = Runs(20, 5);
  std::vector<std::future<int>> failures;
  for (int worker = 0; worker < workers; ++worker) {
    failures.push_back(std::async(std::launch::async, [&, worker] {
      int failed = 0;
      for (int event = 0; event < perWorker; ++event) {
        const std::string text = "worker " + std::to_string(worker) + " event " +
                                 std::to_string(event);
        const ProgramResult result = RunProgram(
            program, {"-server", Server(first.Port()), "-server", Server(second.Port()),
                      "-server", Server(third.Port()), "-event", text});
        failed += result.exitCode != 0;
      }
      return failed;
    }));
  }
  for (auto& failed : failures) EXPECT_EQ(failed.get(), 0);
  const std::size_t total = static_cast<std::size_t>(workers * perWorker);
  ASSERT_TRUE(AllClosed(receivers, total));
  const std::map<std::string, int> seen = Received(receivers);
  EXPECT_EQ(seen.size(), total);  // one connection per event, no event twice or merged
  for (const auto& [bytes, count] : seen) EXPECT_EQ(count, 1) << bytes;
}

TEST_F(Robustness, FailsOverWhenTheClocksChoiceRefuses) {
  LoopbackReceiver first, second;
  std::vector<std::string> servers = {Server(first.Port()), Server(second.Port())};
  const std::size_t choice = ClocksChoiceNow(3);
  const Receiver::ReservedLoopbackPort refusingPort;
  const std::string refusing = Server(refusingPort.Port());
  servers.insert(servers.begin() + static_cast<std::ptrdiff_t>(choice), refusing);
  std::vector<std::string> arguments;
  for (const std::string& server : servers) arguments.insert(arguments.end(), {"-server", server});
  arguments.insert(arguments.end(), {"-event", "fail over"});

  const ProgramResult result = RunProgram(program, arguments);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err.rfind("Connecting to " + refusing + " failed with: ", 0), 0u) << result.err;
  // The server after the refusing one in the list, wrapping around, takes the event.
  const std::string taker = servers[(choice + 1) % servers.size()];
  EXPECT_NE(result.out.find("Successfully sent 24 bytes to " + taker), std::string::npos)
      << result.out;
  ASSERT_TRUE(AllClosed({&first, &second}, 1));
  EXPECT_EQ(Received({&first, &second}), (std::map<std::string, int>{{Framed("fail over"), 1}}));
}

// A server that starts three seconds after the run: nobody listens until then, the run keeps
// trying, and exactly one copy arrives.
TEST_F(Robustness, DeliversToAServerThatStartsLate) {
  // A free port could be taken meanwhile by a receiver of a test running alongside.
  const Receiver::ReservedLoopbackPort reserved;
  const unsigned short port = reserved.Port();
  const std::string server = std::string(Receiver::kLateServerAddress) + ":" + std::to_string(port);
  std::future<ProgramResult> run = std::async(std::launch::async, [&] {
    return RunProgram(program, {"-server", server, "-event", "late"});
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  LoopbackReceiver late(ConnectionMode::Read, port, Receiver::kLateServerAddress);
  const ProgramResult result = run.get();
  EXPECT_EQ(result.exitCode, 0);
  ASSERT_TRUE(AllClosed({&late}, 1));
  EXPECT_EQ(Received({&late}), (std::map<std::string, int>{{Framed("late"), 1}}));
}

// Random command lines from option words, values, empty and huge arguments and, on POSIX, bytes
// that are no text: never a crash, only the exit codes 0, 1 and 3, and exactly one delivery
// for each run that ended with 0. Every server value is either the receiver or not of the form
// host:port, so that no run can wait for a server that never comes.
TEST_F(Robustness, RandomCommandLinesEndWithTheirExitCodeAndDeliverOnlyWhenComplete) {
  LoopbackReceiver receiver;
  std::mt19937 random(20261222);
  const std::vector<std::string> words = {"-server", "-server", "-event", "-Event", "-host",
                                          "-index", "-source", "-sourcetype", "-SERVER", "-help",
                                          "/?", "-port", "", "-", "x"};
  std::vector<std::string> values = {Server(receiver.Port()), "no-port", "a:b:c", "",
                                     "hello world", "line\nbreak", "***SPLUNK*** host=x",
                                     "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80",
                                     std::string(60000, 'y')};
  if (!program.windows) values.push_back("bad \xff\xfe bytes");
  const int runs = Runs(2000, 200);
  int completed = 0;
  for (int run = 0; run < runs; ++run) {
    // Mostly option and value pairs, so that complete lines come up too, with now and then an
    // argument left out or one too many.
    std::vector<std::string> arguments;
    const int pairs = static_cast<int>(random() % 5);
    for (int i = 0; i < pairs; ++i) {
      const std::string& word = words[random() % words.size()];
      const bool server = word == "-server" || word == "-SERVER";
      arguments.push_back(word);
      arguments.push_back(server && random() % 2 ? values[0] : values[random() % values.size()]);
    }
    if (random() % 6 == 0 && !arguments.empty()) arguments.pop_back();
    if (random() % 6 == 0) arguments.push_back(values[random() % values.size()]);
    const ProgramResult result = RunProgram(program, arguments, {"LC_ALL=C.UTF-8"});
    ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 1 || result.exitCode == 3)
        << "exit code " << result.exitCode << " for run " << run << ": " << result.err;
    completed += result.exitCode == 0;
  }
  ASSERT_TRUE(AllClosed({&receiver}, static_cast<std::size_t>(completed)));
  EXPECT_EQ(receiver.Connections().size(), static_cast<std::size_t>(completed));
  EXPECT_GT(completed, 0);  // the generator must reach complete lines too
}

}  // namespace
}  // namespace Tamsel::Testing
