// The real program against the loopback HTTP Event Collector: the request's exact bytes, the
// answers that deliver, fail over, refuse or make the run give up, the acknowledgement, HTTPS,
// and the token file's errors. The token never shows in anything the program prints.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "hec_receiver.h"
#include "support/collector_request.h"
#include "support/temporary_file.h"
#include "test_certificates.h"

namespace Tamsel::Testing {
namespace {

using Receiver::HecAnswer;
using Receiver::HecReceiver;
using Receiver::HecRequest;
using Receiver::HecSettings;

const std::string kToken = HecSettings{}.token;

class Hec : public Quennick {
 protected:
  const TemporaryFile tokenFile{kToken + "\r\n"};

  // A run with -hec and the token file, whose token must never show.
  ProgramResult RunHec(std::vector<std::string> arguments, const std::string& tokenPath = "",
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
    arguments.insert(arguments.begin(),
                     {"-hec", "-tokenfile", tokenPath.empty() ? tokenFile.Path() : tokenPath});
    const ProgramResult result = Run(arguments, {}, std::nullopt, limit);
    EXPECT_EQ(result.out.find(kToken), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(kToken), std::string::npos) << result.err;
    return result;
  }

  static std::string Success(std::size_t bodySize, const std::string& server) {
    return "Successfully sent " + std::to_string(bodySize) + " bytes to " + server + "\n";
  }
};

void ExpectVersion4Uuid(const std::string& text) {
  ASSERT_EQ(text.size(), 36u) << text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(text[i], '-') << text;
    } else {
      EXPECT_NE(std::string("0123456789abcdef").find(text[i]), std::string::npos) << text;
    }
  }
  EXPECT_EQ(text[14], '4') << text;
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
}

std::string EventRequest(unsigned short port, const std::string& channel,
                         const std::string& body) {
  return ExpectedCollectorRequest(kEventTarget, port, kToken, channel, body);
}

// Every control character a command line carries (all but NUL), as JSON escapes them.
std::string AllControls() {
  std::string text;
  for (char c = 1; c < 0x20; ++c) text += c;
  return text;
}
const char* const kControlsInJson =
    R"(\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
    R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d)"
    R"(\u001e\u001f)";

struct BytesCase {
  const char* name;
  std::string event;
  std::string eventInJson;
};

class HecRequestBytes : public Hec, public testing::WithParamInterface<BytesCase> {};

TEST_P(HecRequestBytes, AreThePostWithTheEventAsJson) {
  HecReceiver collector;
  const ProgramResult result =
      RunHec({"-server", Server(collector.Port()), "-host", "web \"01\"", "-index", "main",
              "-source", "C:\\logs\\app.log", "-sourcetype", "app", "-event", GetParam().event});
  const std::string body = "{\"event\":\"" + GetParam().eventInJson +
                           R"(","host":"web \"01\"","index":"main",)"
                           R"("source":"C:\\logs\\app.log","sourcetype":"app"})";
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Success(body.size(), Server(collector.Port())));
  const std::vector<HecRequest> requests = collector.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string channel = ChannelOf(requests[0].bytes);
  ExpectVersion4Uuid(channel);
  EXPECT_EQ(requests[0].bytes, EventRequest(collector.Port(), channel, body));
}

