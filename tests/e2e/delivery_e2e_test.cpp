// What the real program reports must be what the server got: a run ends in success only once
// the server has read the whole event, and a server that stalls or drops the event gets no
// more than 10 seconds before the event goes to the next try.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "support/slow_network.h"
#include "support/temporary_file.h"

namespace Tamsel::Testing {
namespace {

using Receiver::ConnectionMode;
using Receiver::LoopbackReceiver;

// The largest event a command line carries on each platform, with room for the rest of it:
// Windows caps a whole command line at 32767 characters.
std::string LargeEvent(bool windows) { return std::string(windows ? 30000 : 120 * 1024, 'e'); }

// An event that no send buffers hold, from standard input.
const std::string& HugeEvent() {
  static const std::string event(8 * 1024 * 1024, 'h');
  return event;
}

struct StallCase {
  const char* name;
  ConnectionMode firstConnection;
  bool large;
};

class DroppedOrStalled : public Quennick, public testing::WithParamInterface<StallCase> {};

// The first connection loses the event (dropped unread, or stalled for 10 seconds); the run
// reports the failed write, pauses, and delivers the whole event over a second connection.
TEST_P(DroppedOrStalled, ReportsTheFailedWriteAndDeliversOverANewConnection) {
  const StallCase& c = GetParam();
  // Made with the first connection's mode, the receiver offers the small receive buffer of a
  // stalling server from the handshake on.
  LoopbackReceiver receiver(c.firstConnection);
  receiver.ScriptModes({c.firstConnection, ConnectionMode::Read});
  // Windows cannot tell bytes that wait in its send buffers from bytes that the server's system
  // has taken, so there the stalled event must be larger than those buffers, and so must come
  // from standard input.
  const bool huge = c.large && program.windows;
  const std::string event = huge ? HugeEvent() : c.large ? LargeEvent(false) : "dropped once";
  const ProgramResult result =
      huge ? Run({"-server", Server(receiver.Port()), "-eventfile", "-"}, {}, event)
           : Run({"-server", Server(receiver.Port()), "-event", event});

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
    testing::Values(
        StallCase{"DroppedUnread", ConnectionMode::CloseUnread, false},
        StallCase{"NeverRead", ConnectionMode::NeverRead, true},
        StallCase{"StopsReading", ConnectionMode::ReadThenStop, true},
        StallCase{"ReadsATrickle", ConnectionMode::Trickle, true}),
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

class NeverCloses : public Quennick, public testing::WithParamInterface<ConnectionMode> {};

// A server that takes the event (or whose system does, for a program that never reads) and never
// closes has not confirmed it: after 10 seconds the other server gets the event.
TEST_P(NeverCloses, IsNoConfirmationAndTheNextServerGetsTheEvent) {
  LoopbackReceiver quiet(GetParam());
  LoopbackReceiver good;
  std::vector<std::string> servers{Server(good.Port()), Server(good.Port())};
  servers[ClocksChoiceNow(2)] = Server(quiet.Port());
  const ProgramResult result =
      Run({"-server", servers[0], "-server", servers[1], "-event", "kept"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Successfully sent " + std::to_string(Framed("kept").size()) +
                            " bytes to " + Server(good.Port()) + "\n");
  EXPECT_EQ(result.err, "No confirmation from " + Server(quiet.Port()) +
                            " within 10 seconds: the server did not close the connection\n");
  EXPECT_EQ(quiet.Connections().size(), 1u);
  ASSERT_TRUE(Received(good, 1));
  EXPECT_EQ(good.Connections()[0].bytes, Framed("kept"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NeverCloses,
                         testing::Values(ConnectionMode::ReadNeverClose, ConnectionMode::NeverRead),
                         [](const testing::TestParamInfo<ConnectionMode>& info) {
                           return std::string(info.param == ConnectionMode::NeverRead
                                                  ? "ProgramNeverReads"
                                                  : "ReadsAndNeverCloses");
                         });

// The server's system completed the handshake, but its program never took the connection and
// went away: the reset is a failed delivery, and the server that took the port's place gets it.
TEST_F(Quennick, RetriesWhenAQueuedConnectionIsResetUnread) {
  auto gone = std::make_unique<Receiver::UnacceptedListener>();
  const unsigned short port = gone->Port();
  std::future<ProgramResult> run =
      std::async(std::launch::async, [&] { return Run({"-server", Server(port), "-event", "x"}); });
  ASSERT_TRUE(gone->WaitForQueued(std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the event is written by then
  gone.reset();
  LoopbackReceiver replacement(ConnectionMode::Read, port);
  const ProgramResult result = run.get();

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(CountOf(result.err, "Sending to " + Server(port) + " failed with: "), 1u)
      << result.err;
  ASSERT_TRUE(Received(replacement, 1));
  EXPECT_EQ(replacement.Connections()[0].bytes, Framed("x"));
}

struct UnansweredCase {
  const char* name;
  std::vector<std::string> options;
};

class UnansweredFirst : public Quennick, public testing::WithParamInterface<UnansweredCase> {};

// The clock's choice is a server whose host never answers the connect (a full accept queue);
// the other is good. The attempt ends at the 10-second step limit, or at half of -timeout, and
// the good server gets the event within the pass.
TEST_P(UnansweredFirst, TheConnectEndsInTimeAndTheOtherServerGetsTheEvent) {
  Receiver::UnacceptedListener dead;
  dead.FillQueue();
  LoopbackReceiver good;
  std::vector<std::string> arguments = GetParam().options;
  std::vector<std::string> servers{Server(good.Port()), Server(good.Port())};
  servers[ClocksChoiceNow(2)] = Server(dead.Port());
  for (const std::string& server : servers) arguments.insert(arguments.end(), {"-server", server});
  arguments.insert(arguments.end(), {"-event", "past the silent one"});
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = Run(arguments);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Successfully sent " + std::to_string(Framed("past the silent one").size()) +
                            " bytes to " + Server(good.Port()) + "\n");
  EXPECT_EQ(CountOf(result.err, "Connecting to " + Server(dead.Port()) + " failed with: "), 1u)
      << result.err;
  ASSERT_TRUE(Received(good, 1));
  EXPECT_EQ(good.Connections()[0].bytes, Framed("past the silent one"));
  EXPECT_LT(elapsed, std::chrono::seconds(25));  // the system alone would wait minutes
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnansweredFirst,
    testing::Values(UnansweredCase{"StepLimit", {}},
                    UnansweredCase{"ShareOfTheTimeout", {"-timeout", "4"}}),
    [](const testing::TestParamInfo<UnansweredCase>& info) { return std::string(info.param.name); });

// Only the acknowledgement of every byte tells a server that has the event from one that
// closed in order before the rest of it arrived. Windows tells it from 10 1703 on; Wine, as
// Windows before, refuses to (SIO_TCP_INFO).
constexpr const char* kWineCannotTellAcknowledged =
    "Wine does not count the bytes that the peer has not acknowledged";

class ClosesOnItsOwn : public Quennick, public testing::WithParamInterface<ConnectionMode> {};

// The server reads part of the event and closes in order, before the rest has reached it, or ends
// its side first and closes later, while its system still acknowledges what arrives: that is a
// failed delivery, and the next pass delivers the whole event.
TEST_P(ClosesOnItsOwn, APartlyReadEventIsNotDelivered) {
  if (program.windows) GTEST_SKIP() << kWineCannotTellAcknowledged;
  const std::string event = LargeEvent(false);
  ProgramResult result;
  std::vector<Receiver::Connection> connections;
  unsigned short port = 0;
  const std::string whyNot = InSlowNetwork("1mbit", [&] {
    LoopbackReceiver receiver;
    receiver.ScriptModes({GetParam(), ConnectionMode::Read});
    port = receiver.Port();
    result = Run({"-server", Server(port), "-event", event});
    Received(receiver, 2);
    connections = receiver.Connections();
  });
  if (!whyNot.empty()) SKIP_OR_FAIL_WITHOUT_PRIVILEGE(whyNot);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(CountOf(result.err, "Sending to " + Server(port) + " failed with: "), 1u) << result.err;
  EXPECT_EQ(result.out, "Successfully sent " + std::to_string(Framed(event).size()) +
                            " bytes to " + Server(port) + "\n");
  ASSERT_EQ(connections.size(), 2u) << result.out << result.err;
  EXPECT_GE(connections[0].bytes.size(), Receiver::kStallAfterBytes);
  EXPECT_LT(connections[0].bytes.size(), Framed(event).size());
  EXPECT_TRUE(connections[1].bytes == Framed(event));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosesOnItsOwn,
                         testing::Values(ConnectionMode::ReadPartThenClose,
                                         ConnectionMode::ReadPartThenHalfClose),
                         [](const testing::TestParamInfo<ConnectionMode>& info) {
                           return std::string(info.param == ConnectionMode::ReadPartThenClose
                                                  ? "Closes"
                                                  : "HalfClosesThenCloses");
                         });

// Wine's sockets are made by its wineserver, which runs outside the test's network namespace.
constexpr const char* kWineSocketsOutsideTheNamespace =
    "Wine makes its sockets in the wineserver, outside the test's network namespace";

// 15 MiB over 10 Mbit/s take about 13 s, longer than the step limit: the write goes on for as
// long as its bytes move, and the event arrives whole at the first try.
TEST_F(Quennick, DeliversALargeEventOverASlowLink) {
  if (program.windows) GTEST_SKIP() << kWineSocketsOutsideTheNamespace;
  const std::string event(15 * 1024 * 1024, 'l');
  ProgramResult result;
  std::vector<Receiver::Connection> connections;
  unsigned short port = 0;
  const std::string whyNot = InSlowNetwork("10mbit", [&] {
    LoopbackReceiver receiver;
    port = receiver.Port();
    result = Run({"-server", Server(port), "-timeout", "50", "-eventfile", "-"}, {}, event);
    Received(receiver, 1);
    connections = receiver.Connections();
  });
  if (!whyNot.empty()) SKIP_OR_FAIL_WITHOUT_PRIVILEGE(whyNot);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "Successfully sent " + std::to_string(Framed(event).size()) +
                            " bytes to " + Server(port) + "\n");
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_TRUE(connections[0].bytes == Framed(event));
}

// The receiver's process goes away in the middle of a delivery and another takes its port: the
// delivery that was cut is a failed write, and the new receiver gets the whole event.
TEST_F(Quennick, AReceiverThatVanishesMidDeliveryDoesNotCountAsDelivered) {
  if (program.windows) GTEST_SKIP() << kWineCannotTellAcknowledged;
  const std::string event = LargeEvent(false);
  ProgramResult result;
  std::size_t readBeforeVanishing = 0;
  std::vector<Receiver::Connection> replacementConnections;
  unsigned short port = 0;
  const std::string whyNot = InSlowNetwork("1mbit", [&] {
    auto receiver = std::make_unique<LoopbackReceiver>();
    port = receiver->Port();
    std::future<ProgramResult> run = std::async(std::launch::async, [&] {
      return Run({"-server", Server(port), "-event", event});
    });
    receiver->WaitUntil(
        [](const std::vector<Receiver::Connection>& all) {
          return !all.empty() && all[0].bytes.size() >= 16 * 1024;
        },
        std::chrono::seconds(20));
    receiver->Vanish();
    readBeforeVanishing = receiver->Connections().at(0).bytes.size();
    LoopbackReceiver replacement(ConnectionMode::Read, port);
    result = run.get();
    Received(replacement, 1);
    replacementConnections = replacement.Connections();
  });
  if (!whyNot.empty()) SKIP_OR_FAIL_WITHOUT_PRIVILEGE(whyNot);

  ASSERT_LT(readBeforeVanishing, Framed(event).size()) << "the receiver vanished too late";
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(CountOf(result.err, "Sending to " + Server(port) + " failed with: "), 1u) << result.err;
  ASSERT_EQ(replacementConnections.size(), 1u) << result.out << result.err;
  EXPECT_TRUE(replacementConnections[0].bytes == Framed(event));
}

struct TimeoutCase {
  const char* name;
  Receiver::ServerMaker server;  // the one server of the run
  bool written;                  // the event went out whole, and the server may hold it
};

class GivesUp : public Quennick, public testing::WithParamInterface<TimeoutCase> {};

// -timeout bounds the run whatever the server does, in whichever step the time runs out. The
// last line tells an event that went nowhere from one that a server may hold unconfirmed, and
// when that server took it.
TEST_P(GivesUp, EndsWithFiveOnceTheTimeoutHasPassed) {
  Receiver::HeldServer holder;
  const unsigned short port = GetParam().server(holder);
  const std::time_t startTime = std::time(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = Run({"-server", Server(port), "-timeout", "2", "-event",
                                    LargeEvent(program.windows)});
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.out, "");
  EXPECT_LT(elapsed, std::chrono::seconds(9));
  const std::string lastLine = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
  if (!GetParam().written) {
    EXPECT_EQ(lastLine, "Giving up after 2 seconds: the event was not delivered\n") << result.err;
    return;
  }
  const std::optional<std::time_t> takenAt =
      UnconfirmedTakingTime(lastLine, "2 seconds", Server(port));
  ASSERT_TRUE(takenAt.has_value()) << result.err;
  EXPECT_GE(*takenAt, startTime);
  EXPECT_LE(*takenAt, std::time(nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GivesUp,
    testing::Values(
        TimeoutCase{"EveryPassRefused", Receiver::MakeRefusingServer, false},
        TimeoutCase{"ConnectWithoutAnswer", Receiver::MakeUnansweringServer, false},
        TimeoutCase{"ServerNeverCloses", Receiver::ReceiverIn(ConnectionMode::ReadNeverClose),
                    true},
        TimeoutCase{"ServerSendsWithoutPause", Receiver::ReceiverIn(ConnectionMode::Flood),
                    true}),
    [](const testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

// A name server that takes every query and answers none, on a loopback address of its own: one
// per test process, since the suites for both programs run at the same time.
class SilentNameServer {
 public:
  SilentNameServer() : address(OwnAddress()), socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(53);
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    // Port 53 is for privileged processes only; without the privilege there is no server.
    if (bind(socket_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
      close(socket_);
      socket_ = -1;
    }
  }
  ~SilentNameServer() {
    if (socket_ >= 0) close(socket_);
  }
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  bool Listening() const { return socket_ >= 0; }
  const std::string& Address() const { return address; }
  // How many queries have come since the last call.
  std::size_t TakeQueryCount() {
    std::size_t count = 0;
    char datagram[512];
    while (socket_ >= 0 && recv(socket_, datagram, sizeof datagram, MSG_DONTWAIT) >= 0) ++count;
    return count;
  }

 private:
  static std::string OwnAddress() {
    const unsigned id = static_cast<unsigned>(getpid());
    return "127.83." + std::to_string(id / 254 % 254 + 1) + "." + std::to_string(id % 254 + 1);
  }

  std::string address;
  int socket_;
};

// The resolver's settings of a run that asks only nameServer, which answers nothing, with two
// tries of 10 seconds.
std::string SilentResolverSettings(const SilentNameServer& nameServer) {
  return "nameserver " + nameServer.Address() + "\noptions timeout:10 attempts:2\n";
}

// The program with a private view of /etc/resolv.conf (a mount namespace of the run's own), which
// leaves the machine's alone: settings in its place. Whether the system lets one be made, in
// whyNot otherwise.
std::optional<ProgramUnderTest> WithResolverSettings(const ProgramUnderTest& program,
                                                     const TemporaryFile& settings,
                                                     std::string& whyNot) {
  ProgramUnderTest unshare;
  unshare.program = "/usr/bin/unshare";
  if (RunProgram(unshare, {"-m", "true"}).exitCode != 0) {
    whyNot = "needs the privilege to make a mount namespace";
    return std::nullopt;
  }
  const std::string replaceTheSettings = "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"";
  return program.Within(
      {"/usr/bin/unshare", "-m", "/bin/sh", "-c", replaceTheSettings, settings.Path()});
}

// A name server that answers nothing, and the program with resolver settings that ask it alone;
// no program where the system does not let them be set up, and the reason in whyNot.
struct SilentResolution {
  explicit SilentResolution(const ProgramUnderTest& original)
      : settings(SilentResolverSettings(nameServer), ".conf") {
    if (nameServer.Listening()) {
      program = WithResolverSettings(original, settings, whyNot);
    } else {
      whyNot = "needs the privilege to bind port 53";
    }
  }

  SilentNameServer nameServer;
  const TemporaryFile settings;
  std::string whyNot;
  std::optional<ProgramUnderTest> program;
};

// The resolution of a name happens in the system's resolver, which has no deadline of its own:
// with a name server that never answers it waits out its own time-outs (here two tries of 10
// seconds).
TEST_F(Quennick, TheTimeoutCutsAResolutionThatGetsNoAnswer) {
  SilentResolution silent(program);
  if (!silent.program) SKIP_OR_FAIL_WITHOUT_PRIVILEGE(silent.whyNot);

  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = RunProgram(
      *silent.program, {"-server", "unanswered.invalid:9997", "-timeout", "2", "-event", "x"});
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(result.exitCode, 5) << result.err;
  EXPECT_EQ(result.out, "");
  // One attempt, cut by the deadline: a resolver that failed at once instead (no server, or no
  // name server asked at all) would say "not found" and try again until the time had passed.
  // Wine has no text of its own for the time-out's error number.
  const std::string timedOut =
      program.windows ? "asio.system error 10060" : "Connection timed out";
  EXPECT_EQ(Lines(result.err), "Connecting to unanswered.invalid:9997 failed with: " + timedOut +
                                   "\nGiving up after 2 seconds: the event was not delivered\n");
  EXPECT_LT(elapsed, std::chrono::seconds(9));
  EXPECT_GE(silent.nameServer.TakeQueryCount(), 1u);
}

// A dry run connects to nothing and resolves no name: the only name server hears no query, and
// the name that nobody could resolve is no obstacle.
TEST_F(Quennick, ADryRunAsksNoNameServer) {
  SilentResolution silent(program);
  if (!silent.program) SKIP_OR_FAIL_WITHOUT_PRIVILEGE(silent.whyNot);

  const ProgramResult result =
      RunProgram(*silent.program,
                 {"-dryrun", "-server", "unanswered.invalid:9997", "-event", "x"}, {},
                 std::nullopt, std::chrono::seconds(25));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, Framed("x"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(silent.nameServer.TakeQueryCount(), 0u);
}

// A host name with two addresses, the first of them black-holed (a full accept queue answers no
// connect), read from a private view of /etc/hosts: with -timeout, the first address gets its
// share of the time and the second is tried in it.
TEST_F(Quennick, TriesTheNextAddressOfAServerWithinTheTimeout) {
  ProgramUnderTest unshare;
  unshare.program = "/usr/bin/unshare";
  if (RunProgram(unshare, {"-m", "true"}).exitCode != 0) {
    SKIP_OR_FAIL_WITHOUT_PRIVILEGE("needs the privilege to make a mount namespace");
  }
  Receiver::UnacceptedListener blackHole("127.0.0.3");
  blackHole.FillQueue();
  LoopbackReceiver good(ConnectionMode::Read, blackHole.Port(), "127.0.0.4");
  const TemporaryFile hosts("127.0.0.1 localhost\n127.0.0.3 quennick-two.test\n"
                            "127.0.0.4 quennick-two.test\n",
                            ".hosts");
  const ProgramUnderTest withTwoAddresses = program.Within(
      {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
       hosts.Path()});
  const std::string server = "quennick-two.test:" + std::to_string(good.Port());

  const ProgramResult result =
      RunProgram(withTwoAddresses, {"-server", server, "-timeout", "5", "-event", "second"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Lines(result.out), "Successfully sent " + std::to_string(Framed("second").size()) +
                                   " bytes to " + server + "\n");
  ASSERT_TRUE(Received(good, 1));
  EXPECT_EQ(good.Connections()[0].bytes, Framed("second"));
}

TEST_F(Quennick, DeliversAsUsualWithinTheTimeout) {
  LoopbackReceiver receiver;
  const ProgramResult result =
      Run({"-timeout", "30", "-server", Server(receiver.Port()), "-event", "in time"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "Successfully sent 22 bytes to " + Server(receiver.Port()) + "\n");
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(receiver.Connections()[0].bytes, Framed("in time"));
}

}  // namespace
}  // namespace Tamsel::Testing
