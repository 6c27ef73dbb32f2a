// -quiet, as a cron job runs it: silence on success, and a few lines for a long outage, each
// server's failure once with the count of its repeats, and the line that ends the run.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "hec_receiver.h"
#include "loopback_receiver.h"
#include "support/temporary_file.h"

namespace Tamsel::Testing {
namespace {

using Receiver::LoopbackReceiver;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

TEST_F(Quennick, QuietRunThatDeliversWritesNothing) {
  LoopbackReceiver receiver;
  const ProgramResult result =
      Run({"-quiet", "-server", Server(receiver.Port()), "-index", "main", "-event", "quiet"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(receiver.Connections()[0].bytes, "***SPLUNK*** index=main \nquiet\n");
}

TEST_F(Quennick, QuietRunThatDeliversToACollectorWritesNothing) {
  Receiver::HecReceiver collector;
  const TemporaryFile tokenFile{Receiver::HecSettings{}.token + "\n"};
  const ProgramResult result = Run({"-Quiet", "-hec", "-tokenfile", tokenFile.Path(), "-server",
                                    Server(collector.Port()), "-event", "quiet"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(collector.Requests().size(), 1u);
}

// Two servers down for five seconds: some five passes, ten failures, in five lines.
TEST_F(Quennick, QuietRunAgainstTwoRefusingServersWritesEachFailureOnceAndTheCounts) {
  const Receiver::ReservedLoopbackPort first, second;
  const std::string a = LateServer(first.Port());
  const std::string b = LateServer(second.Port());
  const ProgramResult result = Run({"-server", a, "-server", b, "-timeout", "5", "-quiet",
                                    "-event", "x"},
                                   {}, std::nullopt, std::chrono::seconds(25));
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.out, "");
  const std::vector<std::string> lines = LinesOf(result.err);
  ASSERT_EQ(lines.size(), 5u) << result.err;
  EXPECT_EQ(lines.back(), "Giving up after 5 seconds: the event was not delivered");
  // The first failure of each in full, and then, before the last line, how often it came again.
  for (const std::string& server : {a, b}) {
    const std::string failure = "Connecting to " + server + " failed with: ";
    std::size_t at = 0;
    while (at < lines.size() && !StartsWith(lines[at], failure)) ++at;
    ASSERT_LT(at, 2u) << result.err;
    const std::string reason = lines[at].substr(failure.size());
    const std::regex count(std::regex_replace(server, std::regex("\\."), "\\.") +
                           " failed [1-9][0-9]* more times? with: (.*)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[2 + at], match, count)) << result.err;
    EXPECT_EQ(match[1].str(), reason);
  }
}

// The same outage without -quiet writes every failure: what -quiet saves.
TEST_F(Quennick, RunWithoutQuietWritesEveryFailure) {
  const Receiver::ReservedLoopbackPort first, second;
  // Time for several passes, and for connects that a busy machine holds up for a second (under
  // Wine such a connect, refused, outlasted a share of 1.5 s and took its pass with it).
  const ProgramResult result = Run({"-server", LateServer(first.Port()), "-server",
                                    LateServer(second.Port()), "-timeout", "6", "-event", "x"},
                                   {}, std::nullopt, std::chrono::seconds(25));
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_GE(CountOf(result.err, "Connecting to "), 4u) << result.err;
  EXPECT_EQ(CountOf(result.err, " more time"), 0u) << result.err;
}

// A line that ends the run is written whatever -quiet says: the command line's errors, and a
// collector's refusal.
TEST_F(Quennick, QuietRunStillWritesTheLineThatEndsIt) {
  const ProgramResult invalid = Run({"-quiet", "-server", "a:1", "-timeout", "0", "-event", "x"});
  EXPECT_EQ(invalid.exitCode, 3);
  EXPECT_EQ(invalid.err,
            "The parameter -timeout expects a whole number of seconds from 1 to 86400\n");

  Receiver::HecReceiver collector;
  const TemporaryFile wrongToken{"00000000-0000-0000-0000-000000000000\n"};
  const ProgramResult refused = Run({"-quiet", "-hec", "-tokenfile", wrongToken.Path(), "-server",
                                     Server(collector.Port()), "-event", "x"});
  EXPECT_EQ(refused.exitCode, 6);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(LinesOf(refused.err).size(), 1u) << refused.err;
  EXPECT_TRUE(StartsWith(refused.err, "The server " + Server(collector.Port()) +
                                          " refused the event: "))
      << refused.err;
}

}  // namespace
}  // namespace Tamsel::Testing