INSTANTIATE_TEST_SUITE_P(
    Events, HecRequestBytes,
    testing::Values(
        BytesCase{"QuotesAndBackslashes", "say \"hi\" to C:\\temp\\",
                  R"(say \"hi\" to C:\\temp\\)"},
        BytesCase{"EveryControlCharacter", "<" + AllControls() + ">",
                  std::string("<") + kControlsInJson + ">"},
        BytesCase{"CrLfAndBlanks", "  first line\r\nsecond line \n",
                  R"(  first line\r\nsecond line \n)"},
        BytesCase{"NonAsciiAndAstral", "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x98\x80",
                  "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x98\x80"}),
    [](const testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

// A large event from a file, whose escapes and characters fall across the pieces the request is
// written in: what arrives is its JSON, whole, over HTTP and HTTPS. The busy collector that the
// clock picks first gets it whole as well, and the next one gets it again, made anew from the
// event.
TEST_F(Hec, WritesALargeEventWholeToEveryCollectorItGoesTo) {
  const std::string pattern = "a\"b\\c\x01\xc3\xbc\r\n\xe2\x82\xac\x1f\xf0\x9f\x98\x80\t<" +
                              AllControls() + "> plain text ";
  const std::string patternInJson = std::string(R"(a\"b\\c\u0001)") + "\xc3\xbc" + R"(\r\n)" +
                                    "\xe2\x82\xac" + R"(\u001f)" + "\xf0\x9f\x98\x80" + R"(\t<)" +
                                    kControlsInJson + "> plain text ";
  std::string event;
  std::string eventInJson;
  while (event.size() < 300 * 1024) {
    event += pattern;
    eventInJson += patternInJson;
  }
  const TemporaryFile eventFile{event, ".txt"};
  const std::string body = "{\"event\":\"" + eventInJson + "\"}";
  const TemporaryFile caFile{Receiver::SharedTestAuthority().CertificatePem(), ".pem"};
  for (const bool https : {false, true}) {
    const auto makeCollector = [https] {
      return https ? std::make_unique<HecReceiver>(
                         Receiver::SharedTestAuthority().Issue(Receiver::LoopbackNames()))
                   : std::make_unique<HecReceiver>();
    };
    const std::unique_ptr<HecReceiver> collectors[] = {makeCollector(), makeCollector()};
    const std::size_t busy = ClocksChoiceNow(2);
    collectors[busy]->ScriptAnswers({HecAnswer::Busy});
    std::vector<std::string> arguments{"-eventfile", eventFile.Path()};
    for (const auto& collector : collectors) {
      arguments.insert(arguments.end(), {"-server", Server(collector->Port())});
    }
    if (https) arguments.insert(arguments.end(), {"-tls", "-cafile", caFile.Path()});
    const ProgramResult result = RunHec(arguments);
    const char* variant = https ? "HTTPS" : "HTTP";
    EXPECT_EQ(result.exitCode, 0) << variant << ": " << result.err;
    EXPECT_EQ(result.out, Success(body.size(), Server(collectors[1 - busy]->Port()))) << variant;
    for (const auto& collector : collectors) {
      const std::vector<HecRequest> requests = collector->Requests();
      ASSERT_EQ(requests.size(), 1u) << variant;
      EXPECT_TRUE(requests[0].bytes == EventRequest(collector->Port(),
                                                    ChannelOf(requests[0].bytes), body))
          << variant << ": " << requests[0].bytes.size() << " bytes, " << requests[0].body.size()
          << " of body";
    }
  }
}

// Each run has a channel of its own.
TEST_F(Hec, MakesANewChannelForEveryRun) {
  HecReceiver collector;
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(RunHec({"-server", Server(collector.Port()), "-event", "x"}).exitCode, 0);
  }
  const std::vector<HecRequest> requests = collector.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(ChannelOf(requests[0].bytes), ChannelOf(requests[1].bytes));
}

TEST_F(Hec, FailsOverFromABusyCollectorToAGoodOne) {
  HecReceiver first;
  HecReceiver second;
  HecReceiver* collectors[] = {&first, &second};
  const std::size_t busy = ClocksChoiceNow(2);
  collectors[busy]->ScriptAnswers({HecAnswer::Busy});
  HecReceiver& good = *collectors[1 - busy];
  const ProgramResult result = RunHec({"-server", Server(first.Port()), "-server",
                                       Server(second.Port()), "-event", "x"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "Sending to " + Server(collectors[busy]->Port()) +
                            " failed with: HTTP 503 Server is busy (code 9)\n");
  EXPECT_EQ(result.out, Success(std::string(R"({"event":"x"})").size(), Server(good.Port())));
  EXPECT_EQ(good.Requests().size(), 1u);
}

// A wrong token is wrong everywhere: the first refusal ends the run, before any other server.
TEST_F(Hec, EndsAtOnceWithExitCodeSixWhenTheTokenIsRefused) {
  HecSettings otherToken;
  otherToken.token = "99999999-8888-7777-6666-555555555555";
  HecReceiver first(otherToken);
  HecReceiver second(otherToken);
  HecReceiver* collectors[] = {&first, &second};
  const std::size_t tried = ClocksChoiceNow(2);
  const ProgramResult result = RunHec({"-server", Server(first.Port()), "-server",
                                       Server(second.Port()), "-event", "x"});
  EXPECT_EQ(result.exitCode, 6);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "The server " + Server(collectors[tried]->Port()) +
                            " refused the event: Invalid token (HTTP 403, code 4)\n");
  EXPECT_EQ(first.Requests().size() + second.Requests().size(), 1u);
}

TEST_F(Hec, WaitsForTheAcknowledgementOverPollsOfItsOwn) {
  HecSettings acknowledging;
  acknowledging.acknowledgement = true;
  acknowledging.ackTrueFromPoll = 2;
  HecReceiver collector(acknowledging);
  const ProgramResult result = RunHec({"-server", Server(collector.Port()), "-event", "x"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Success(std::string(R"({"event":"x"})").size(), Server(collector.Port())));
  const std::vector<HecRequest> requests = collector.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string channel = ChannelOf(requests[0].bytes);
  for (std::size_t poll = 1; poll < 3; ++poll) {
    EXPECT_EQ(requests[poll].target, "/services/collector/ack?channel=" + channel);
    EXPECT_EQ(requests[poll].body, R"({"acks":[0]})");
    EXPECT_EQ(ChannelOf(requests[poll].bytes), channel);
    EXPECT_EQ(requests[poll].status, 200);
  }
}

// Host names the port that the run connected to in digits, as HTTP has it, in the event's
// request and the poll's, however the port was given; the messages keep it as given. Leading
// zeros stand in for a service name, which the machine's services database would need.
TEST_F(Hec, NamesThePortInDigitsInTheHostHeader) {
  HecSettings acknowledging;
  acknowledging.acknowledgement = true;
  HecReceiver collector(acknowledging);
  const std::string given = "127.0.0.1:00" + std::to_string(collector.Port());
  const ProgramResult result = RunHec({"-server", given, "-event", "x"});
  const std::string body = R"({"event":"x"})";
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, Success(body.size(), given));
  const std::vector<HecRequest> requests = collector.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string channel = ChannelOf(requests[0].bytes);
  EXPECT_EQ(requests[0].bytes, EventRequest(collector.Port(), channel, body));
  EXPECT_EQ(requests[1].bytes,
            ExpectedCollectorRequest("/services/collector/ack?channel=" + channel,
                                     collector.Port(), kToken, channel, R"({"acks":[0]})"));
}

// Collectors that stay busy: -timeout ends the run as it ends one of unreachable servers. The
// limit leaves room for Wine's start on a busy machine, which can take seconds of it, and still
// more than one busy answer.
TEST_F(Hec, GivesUpOnBusyCollectorsAtTheTimeout) {
  HecSettings busy;
  busy.answer = HecAnswer::Busy;
  HecReceiver first(busy);
  HecReceiver second(busy);
  const ProgramResult result = RunHec({"-timeout", "6", "-server", Server(first.Port()),
                                       "-server", Server(second.Port()), "-event", "x"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(CountOf(result.err, "Giving up after 6 seconds: the event was not delivered\n"), 1u)
      << result.err;
  EXPECT_GE(CountOf(result.err, "failed with: HTTP 503 Server is busy (code 9)\n"), 2u)
      << result.err;
}

// A collector that took the event (an ackId) and never confirms it by the run's end: the last line
// says that it may hold the event, and since when, which a caller that retries needs to know.
TEST_F(Hec, GivingUpOnAnAcknowledgementThatNeverComesTellsThatTheCollectorMayHoldTheEvent) {
  HecSettings neverConfirming;
  neverConfirming.acknowledgement = true;
  neverConfirming.ackTrueFromPoll = 0;
  HecReceiver collector(neverConfirming);
  const std::time_t startTime = std::time(nullptr);
  const ProgramResult result =
      RunHec({"-timeout", "4", "-server", Server(collector.Port()), "-event", "x"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(CountOf(result.err, "\n"), 1u) << result.err;
  const std::optional<std::time_t> takenAt =
      UnconfirmedTakingTime(result.err, "4 seconds", Server(collector.Port()));
  ASSERT_TRUE(takenAt.has_value()) << result.err;
  EXPECT_GE(*takenAt, startTime);
  EXPECT_LE(*takenAt, std::time(nullptr));
  const std::vector<HecRequest> requests = collector.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].status, 200);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].target.rfind("/services/collector/ack", 0), 0u) << i;
  }
}

