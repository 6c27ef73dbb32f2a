#include "network/tcp_client_splunk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_receiver.h"
#include "network/event_framing.h"
#include "platform/system_text.h"
#include "support/console_capture.h"
#include "util/text_conversion.h"

namespace Tamsel::Network {
namespace {

using Receiver::ConnectionMode;
using Receiver::LoopbackAddress;
using Receiver::LoopbackReceiver;
using Receiver::kPatience;
using Testing::ConsoleCapture;
using Testing::CountOf;

constexpr std::uint64_t kPeriod = TcpClientSplunk::kServerPeriod;
// 2024-01-01 00:00:00 UTC as a count of 100 ns since 1601; a period begins there.
constexpr std::uint64_t kNewYear2024 = 133485408000000000ull;

ServerEndpoint Loopback(unsigned short port) { return {L"127.0.0.1", std::to_wstring(port)}; }

// A clock that stands still at the given time and counts the pauses instead of sleeping.
struct FakeClock {
  std::uint64_t now;
  std::atomic<int> pauses{0};
  std::function<void(int)> onPause = [](int) {};
  std::chrono::milliseconds stepLimit = kSocketTimeout;

  SenderClock Seam() {
    SenderClock seam;
    seam.systemTime = [this] { return now; };
    seam.stepLimit = stepLimit;
    seam.pause = [this, expected = seam.retryPause](std::chrono::milliseconds length) {
      EXPECT_EQ(length, expected);
      onPause(++pauses);
    };
    return seam;
  }
};

// Runs one delivery as the program does: servers, thread, one event, Stop; then destroys the
// client, which closes its connection, and returns what the logger printed meanwhile.
ConsoleCapture::Output Deliver(const std::vector<ServerEndpoint>& servers, FakeClock& clock,
                               const std::string& event) {
  ConsoleCapture capture;
  {
    TcpClientSplunk client(clock.Seam());
    client.SetServers(servers);
    EXPECT_EQ(client.StartSenderThread(), 0);
    client.Send(event, L"web01", L"main", L"", L"app");
    client.Stop();
  }
  return capture.Finish();
}

std::string Framed(const std::string& event) {
  return FrameEvent(event, L"web01", L"main", L"", L"app");
}

TEST(TcpClientSplunk, DeliversToOneServerOverOneConnection) {
  LoopbackReceiver server;
  FakeClock clock{kNewYear2024};
  const auto output = Deliver({Loopback(server.Port())}, clock, "usercount=4 processcount=35");

  ASSERT_TRUE(server.WaitForClosed(1, kPatience));
  const std::vector<Receiver::Connection> connections = server.Connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].bytes, Framed("usercount=4 processcount=35"));
  EXPECT_EQ(output.out, "Successfully sent 79 bytes to " + LoopbackAddress(server.Port()) + "\n");
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(clock.pauses, 0);
}

struct RotationCase {
  const char* name;
  std::uint64_t time;
  std::vector<bool> refuses;  // per server
  std::size_t deliveredTo;
  std::size_t failedAttempts;
};

class Rotation : public testing::TestWithParam<RotationCase> {};

