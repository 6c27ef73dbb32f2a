// Deliveries to the loopback collector through the sender, over real loopback connections: the
// request on the wire, the answers that deliver, fail over or refuse, and the acknowledgement.

#include "network/hec_delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hec_receiver.h"
#include "network/hec_request.h"
#include "network/tcp_client_splunk.h"
#include "platform/system_text.h"
#include "support/collector_request.h"
#include "support/console_capture.h"
#include "util/text_conversion.h"

namespace Tamsel::Network {
namespace {

using Receiver::HecAnswer;
using Receiver::HecReceiver;
using ReceivedRequest = Receiver::HecRequest;
using Receiver::HecSettings;
using Receiver::LoopbackAddress;
using Testing::ConsoleCapture;
using Testing::CountOf;

const std::string kToken = HecSettings{}.token;
const std::string kChannel = "0f8fad5b-d9cb-469f-a165-70867728950e";
// 2024-01-01 00:00:00 UTC in 100-ns units since 1601: the first period, so server 0 comes first.
constexpr std::uint64_t kNewYear2024 = 133485408000000000ull;

// A bound on every run, so that a fault shows as a failure rather than a hang.
constexpr unsigned kBound = 20;

// The acknowledgement's pace in milliseconds instead of seconds, with a limit that only a fault
// reaches: a busy machine may take long over a poll.
const HecAckTiming kQuickPolls{std::chrono::milliseconds(20), std::chrono::milliseconds(80),
                               std::chrono::seconds(kBound)};
// The same pace with a limit that the cases about it reach.
const HecAckTiming kQuickLimit{std::chrono::milliseconds(20), std::chrono::milliseconds(80),
                               std::chrono::milliseconds(400)};

ServerEndpoint Loopback(unsigned short port) { return {L"127.0.0.1", std::to_wstring(port)}; }

struct RunResult {
  ConsoleCapture::Output output;
  bool gaveUp = false;
  bool refused = false;
  std::optional<UnconfirmedTaking> taking;
  int pauses = 0;
};

// One delivery as the program makes it, with the clock at the start of a period (so the first
// server is tried first) and the pauses between passes counted instead of slept.
RunResult Deliver(const std::vector<unsigned short>& ports, const std::string& event,
                  unsigned timeLimit = kBound, const HecAckTiming& timing = kQuickPolls,
                  std::string token = kToken,
                  std::chrono::milliseconds stepLimit = SenderClock{}.stepLimit) {
  RunResult run;
  ConsoleCapture capture;
  {
    SenderClock clock;
    clock.stepLimit = stepLimit;
    clock.systemTime = [] { return kNewYear2024; };
    clock.pause = [&run](std::chrono::milliseconds) { ++run.pauses; };
    TcpClientSplunk client(clock);
    std::vector<ServerEndpoint> servers;
    for (const unsigned short port : ports) servers.push_back(Loopback(port));
    client.SetServers(servers);
    client.SetTimeLimit(std::chrono::seconds(timeLimit));
    client.SetProtocol(
        std::make_unique<HecDelivery>(token, kChannel, false, "Quennick/1.0.0.0", timing));
    EXPECT_EQ(client.StartSenderThread(), 0);
    client.Send(event, L"web01", L"main", L"", L"app");
    client.Stop();
    run.gaveUp = client.GaveUp();
    run.refused = client.Refused();
    run.taking = client.TakenNotConfirmed();
  }
  run.output = capture.Finish();
  return run;
}

const std::string kBody =
    R"({"event":"usercount=4","host":"web01","index":"main","sourcetype":"app"})";

std::string SuccessLine(unsigned short port) {
  return "Successfully sent " + std::to_string(kBody.size()) + " bytes to " +
         LoopbackAddress(port) + "\n";
}

std::string EventRequest(unsigned short port, const std::string& body) {
  return Testing::ExpectedCollectorRequest(Testing::kEventTarget, port, kToken, kChannel, body);
}

// The requests to the collector's path: its event endpoint or its acknowledgement's. A
// connection that brought no request (the run ended before its request went out) counts for none.
std::size_t RequestsTo(const std::vector<ReceivedRequest>& requests, const std::string& path) {
  std::size_t count = 0;
  for (const ReceivedRequest& request : requests) count += request.target.rfind(path, 0) == 0;
  return count;
}

std::size_t EventRequests(const std::vector<ReceivedRequest>& requests) {
  return RequestsTo(requests, "/services/collector/event");
}

TEST(HecDeliveries, PostsTheEventAndIsConfirmedByTheAnswer) {
  HecReceiver collector;
  const RunResult run = Deliver({collector.Port()}, "usercount=4");
  const std::vector<ReceivedRequest> requests = collector.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes, EventRequest(collector.Port(), kBody));
  EXPECT_EQ(requests[0].status, 200);
  EXPECT_EQ(run.output.out, SuccessLine(collector.Port()));
  EXPECT_EQ(run.output.err, "");
  EXPECT_FALSE(run.gaveUp);
  EXPECT_FALSE(run.refused);
}

// However the collector frames its answer, it is read whole.
TEST(HecDeliveries, ReadsChunkedAndCloseDelimitedAnswers) {
  for (const HecAnswer framing : {HecAnswer::Chunked, HecAnswer::CloseDelimited}) {
    HecSettings settings;
    settings.answer = framing;
    HecReceiver collector(settings);
    const RunResult run = Deliver({collector.Port()}, "usercount=4");
    EXPECT_EQ(run.output.out, SuccessLine(collector.Port())) << static_cast<int>(framing);
    EXPECT_EQ(run.output.err, "") << static_cast<int>(framing);
  }
}

struct FailOverCase {
  const char* name;
  HecAnswer answer;
  const char* reason;  // after "Sending to 127.0.0.1:P failed with: "
};

class HecFailOver : public testing::TestWithParam<FailOverCase> {};

// An answer that another server may better hands the event on to the next server.
TEST_P(HecFailOver, HandsTheEventToTheNextServer) {
  HecSettings failing;
  failing.answer = GetParam().answer;
  HecReceiver first(failing);
  HecReceiver second;
  const RunResult run = Deliver({first.Port(), second.Port()}, "usercount=4");
  EXPECT_EQ(run.output.err, "Sending to " + LoopbackAddress(first.Port()) + " failed with: " +
                                GetParam().reason + "\n");
  EXPECT_EQ(run.output.out, SuccessLine(second.Port()));
  EXPECT_EQ(EventRequests(first.Requests()), 1u);
  EXPECT_EQ(EventRequests(second.Requests()), 1u);
  EXPECT_EQ(run.pauses, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HecFailOver,
    testing::Values(
        FailOverCase{"Busy", HecAnswer::Busy, "HTTP 503 Server is busy (code 9)"},
        FailOverCase{"InternalError", HecAnswer::InternalError,
                     "HTTP 500 Internal server error (code 8)"},
        FailOverCase{"Oversized", HecAnswer::Oversized, "the server's answer is too large"},
        FailOverCase{"MalformedHttp", HecAnswer::MalformedHttp,
                     "the server's answer is not a valid HTTP response"},
        FailOverCase{"MalformedJson", HecAnswer::MalformedJson,
                     "the server's answer is not a collector's"}),
    [](const testing::TestParamInfo<FailOverCase>& info) { return std::string(info.param.name); });

// A collector that never answers fails at the step limit (here shortened from its 10 seconds)
// and the next server gets the event.
TEST(HecDeliveries, ASilentCollectorFailsAtTheStepLimit) {
  HecSettings silent;
  silent.answer = HecAnswer::Silent;
  HecReceiver first(silent);
  HecReceiver second;
  const RunResult run = Deliver({first.Port(), second.Port()}, "usercount=4", kBound, kQuickPolls,
                                kToken, std::chrono::milliseconds(300));
  const std::string timedOut =
      WideToUtf8(Platform::DescribeSystemError(asio::error_code(asio::error::timed_out)));
  EXPECT_NE(run.output.err.find("Sending to " + LoopbackAddress(first.Port()) +
                                " failed with: " + timedOut + "\n"),
            std::string::npos)
      << run.output.err;
  EXPECT_EQ(run.output.out, SuccessLine(second.Port()));
}

// The collector's text goes to the console fit for a line: no control characters, at most 200
// bytes of it.
TEST(HecDeliveries, ShowsTheCollectorsTextWithoutControlsAndCutShort) {
  HecSettings busy;
  busy.answer = HecAnswer::Busy;
  busy.busyText = "red\x1b[31m\r\nnext\tline " + std::string(300, 'x');
  HecReceiver first(busy);
  HecReceiver second;
  const RunResult run = Deliver({first.Port(), second.Port()}, "usercount=4");
  const std::string shown = "red [31m  next line " + std::string(200 - 20, 'x');
  EXPECT_EQ(run.output.err, "Sending to " + LoopbackAddress(first.Port()) +
                                " failed with: HTTP 503 " + shown + " (code 9)\n");
  EXPECT_EQ(run.output.out, SuccessLine(second.Port()));
}

struct RefusalCase {
  const char* name;
  HecSettings settings;
  std::string token;
  const char* message;  // after "The server 127.0.0.1:P refused the event: "
};

HecSettings Disabled() {
  HecSettings settings;
  settings.tokenDisabled = true;
  return settings;
}

HecSettings OnlyIndex(const char* index) {
  HecSettings settings;
  settings.allowedIndexes = {index};
  return settings;
}

class HecRefusal : public testing::TestWithParam<RefusalCase> {};

// A refusal that every server would repeat ends the run at once: no other server, no pass.
TEST_P(HecRefusal, EndsTheRunAtOnce) {
  const RefusalCase& c = GetParam();
  HecReceiver first(c.settings);
  HecReceiver second(c.settings);
  const RunResult run =
      Deliver({first.Port(), second.Port()}, "usercount=4", kBound, kQuickPolls, c.token);
  EXPECT_EQ(run.output.err, "The server " + LoopbackAddress(first.Port()) +
                                " refused the event: " + c.message + "\n");
  EXPECT_EQ(run.output.out, "");
  EXPECT_TRUE(run.refused);
  EXPECT_FALSE(run.gaveUp);
  EXPECT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(second.Requests().size(), 0u);
  EXPECT_EQ(run.pauses, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, HecRefusal,
    testing::Values(
        RefusalCase{"WrongToken", HecSettings{}, "not-the-token",
                    "Invalid token (HTTP 403, code 4)"},
        RefusalCase{"DisabledToken", Disabled(), kToken, "Token disabled (HTTP 403, code 1)"},
        RefusalCase{"IndexNotAllowed", OnlyIndex("other"), kToken,
                    "Incorrect index (HTTP 400, code 7)"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

HecSettings Acknowledging(unsigned trueFromPoll) {
  HecSettings settings;
  settings.acknowledgement = true;
  settings.ackTrueFromPoll = trueFromPoll;
  return settings;
}

TEST(HecAcknowledgement, ConfirmsTheEventOncePollsTurnTrue) {
  HecReceiver collector(Acknowledging(3));
  const RunResult run = Deliver({collector.Port()}, "usercount=4");
  const std::vector<ReceivedRequest> requests = collector.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].bytes, EventRequest(collector.Port(), kBody));
  for (std::size_t poll = 1; poll < requests.size(); ++poll) {
    const std::string body = R"({"acks":[0]})";
    EXPECT_EQ(requests[poll].bytes,
              Testing::ExpectedCollectorRequest("/services/collector/ack?channel=" + kChannel,
                                                collector.Port(), kToken, kChannel, body));
    EXPECT_EQ(requests[poll].status, 200);
  }
  EXPECT_EQ(run.output.out, SuccessLine(collector.Port()));
  EXPECT_EQ(run.output.err, "");
}

// Without an acknowledgement by the limit the event may be lost: the next pass sends it again,
// until the run's time limit. The run has time for a dozen limits, so that two of them pass even
// where a busy machine holds up a connect for a second or more (Wine's, with many cases at once).
TEST(HecAcknowledgement, ResendsTheEventWhenNoneComesByTheLimit) {
  HecReceiver collector(Acknowledging(0));
  const RunResult run = Deliver({collector.Port()}, "usercount=4", 6, kQuickLimit);
  const std::string noAck =
      "No acknowledgement from " + LoopbackAddress(collector.Port()) + " within 0.4 seconds\n";
  EXPECT_GE(CountOf(run.output.err, noAck), 2u) << run.output.err;
  EXPECT_GE(EventRequests(collector.Requests()), 2u);
  EXPECT_EQ(CountOf(run.output.err, "Giving up after 6 seconds"), 1u) << run.output.err;
  EXPECT_TRUE(run.gaveUp);
  EXPECT_EQ(run.output.out, "");
}

// A wait whose limit comes before the first poll is due ends at the limit without a poll: one
// made then would have no time left.
TEST(HecAcknowledgement, MakesNoPollOnceTheLimitHasPassed) {
  HecReceiver collector(Acknowledging(1));
  const HecAckTiming limitFirst{std::chrono::milliseconds(500), std::chrono::milliseconds(500),
                                std::chrono::milliseconds(200)};
  const RunResult run = Deliver({collector.Port()}, "usercount=4", 3, limitFirst);
  EXPECT_GE(CountOf(run.output.err, "No acknowledgement from "), 1u) << run.output.err;
  EXPECT_EQ(CountOf(run.output.err, "Polling "), 0u) << run.output.err;
  EXPECT_EQ(RequestsTo(collector.Requests(), "/services/collector/ack"), 0u);
}

// A poll that fails is told, and the next one still confirms the event.
TEST(HecAcknowledgement, TellsOfAFailedPollAndGoesOnPolling) {
  const struct {
    HecAnswer firstPoll;
    Receiver::FixedAnswer fixed;  // for HecAnswer::Fixed
    const char* reason;
  } cases[] = {
      {HecAnswer::Busy, {}, "HTTP 503 Server is busy (code 9)"},
      {HecAnswer::InternalError, {}, "HTTP 500 Internal server error (code 8)"},
      {HecAnswer::Fixed, {408, ""}, "HTTP 408 Request Timeout"},
      {HecAnswer::Fixed, {429, ""}, "HTTP 429 Too Many Requests"},
      {HecAnswer::MalformedJson, {}, "the server's answer is not a valid acknowledgement"},
  };
  for (const auto& c : cases) {
    HecSettings settings = Acknowledging(1);  // the failed poll counts as none
    settings.fixedAnswer = c.fixed;
    HecReceiver collector(settings);
    collector.ScriptAnswers({HecAnswer::Normal, c.firstPoll});
    const RunResult run = Deliver({collector.Port()}, "usercount=4");
    EXPECT_EQ(run.output.out, SuccessLine(collector.Port())) << c.reason;
    EXPECT_EQ(run.output.err, "Polling " + LoopbackAddress(collector.Port()) +
                                  " for the acknowledgement failed with: " + c.reason + "\n");
    EXPECT_EQ(EventRequests(collector.Requests()), 1u) << c.reason;
  }
}

struct RefusedPollCase {
  const char* name;
  Receiver::FixedAnswer poll;
  const char* reason;  // as the message gives it
};

class HecRefusedPoll : public testing::TestWithParam<RefusedPollCase> {};

// A collector that took the event and refuses to be asked about it, as no retry can mend: the run
// ends (gives up) without sending the event anywhere again, and says that the collector may have
// it.
TEST_P(HecRefusedPoll, EndsTheRunWithoutSendingTheEventAgain) {
  HecSettings refusingPolls = Acknowledging(1);
  refusingPolls.answer = HecAnswer::Fixed;
  refusingPolls.fixedAnswer = GetParam().poll;
  HecReceiver first(refusingPolls);
  first.ScriptAnswers({HecAnswer::Normal});
  HecReceiver second(Acknowledging(1));
  const RunResult run = Deliver({first.Port(), second.Port()}, "usercount=4");
  EXPECT_EQ(run.output.err, "The server " + LoopbackAddress(first.Port()) +
                                " took the event but its acknowledgement could not be polled: " +
                                GetParam().reason + "; it may already be indexed\n");
  EXPECT_EQ(run.output.out, "");
  EXPECT_TRUE(run.gaveUp);
  EXPECT_FALSE(run.refused);
  ASSERT_TRUE(run.taking.has_value());
  EXPECT_EQ(run.taking->server.port, std::to_wstring(first.Port()));
  EXPECT_EQ(run.taking->time, kNewYear2024);
  EXPECT_EQ(EventRequests(first.Requests()), 1u);
  EXPECT_EQ(RequestsTo(first.Requests(), "/services/collector/ack"), 1u);
  EXPECT_EQ(second.Requests().size(), 0u);
  EXPECT_EQ(run.pauses, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HecRefusedPoll,
    testing::Values(
        RefusedPollCase{"AckDisabled", {400, R"({"text":"ACK is disabled","code":14})"},
                        "HTTP 400 ACK is disabled (code 14)"},
        RefusedPollCase{"ChannelMissing", {400, R"({"text":"Data channel is missing","code":10})"},
                        "HTTP 400 Data channel is missing (code 10)"},
        RefusedPollCase{"InvalidChannel", {400, R"({"text":"Invalid data channel","code":11})"},
                        "HTTP 400 Invalid data channel (code 11)"},
        RefusedPollCase{"InvalidToken", {403, R"({"text":"Invalid token","code":4})"},
                        "HTTP 403 Invalid token (code 4)"},
        RefusedPollCase{"Moved", {301, ""}, "HTTP 301 Moved Permanently"}),
    [](const testing::TestParamInfo<RefusedPollCase>& info) {
      return std::string(info.param.name);
    });

// An answer of 200 that has no numeric "code" is no collector's, whatever else it holds: the next
// server gets the event.
TEST(HecDeliveries, TakesA200WithoutACodeForAnotherServicesAndFailsOver) {
  for (const char* body : {"{}", R"({"status":"ok"})", R"({"error":"no such endpoint"})",
                           R"({"text":"Success","code":"0"})", R"({"text":"Success"})"}) {
    HecSettings otherService;
    otherService.answer = HecAnswer::Fixed;
    otherService.fixedAnswer = {200, body};
    HecReceiver first(otherService);
    HecReceiver second;
    const RunResult run = Deliver({first.Port(), second.Port()}, "usercount=4");
    EXPECT_EQ(run.output.err, "Sending to " + LoopbackAddress(first.Port()) +
                                  " failed with: the server's answer is not a collector's\n")
        << body;
    EXPECT_EQ(run.output.out, SuccessLine(second.Port())) << body;
    EXPECT_EQ(EventRequests(second.Requests()), 1u) << body;
  }
}

// The wait for the acknowledgement ends at its limit, also with a poll under way: a collector
// that never answers the poll holds it no longer than that, not for the whole step limit.
TEST(HecAcknowledgement, EndsAPollThatOutlastsTheLimit) {
  HecSettings silentPolls = Acknowledging(1);
  silentPolls.answer = HecAnswer::Silent;
  HecReceiver collector(silentPolls);
  collector.ScriptAnswers({HecAnswer::Normal});
  const RunResult run = Deliver({collector.Port()}, "usercount=4", 3, kQuickLimit);
  const std::string server = LoopbackAddress(collector.Port());
  EXPECT_EQ(CountOf(run.output.err, "Polling " + server + " for the acknowledgement failed with: "),
            1u)
      << run.output.err;
  EXPECT_EQ(CountOf(run.output.err, "No acknowledgement from " + server + " within 0.4 seconds\n"),
            1u)
      << run.output.err;
  // The poll ended at the acknowledgement's limit, which left time to send the event again.
  EXPECT_EQ(EventRequests(collector.Requests()), 2u);
  EXPECT_TRUE(run.gaveUp);
}

// The run's time limit ends the wait for an acknowledgement too.
TEST(HecAcknowledgement, EndsAtTheRunsTimeLimit) {
  HecReceiver collector(Acknowledging(0));
  const HecAckTiming slowLimit{std::chrono::milliseconds(20), std::chrono::milliseconds(80),
                               std::chrono::minutes(5)};
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = Deliver({collector.Port()}, "usercount=4", 3, slowLimit);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(run.gaveUp);
  EXPECT_EQ(EventRequests(collector.Requests()), 1u);
  EXPECT_EQ(CountOf(run.output.err, "No acknowledgement"), 0u) << run.output.err;
}

}  // namespace
}  // namespace Tamsel::Network