// A collector that took the event and then refuses every poll for its acknowledgement (the token's
// acknowledgement turned off meanwhile): the run ends with exit code 5 and says that the collector
// may have the event, which goes nowhere again. The limit only bounds a run that would resend.
TEST_F(Hec, EndsWithFiveWithoutSendingAgainWhenTheCollectorRefusesThePolls) {
  HecSettings refusingPolls;
  refusingPolls.acknowledgement = true;
  refusingPolls.answer = HecAnswer::Fixed;
  refusingPolls.fixedAnswer = {400, R"({"text":"ACK is disabled","code":14})"};
  HecReceiver collector(refusingPolls);
  collector.ScriptAnswers({HecAnswer::Normal});
  const ProgramResult result =
      RunHec({"-timeout", "20", "-server", Server(collector.Port()), "-event", "x"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "The server " + Server(collector.Port()) +
                            " took the event but its acknowledgement could not be polled: HTTP "
                            "400 ACK is disabled (code 14); it may already be indexed\n");
  const std::vector<HecRequest> requests = collector.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target.rfind("/services/collector/ack", 0), 0u);
}

// Another JSON service on the port answers 200 without a collector's "code": not a delivery, and
// the next server gets the event.
TEST_F(Hec, FailsOverFromAServiceThatIsNoCollector) {
  HecSettings otherService;
  otherService.answer = HecAnswer::Fixed;
  otherService.fixedAnswer = {200, R"({"status":"ok"})"};
  HecReceiver service(otherService);
  HecReceiver good;
  const bool serviceFirst = ClocksChoiceNow(2) == 0;  // tried first
  const std::string servers[] = {Server(serviceFirst ? service.Port() : good.Port()),
                                 Server(serviceFirst ? good.Port() : service.Port())};
  const ProgramResult result =
      RunHec({"-timeout", "20", "-server", servers[0], "-server", servers[1], "-event", "x"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "Sending to " + Server(service.Port()) +
                            " failed with: the server's answer is not a collector's\n");
  EXPECT_EQ(result.out, Success(std::string(R"({"event":"x"})").size(), Server(good.Port())));
  EXPECT_EQ(service.Requests().size(), 1u);
}

// A collector that refuses a large event as soon as it has the headers, and closes with the
// body unread: its answer comes before the reset that fails the write, and is the one that counts,
// over HTTP and HTTPS alike, whether it came between two pieces of the write or while the client
// waited in one. The limit only bounds a run that would retry.
TEST_F(Hec, TakesARefusalThatCameBeforeTheRequestWasWhole) {
  if (program.windows) {
    GTEST_SKIP() << "Windows (and Wine) may drop what came before a reset, the answer with it";
  }
  const TemporaryFile event{std::string(16 * 1024 * 1024, 'x'), ".txt"};
  const TemporaryFile caFile{Receiver::SharedTestAuthority().CertificatePem(), ".pem"};
  for (const HecAnswer answer : {HecAnswer::AnswersEarly, HecAnswer::AnswersEarlyOnceStalled}) {
    for (const bool https : {false, true}) {
      HecSettings early;
      early.answer = answer;
      std::unique_ptr<HecReceiver> collector =
          https ? std::make_unique<HecReceiver>(
                      Receiver::SharedTestAuthority().Issue(Receiver::LoopbackNames()), early)
                : std::make_unique<HecReceiver>(early);
      const std::string server = "localhost:" + std::to_string(collector->Port());
      std::vector<std::string> arguments{"-server", server, "-eventfile", event.Path(),
                                         "-timeout", "20"};
      if (https) arguments.insert(arguments.end(), {"-tls", "-cafile", caFile.Path()});
      const ProgramResult result = RunHec(arguments);
      const std::string variant = std::string(https ? "HTTPS" : "HTTP") +
                                  (answer == HecAnswer::AnswersEarly ? ", at once" : ", stalled");
      EXPECT_EQ(result.exitCode, 6) << variant << ": " << result.err;
      EXPECT_EQ(result.err, "The server " + server +
                                " refused the event: Content Too Large (HTTP 413)\n")
          << variant;
      EXPECT_EQ(collector->Requests().size(), 1u) << variant;
    }
  }
}

// Over HTTPS, verified as any TLS delivery, with the answer framed in each way a server may, and
// with the acknowledgement polled over HTTPS too.
TEST_F(Hec, DeliversOverHttps) {
  const TemporaryFile caFile{Receiver::SharedTestAuthority().CertificatePem(), ".pem"};
  for (const HecAnswer answer :
       {HecAnswer::Normal, HecAnswer::Chunked, HecAnswer::CloseDelimited}) {
    for (const bool acknowledgement : {false, true}) {
      HecSettings settings;
      settings.answer = answer;
      settings.acknowledgement = acknowledgement;
      HecReceiver collector(Receiver::SharedTestAuthority().Issue(Receiver::LoopbackNames()),
                            settings);
      const std::string server = "localhost:" + std::to_string(collector.Port());
      const ProgramResult result =
          RunHec({"-tls", "-cafile", caFile.Path(), "-server", server, "-event", "x"});
      const std::string what = std::to_string(static_cast<int>(answer)) +
                               (acknowledgement ? " with acknowledgement" : "");
      EXPECT_EQ(result.exitCode, 0) << what << result.err;
      EXPECT_EQ(result.out, Success(std::string(R"({"event":"x"})").size(), server)) << what;
      const std::vector<HecRequest> requests = collector.Requests();
      ASSERT_EQ(requests.size(), acknowledgement ? 2u : 1u) << what;
      EXPECT_NE(requests[0].bytes.find("\r\nHost: " + server + "\r\n"), std::string::npos);
      if (acknowledgement) {
        EXPECT_EQ(requests[1].body, R"({"acks":[0]})") << what;
      }
    }
  }
}

// A collector that answers only after the 10-second step limit loses the event to the next one.
TEST_F(Hec, FailsOverFromACollectorThatAnswersTooLate) {
  HecReceiver first;
  HecReceiver second;
  HecReceiver* collectors[] = {&first, &second};
  const std::size_t slow = ClocksChoiceNow(2);
  collectors[slow]->ScriptAnswers({HecAnswer::Slow});
  const ProgramResult result = RunHec({"-server", Server(first.Port()), "-server",
                                       Server(second.Port()), "-event", "x"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err.rfind("Sending to " + Server(collectors[slow]->Port()) + " failed with: ",
                             0),
            0u)
      << result.err;
  EXPECT_EQ(CountOf(result.err, "\n"), 1u) << result.err;
  EXPECT_EQ(result.out,
            Success(std::string(R"({"event":"x"})").size(), Server(collectors[1 - slow]->Port())));
}

struct ShareCase {
  const char* name;
  HecSettings first;  // the collector that the clock's choice makes first
  std::string failure;  // how its delivery ends, as the line about it starts
};

class HecShareOfTheTimeout : public Hec, public testing::WithParamInterface<ShareCase> {};

// The first collector takes the connection and never answers, or takes the event and never
// acknowledges it: with -timeout it has its share of the time, not all of it, and the second
// one gets the event in time.
TEST_P(HecShareOfTheTimeout, LeavesTheRestToTheNextCollector) {
  const ShareCase& c = GetParam();
  const std::size_t stuck = ClocksChoiceNow(2);
  HecReceiver one(stuck == 0 ? c.first : HecSettings{});
  HecReceiver two(stuck == 1 ? c.first : HecSettings{});
  HecReceiver* collectors[] = {&one, &two};
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = RunHec({"-timeout", "5", "-server", Server(one.Port()), "-server",
                                       Server(two.Port()), "-event", "x"});
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, Success(std::string(R"({"event":"x"})").size(),
                                Server(collectors[1 - stuck]->Port())));
  EXPECT_EQ(result.err.rfind(c.failure + Server(collectors[stuck]->Port()), 0), 0u) << result.err;
  EXPECT_EQ(CountOf(result.err, "\n"), 1u) << result.err;
  EXPECT_EQ(collectors[1 - stuck]->Requests().size(), 1u);
  EXPECT_LT(elapsed, std::chrono::seconds(25));
}

HecSettings NeverAnswering() {
  HecSettings settings;
  settings.answer = HecAnswer::Silent;
  return settings;
}

HecSettings NeverAcknowledging() {
  HecSettings settings;
  settings.acknowledgement = true;
  settings.ackTrueFromPoll = 0;
  return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HecShareOfTheTimeout,
    testing::Values(ShareCase{"NeverAnswers", NeverAnswering(), "Sending to "},
                    ShareCase{"NeverAcknowledges", NeverAcknowledging(), "No confirmation from "}),
    [](const testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.name); });