// Each server either listens or refuses; the clock picks the first one of the pass, and the
// event must land on the first listening server from there, wrapping around the list.
TEST_P(Rotation, StartsAtTheClocksChoiceAndFailsOverInListOrder) {
  const RotationCase& c = GetParam();
  std::vector<std::unique_ptr<LoopbackReceiver>> receivers;
  std::vector<std::unique_ptr<Receiver::ReservedLoopbackPort>> refusing;
  std::vector<unsigned short> ports;
  std::vector<ServerEndpoint> servers;
  for (bool refuses : c.refuses) {
    receivers.push_back(refuses ? nullptr : std::make_unique<LoopbackReceiver>());
    if (refuses) refusing.push_back(std::make_unique<Receiver::ReservedLoopbackPort>());
    ports.push_back(refuses ? refusing.back()->Port() : receivers.back()->Port());
    servers.push_back(Loopback(ports.back()));
  }
  FakeClock clock{c.time};
  const auto output = Deliver(servers, clock, "hello");

  for (std::size_t i = 0; i < receivers.size(); ++i) {
    if (!receivers[i]) continue;
    if (i == c.deliveredTo) {
      ASSERT_TRUE(receivers[i]->WaitForClosed(1, kPatience));
      ASSERT_EQ(receivers[i]->Connections().size(), 1u);
      EXPECT_EQ(receivers[i]->Connections()[0].bytes, Framed("hello"));
    } else {
      EXPECT_TRUE(receivers[i]->Connections().empty()) << "server " << i << " was tried";
    }
  }
  EXPECT_EQ(CountOf(output.err, "Connecting to "), c.failedAttempts);
  EXPECT_EQ(CountOf(output.out, "Successfully sent " + std::to_string(Framed("hello").size()) +
                                    " bytes to " + LoopbackAddress(ports[c.deliveredTo])),
            1u);
  EXPECT_EQ(clock.pauses, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rotation,
    testing::Values(
        // 2024-01-01 00:00:00 begins a period whose count is a multiple of 3.
        RotationCase{"NewYearStartsAtTheFirst", kNewYear2024, {false, false, false}, 0, 0},
        RotationCase{"SamePeriodSameServer", kNewYear2024 + kPeriod - 1, {false, false, false},
                     0, 0},
        RotationCase{"NextPeriodNextServer", kNewYear2024 + kPeriod, {false, false, false}, 1,
                     0},
        RotationCase{"ThirdPeriodThirdServer", kNewYear2024 + 2 * kPeriod, {false, false, false},
                     2, 0},
        RotationCase{"FourthPeriodWrapsToTheFirst", kNewYear2024 + 3 * kPeriod,
                     {false, false, false}, 0, 0},
        RotationCase{"ChoiceRefusesNextTakesIt", kNewYear2024 + kPeriod, {false, true, false},
                     2, 1},
        RotationCase{"LastRefusesWrapsAround", kNewYear2024 + 2 * kPeriod, {false, false, true},
                     0, 1},
        RotationCase{"TwoRefuseThirdTakesIt", kNewYear2024 + 2 * kPeriod, {true, false, true},
                     1, 2}),
    [](const testing::TestParamInfo<RotationCase>& info) { return std::string(info.param.name); });

TEST(TcpClientSplunk, RetriesPassAfterPassUntilAServerComesUp) {
  // The outer two refuse while they are held, and so cannot be handed out again for the middle
  // one: three ports that were merely free could be the same port twice.
  const Receiver::ReservedLoopbackPort first;
  const Receiver::ReservedLoopbackPort last;
  const std::vector<unsigned short> ports = {first.Port(), Receiver::UnusedLoopbackPort(),
                                             last.Port()};
  std::unique_ptr<LoopbackReceiver> lateServer;
  FakeClock clock{kNewYear2024};
  // After the second full pass of refusals the middle server starts listening.
  clock.onPause = [&](int pauses) {
    if (pauses != 2) return;
    lateServer = std::make_unique<LoopbackReceiver>(ConnectionMode::Read, ports[1]);
  };
  const auto output =
      Deliver({Loopback(ports[0]), Loopback(ports[1]), Loopback(ports[2])}, clock, "late");

  ASSERT_TRUE(lateServer);
  ASSERT_TRUE(lateServer->WaitForClosed(1, kPatience));
  ASSERT_EQ(lateServer->Connections().size(), 1u);
  EXPECT_EQ(lateServer->Connections()[0].bytes, Framed("late"));
  EXPECT_EQ(clock.pauses, 2);
  // Two passes over all three, then the first refuses once more before the middle one takes it.
  const auto refusals = [&](std::size_t i) {
    return CountOf(output.err, "Connecting to " + LoopbackAddress(ports[i]) + " failed with: ");
  };
  EXPECT_EQ(refusals(0), 3u);
  EXPECT_EQ(refusals(1), 2u);
  EXPECT_EQ(refusals(2), 2u);
  EXPECT_EQ(CountOf(output.out, "Successfully sent "), 1u);
}

// A payload far larger than the socket buffers on both sides, so that its write is still going
// on when the server does something to the connection.
std::string LargeEvent() { return std::string(32 * 1024 * 1024, 'x'); }

struct WriteFailureCase {
  const char* name;
  ConnectionMode firstConnection;
  long long stepLimitMs = 10000;
  std::size_t leastWriteRate = kLeastWriteRate;
};

class FailedWrite : public testing::TestWithParam<WriteFailureCase> {};

// The write fails (a reset mid-write, when the server drops what it was sent or after it read
// everything; the step limit without a byte moving, when the server stops reading; the step
// limit and the event's size at the least rate, when it reads a trickle): the event goes to the
// next server of the pass, as after a failed connect, with no pause before it, and the server
// that failed gets no second copy. A trickle that moves a byte now and then keeps the write from
// stalling, but not going for ever: the limits are shortened so that its rate bound comes soon.
TEST_P(FailedWrite, HandsTheWholeEventToTheNextServerOfThePass) {
  const WriteFailureCase& c = GetParam();
  LoopbackReceiver first;
  first.ScriptModes({c.firstConnection});
  LoopbackReceiver second;
  FakeClock clock{kNewYear2024};
  const std::string event = LargeEvent();
  const auto start = std::chrono::steady_clock::now();
  ConsoleCapture capture;
  {
    SenderClock seam = clock.Seam();
    seam.stepLimit = std::chrono::milliseconds(c.stepLimitMs);
    seam.leastWriteRate = c.leastWriteRate;
    TcpClientSplunk client(seam);
    client.SetServers({Loopback(first.Port()), Loopback(second.Port())});
    ASSERT_EQ(client.StartSenderThread(), 0);
    client.Send(event, L"web01", L"main", L"", L"app");
    client.Stop();
  }
  const auto output = capture.Finish();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));

  ASSERT_TRUE(second.WaitForClosed(1, kPatience)) << output.out << output.err;
  ASSERT_EQ(second.Connections().size(), 1u);
  EXPECT_TRUE(second.Connections()[0].bytes == Framed(event));
  EXPECT_EQ(first.Connections().size(), 1u);
  EXPECT_EQ(clock.pauses, 0);
  const std::string failedWrite = "Sending to " + LoopbackAddress(first.Port()) + " failed with: ";
  EXPECT_EQ(CountOf(output.err, failedWrite), 1u) << output.err;
  EXPECT_EQ(CountOf(output.err, "Connecting to "), 0u);
  EXPECT_EQ(output.out, "Successfully sent " + std::to_string(Framed(event).size()) +
                            " bytes to " + LoopbackAddress(second.Port()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedWrite,
    testing::Values(WriteFailureCase{"ResetMidWrite", ConnectionMode::Reset},
                    WriteFailureCase{"ServerDropsTheConnectionUnread", ConnectionMode::CloseUnread},
                    WriteFailureCase{"ServerNeverReads", ConnectionMode::NeverRead},
                    WriteFailureCase{"ServerStopsReading", ConnectionMode::ReadThenStop},
                    // 2 s and 32 MiB at 8 MiB a second: 6 s, where the trickle would take hours.
                    WriteFailureCase{"ServerReadsATrickle", ConnectionMode::Trickle, 2000,
                                     8 * 1024 * 1024},
                    WriteFailureCase{"ResetAfterReadingEverything",
                                     ConnectionMode::ReadThenReset}),
    [](const testing::TestParamInfo<WriteFailureCase>& info) {
      return std::string(info.param.name);
    });

// A server that sends something of its own (a banner, an error reply) still gets the whole of
// an event far larger than its receive buffer: the client reads what comes back, so its close
// does not turn into a reset that cuts the event's tail.
TEST(TcpClientSplunk, DeliversTheWholeEventToAServerThatTalksBack) {
  LoopbackReceiver server(ConnectionMode::Banner);
  FakeClock clock{kNewYear2024};
  const std::string event = LargeEvent();
  const auto output = Deliver({Loopback(server.Port())}, clock, event);

  ASSERT_TRUE(server.WaitForClosed(1, kPatience));
  ASSERT_EQ(server.Connections().size(), 1u);
  EXPECT_TRUE(server.Connections()[0].bytes == Framed(event));
  EXPECT_EQ(CountOf(output.out, "Successfully sent "), 1u);
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(clock.pauses, 0);
}

// A server whose system took every byte but that never closes: after the step limit's wait (here
// shortened, and told as it is), the event is not confirmed, and the next server of the pass gets
// it.
TEST(TcpClientSplunk, HandsAnEventThatTheServerNeverConfirmedToTheNextServer) {
  LoopbackReceiver silent(ConnectionMode::ReadNeverClose);
  LoopbackReceiver good;
  FakeClock clock{kNewYear2024};
  clock.stepLimit = std::chrono::milliseconds(1500);
  const auto output = Deliver({Loopback(silent.Port()), Loopback(good.Port())}, clock, "quiet");

  ASSERT_EQ(silent.Connections().size(), 1u);
  EXPECT_EQ(silent.Connections()[0].bytes, Framed("quiet"));
  ASSERT_TRUE(good.WaitForClosed(1, kPatience));
  EXPECT_EQ(good.Connections()[0].bytes, Framed("quiet"));
  EXPECT_EQ(output.out, "Successfully sent " + std::to_string(Framed("quiet").size()) +
                            " bytes to " + LoopbackAddress(good.Port()) + "\n");
  EXPECT_EQ(output.err, "No confirmation from " + LoopbackAddress(silent.Port()) +
                            " within 1.5 seconds: the server did not close the connection\n");
  EXPECT_EQ(clock.pauses, 0);
}

struct TimeLimitCase {
  const char* name;
  Receiver::ServerMaker server;  // the one server of the run
  bool written;                  // the event went out whole, and the server may hold it
};

class TimeLimit : public testing::TestWithParam<TimeLimitCase> {};

// With a time limit, the client gives up once it has passed, whatever step it is in: a connect
// that gets no answer, a write that the server does not read, the wait for a server that never
// closes, or the pauses between passes over servers that refuse. Where the whole event went out,
// the message names the server that may hold it.
TEST_P(TimeLimit, GivesUpOnceTheLimitHasPassedWhateverTheStep) {
  Receiver::HeldServer holder;
  const unsigned short port = GetParam().server(holder);
  SenderClock clock;
  clock.systemTime = [] { return kNewYear2024; };
  ConsoleCapture capture;
  const auto start = std::chrono::steady_clock::now();
  bool gaveUp;
  std::optional<UnconfirmedTaking> taking;
  {
    TcpClientSplunk client(clock);
    client.SetServers({Loopback(port)});
    client.SetTimeLimit(std::chrono::seconds(2));
    ASSERT_EQ(client.StartSenderThread(), 0);
    // A server that reads everything gets an event that goes out at once, so that a busy
    // machine cannot leave the write unfinished when the limit comes; the others get one
    // that no buffer holds whole.
    client.Send(GetParam().written ? std::string(64 * 1024, 'x') : LargeEvent(), L"", L"", L"",
                L"");
    client.Stop();
    gaveUp = client.GaveUp();
    taking = client.TakenNotConfirmed();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto output = capture.Finish();
  EXPECT_TRUE(gaveUp);
  EXPECT_GE(elapsed, std::chrono::seconds(2));
  EXPECT_LT(elapsed, std::chrono::seconds(8));
  const std::string givingUp =
      GetParam().written ? "Giving up after 2 seconds: the event was not confirmed; " +
                               LoopbackAddress(port) +
                               " took it at 2024-01-01 00:00:00 UTC but did not confirm it\n"
                         : "Giving up after 2 seconds: the event was not delivered\n";
  EXPECT_EQ(CountOf(output.err, givingUp), 1u) << output.err;
  EXPECT_EQ(CountOf(output.err, "Giving up"), 1u) << output.err;
  EXPECT_EQ(output.out, "");
  ASSERT_EQ(taking.has_value(), GetParam().written);
  if (taking) {
    EXPECT_EQ(taking->server.port, std::to_wstring(port));
    EXPECT_EQ(taking->time, kNewYear2024);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeLimit,
    testing::Values(
        TimeLimitCase{"ConnectWithoutAnswer", Receiver::MakeUnansweringServer, false},
        TimeLimitCase{"WriteNeverRead", Receiver::ReceiverIn(ConnectionMode::NeverRead), false},
        TimeLimitCase{"WaitForACloseThatNeverComes",
                      Receiver::ReceiverIn(ConnectionMode::ReadNeverClose), true},
        TimeLimitCase{"PausesBetweenRefusals", Receiver::MakeRefusingServer, false}),
    [](const testing::TestParamInfo<TimeLimitCase>& info) { return std::string(info.param.name); });

// The one server of the run refuses until the limit has passed; the message counts the seconds.
TEST(TcpClientSplunk, GivingUpCountsASecondAsOne) {
  for (const unsigned seconds : {1u, 2u}) {
    SenderClock clock;
    clock.systemTime = [] { return kNewYear2024; };
    ConsoleCapture capture;
    {
      TcpClientSplunk client(clock);
      client.SetServers({Loopback(Receiver::UnusedLoopbackPort())});
      client.SetTimeLimit(std::chrono::seconds(seconds));
      ASSERT_EQ(client.StartSenderThread(), 0);
      client.Send("x", L"", L"", L"", L"");
      client.Stop();
    }
    const std::string expected = "Giving up after " + std::to_string(seconds) +
                                 (seconds == 1 ? " second" : " seconds") +
                                 ": the event was not delivered\n";
    EXPECT_EQ(CountOf(capture.Finish().err, expected), 1u) << expected;
  }
}

// A clock whose every reading comes well after the one before, so that the time limit passes
// between the check for it and the reckoning of the pause: the pause is still cut to what
// remains, never a count that wrapped around.
TEST(TcpClientSplunk, APauseReckonedAfterTheTimeLimitIsNoPause) {
  const Deadline start = std::chrono::steady_clock::now();
  int readings = 0;
  std::vector<std::chrono::milliseconds> pauses;
  SenderClock clock;
  clock.systemTime = [] { return kNewYear2024; };
  clock.now = [&] { return start + std::chrono::milliseconds(600) * ++readings; };
  clock.pause = [&](std::chrono::milliseconds length) { pauses.push_back(length); };
  ConsoleCapture capture;
  bool gaveUp;
  {
    TcpClientSplunk client(clock);
    client.SetServers({Loopback(Receiver::UnusedLoopbackPort())});
    client.SetTimeLimit(std::chrono::milliseconds(2000));
    ASSERT_EQ(client.StartSenderThread(), 0);
    client.Send("x", L"", L"", L"", L"");
    client.Stop();
    gaveUp = client.GaveUp();
  }
  capture.Finish();
  EXPECT_TRUE(gaveUp);
  // Every reading lands past the limit by then: nothing remains to pause for.
  ASSERT_FALSE(pauses.empty());
  for (const auto pause : pauses) EXPECT_EQ(pause.count(), 0);
}

// A clock whose steps are short, so that the rules about them run in milliseconds.
SenderClock FastClock(FakeClock& fake, std::chrono::milliseconds stepLimit,
                      std::chrono::milliseconds leastShare) {
  SenderClock clock = fake.Seam();
  clock.stepLimit = stepLimit;
  clock.leastShare = leastShare;
  return clock;
}

struct UnansweredCase {
  const char* name;
  std::size_t unanswering;  // servers that never answer a connect, the clock's choice first
  long long timeLimitMs;    // 0: none
  long long stepLimitMs;
};

class Unanswered : public testing::TestWithParam<UnansweredCase> {};

// Servers whose hosts drop the connection request come first in the pass, a good one last:
// each connect attempt ends at the step limit, or, with a time limit, at an equal share of what
// remains for the servers still untried, so that the good one still gets the event in time.
TEST_P(Unanswered, ConnectAttemptsEndInTimeForTheServerThatAnswers) {
  const UnansweredCase& c = GetParam();
  std::vector<Receiver::HeldServer> holders(c.unanswering);
  std::vector<ServerEndpoint> servers;
  std::vector<unsigned short> deadPorts;
  for (auto& holder : holders) {
    deadPorts.push_back(Receiver::MakeUnansweringServer(holder));
    servers.push_back(Loopback(deadPorts.back()));
  }
  LoopbackReceiver good;
  servers.push_back(Loopback(good.Port()));
  FakeClock fake{kNewYear2024};  // the first server is the clock's choice
  ConsoleCapture capture;
  bool gaveUp;
  {
    TcpClientSplunk client(FastClock(fake, std::chrono::milliseconds(c.stepLimitMs),
                                     std::chrono::milliseconds(100)));
    client.SetServers(servers);
    if (c.timeLimitMs > 0) client.SetTimeLimit(std::chrono::milliseconds(c.timeLimitMs));
    ASSERT_EQ(client.StartSenderThread(), 0);
    client.Send("answered", L"web01", L"main", L"", L"app");
    client.Stop();
    gaveUp = client.GaveUp();
  }
  const auto output = capture.Finish();
  EXPECT_FALSE(gaveUp) << output.err;
  ASSERT_TRUE(good.WaitForClosed(1, kPatience)) << output.err;
  EXPECT_EQ(good.Connections()[0].bytes, Framed("answered"));
  const std::string timedOut =
      WideToUtf8(Platform::DescribeSystemError(asio::error_code(asio::error::timed_out)));
  for (const unsigned short port : deadPorts) {
    EXPECT_EQ(CountOf(output.err, "Connecting to " + LoopbackAddress(port) +
                                      " failed with: " + timedOut + "\n"),
              1u)
        << output.err;
  }
  EXPECT_EQ(fake.pauses, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Unanswered,
    testing::Values(
        // Without a time limit the step limit ends the attempt (the system would wait minutes).
        UnansweredCase{"StepLimitWithoutTimeLimit", 1, 0, 300},
        UnansweredCase{"StepLimitForEachOfTwo", 2, 0, 300},
        // The step limit is longer than the time limit: a share of it ends the attempt.
        UnansweredCase{"HalfOfTheTimeLimit", 1, 4000, 10000},
        UnansweredCase{"AThirdThenHalfOfTheRest", 2, 6000, 20000}),
    [](const testing::TestParamInfo<UnansweredCase>& info) {
      return std::string(info.param.name);
    });

struct WrongInputCase {
  const char* name;
  ConnectionMode mode;
  const char* reason;
};

class Answered : public testing::TestWithParam<WrongInputCase> {};

// A TCP data input sends nothing back: a server that answers in HTTP or TLS is the wrong kind
// of input, the delivery to it failed, and the next server of the pass gets the event.
TEST_P(Answered, AnAnswerInHttpOrTlsFailsTheDeliveryWithTheLikelyMistake) {
  LoopbackReceiver wrongKind(GetParam().mode);
  LoopbackReceiver good;
  FakeClock clock{kNewYear2024};
  const auto output =
      Deliver({Loopback(wrongKind.Port()), Loopback(good.Port())}, clock, "which input?");

  ASSERT_TRUE(good.WaitForClosed(1, kPatience)) << output.err;
  EXPECT_EQ(good.Connections()[0].bytes, Framed("which input?"));
  EXPECT_EQ(output.err, "Sending to " + LoopbackAddress(wrongKind.Port()) + " failed with: " +
                            GetParam().reason + "\n");
  EXPECT_EQ(output.out, "Successfully sent " + std::to_string(Framed("which input?").size()) +
                            " bytes to " + LoopbackAddress(good.Port()) + "\n");
  EXPECT_EQ(clock.pauses, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Answered,
    testing::Values(WrongInputCase{"Http", ConnectionMode::AnswerHttp,
                                   "the server answered in HTTP; is it a collector port (-hec)?"},
                    WrongInputCase{"HtmlPageWithoutAStatusLine", ConnectionMode::AnswerHtmlPage,
                                   "the server answered in HTTP; is it a collector port (-hec)?"},
                    WrongInputCase{"Tls", ConnectionMode::AnswerTls,
                                   "the server answered in TLS; use -tls for a TLS data input"}),
    [](const testing::TestParamInfo<WrongInputCase>& info) {
      return std::string(info.param.name);
    });

TEST(TcpClientSplunk, StopWithoutASenderThreadReturnsAtOnceAndSendsNothing) {
  LoopbackReceiver server;
  {
    TcpClientSplunk client;
    client.SetServers({Loopback(server.Port())});
    client.Send("never sent", L"", L"", L"", L"");
    client.Stop();
  }
  EXPECT_FALSE(
      server.WaitUntil([](const std::vector<Receiver::Connection>& all) { return !all.empty(); },
                       std::chrono::milliseconds(200)));
}

TEST(TcpClientSplunk, ThreadProcedureRefusesANullClient) {
  try {
    StartSenderThreadProc(nullptr);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "StartSenderThreadProc: arg0==NULL");
  }
}

struct ConnectCase {
  const char* name;
  std::string host;
  bool listening;  // whether the port is the receiver's or one nobody listens on
  std::string port;  // when not empty, used instead of either
  bool succeeds;
};

class Connect : public testing::TestWithParam<ConnectCase> {};

TEST_P(Connect, ResolvesAndConnectsOrReturnsTheError) {
  const ConnectCase& c = GetParam();
  LoopbackReceiver server;
  const Receiver::ReservedLoopbackPort refusing;
  const std::string port =
      !c.port.empty() ? c.port : std::to_string(c.listening ? server.Port() : refusing.Port());
  TcpClientSplunk client;
  const asio::error_code error = client.Connect(c.host, port, WithinFromNow(kPatience, kNoDeadline));
  EXPECT_EQ(!error, c.succeeds) << error.message();
  if (c.succeeds) {
    EXPECT_TRUE(server.WaitUntil(
        [](const std::vector<Receiver::Connection>& all) { return all.size() == 1; }, kPatience));
  } else {
    EXPECT_FALSE(error.message().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Connect,
    testing::Values(
        ConnectCase{"NumericLoopback", "127.0.0.1", true, "", true},
        ConnectCase{"LocalhostTriesEachAddressInTurn", "localhost", true, "", true},
        // No host name means the loopback address for a client; the receiver listens on the
        // IPv4 one only, so an IPv6 loopback that comes first must fail over to it.
        ConnectCase{"EmptyHostIsLoopback", "", true, "", true},
        ConnectCase{"Refused", "127.0.0.1", false, "", false},
        ConnectCase{"UnknownServiceFailsInTheResolver", "127.0.0.1", false,
                    "no-such-quennick-service", false},
        ConnectCase{"EmptyPort", "127.0.0.1", false, "", false}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tamsel::Network