// A collector's text that echoes the token shows "<token>" in its place, wherever it stands.
TEST_F(Hec, ShowsTheTokenInTheCollectorsTextAsAStandIn) {
  HecSettings echoing;
  echoing.answer = HecAnswer::Fixed;
  echoing.fixedAnswer = {403, R"({"text":"Invalid token: Splunk )" + kToken + " (" + kToken +
                                  R"() ","code":4})"};
  HecReceiver collector(echoing);
  const ProgramResult result = RunHec({"-server", Server(collector.Port()), "-event", "x"});
  EXPECT_EQ(result.exitCode, 6);
  EXPECT_EQ(result.err, "The server " + Server(collector.Port()) +
                            " refused the event: Invalid token: Splunk <token> (<token>)  (HTTP "
                            "403, code 4)\n");
}

// Token files as editors and PowerShell write them: the token after a byte order mark, in the
// form that the mark names, as an event file is read.
TEST_F(Hec, ReadsATokenFileAfterItsByteOrderMark) {
  std::string utf16le = "\xff\xfe";
  std::string utf16be = "\xfe\xff";
  std::string utf32le("\xff\xfe\0\0", 4);
  for (const char c : kToken + "\r\nnext line") {
    utf16le += std::string{c, '\0'};
    utf16be += std::string{'\0', c};
    utf32le += std::string{c, '\0', '\0', '\0'};
  }
  for (const std::string& bytes :
       {"\xef\xbb\xbf" + kToken + "\r\n", utf16le, utf16be, utf32le}) {
    HecReceiver collector;
    const TemporaryFile file{bytes};
    const ProgramResult result =
        RunHec({"-server", Server(collector.Port()), "-event", "x"}, file.Path());
    EXPECT_EQ(result.exitCode, 0) << testing::PrintToString(bytes) << result.err;
    EXPECT_EQ(result.out, Success(std::string(R"({"event":"x"})").size(),
                                  Server(collector.Port())));
  }
}

// The token is the token file's first line, read no further: a FIFO whose writer sends it and
// stays open gives it at once; one that no writer opens gives up at -timeout, as an event file
// does.
TEST_F(Hec, ReadsTheTokenFileToItsFirstLineWithinTheTimeout) {
  if (program.windows) GTEST_SKIP() << "Windows has no FIFOs";
  constexpr std::chrono::seconds kHangBound{25};  // a run held by its read is killed then
  {
    TemporaryFifo written;
    ASSERT_TRUE(written.WriteAndStayOpen(kToken + "\n"));
    HecReceiver collector;
    const ProgramResult result =
        RunHec({"-timeout", "20", "-server", Server(collector.Port()), "-event", "x"},
               written.Path(), kHangBound);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(collector.Requests().size(), 1u);
  }
  {
    const TemporaryFifo unwritten;
    ASSERT_FALSE(unwritten.Path().empty());
    HecReceiver collector;
    const auto started = std::chrono::steady_clock::now();
    const ProgramResult result =
        RunHec({"-timeout", "2", "-server", Server(collector.Port()), "-event", "x"},
               unwritten.Path(), kHangBound);
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.err, "Giving up after 2 seconds: the event was not delivered\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
    EXPECT_EQ(collector.Requests().size(), 0u);
  }
}

struct LineCase {
  const char* name;
  std::vector<std::string> arguments;  // TOKEN stands for the token file's path
  std::string tokenFileBytes;
  std::string message;  // FILE stands for the file's path
};

class HecCommandLine : public Hec, public testing::WithParamInterface<LineCase> {};

TEST_P(HecCommandLine, IsRefusedBeforeAnyConnection) {
  const LineCase& c = GetParam();
  HecReceiver collector;
  const TemporaryFile file{c.tokenFileBytes};
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) {
    arguments.push_back(argument == "TOKEN" ? file.Path() : argument);
  }
  arguments.insert(arguments.end(), {"-server", Server(collector.Port()), "-event", "x"});
  const ProgramResult result = Run(arguments);
  std::string message = c.message;
  if (message.find("FILE") != std::string::npos) {
    message.replace(message.find("FILE"), 4, file.Path());
  }
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err.rfind(message, 0), 0u) << result.err;
  EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("secret"), std::string::npos) << result.out;
  EXPECT_EQ(collector.Requests().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, HecCommandLine,
    testing::Values(
        LineCase{"HecWithoutTokenFile", {"-hec"}, "",
                 "The parameter -hec needs -tokenfile <file>\n"},
        LineCase{"TokenFileWithoutHec", {"-tokenfile", "TOKEN"}, "secret",
                 "The parameter -tokenfile applies only with -hec\n"},
        LineCase{"MissingFile", {"-hec", "-tokenfile", "/nonexistent/token"}, "",
                 "Cannot read the token file /nonexistent/token: "},
        LineCase{"EmptyToken", {"-hec", "-tokenfile", "TOKEN"}, " \r\nsecret\n",
                 "The token file FILE holds no token\n"},
        LineCase{"ControlInTheToken", {"-hec", "-tokenfile", "TOKEN"}, "secret\x01x\n",
                 "The token in FILE is not a valid token\n"},
        LineCase{"NonAsciiInTheToken", {"-hec", "-tokenfile", "TOKEN"}, "secret\xc3\xa9\n",
                 "The token in FILE is not a valid token\n"},
        LineCase{"NotUtf8", {"-hec", "-tokenfile", "TOKEN"}, "secret\xe9\n",
                 "The token file FILE is not valid UTF-8\n"},
        LineCase{"NotUtf16AfterItsMark", {"-hec", "-tokenfile", "TOKEN"},
                 std::string("\xff\xfes\0e\0c\0\x00\xdc\n\0", 12),
                 "The token file FILE is not valid UTF-16LE after its byte order mark\n"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tamsel::Testing
