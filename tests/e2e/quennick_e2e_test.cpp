// The real program, run as a user or a script runs it, against a receiver on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "loopback_receiver.h"
#include "program_runner.h"

namespace Tamsel::Testing {
namespace {

using Receiver::Connection;
using Receiver::LoopbackReceiver;

class HelpScreen : public Quennick, public testing::WithParamInterface<std::vector<std::string>> {
};

TEST_P(HelpScreen, PrintsUsageWithTheVersionAndExitsWithOne) {
  const ProgramResult result = Run(GetParam());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("Quennick by Orrindal\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nSyntax:\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nVersion:   1.0.0.0\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Words, HelpScreen,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"-help"},
                                         std::vector<std::string>{"/?"},
                                         std::vector<std::string>{"-HELP"},
                                         std::vector<std::string>{"-event", "x", "-?"},
                                         std::vector<std::string>{"--help"},
                                         std::vector<std::string>{"-h"},
                                         std::vector<std::string>{"/H"}));

class VersionLine : public Quennick, public testing::WithParamInterface<std::vector<std::string>> {
};

// What scripts and package checks ask for: one line on standard output, and success.
TEST_P(VersionLine, IsWrittenAloneAndTheRunEndsWithZero) {
  LoopbackReceiver receiver;
  std::vector<std::string> arguments;
  for (const std::string& argument : GetParam()) {
    arguments.push_back(argument == "SERVER" ? Server(receiver.Port()) : argument);
  }
  const ProgramResult result = Run(arguments);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "Quennick 1.0.0.0\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(receiver.Connections().empty());
}

INSTANTIATE_TEST_SUITE_P(Words, VersionLine,
                         testing::Values(std::vector<std::string>{"-version"},
                                         std::vector<std::string>{"--version"},
                                         std::vector<std::string>{"-server", "SERVER", "-event",
                                                                  "x", "-Version"}));

struct InvalidCase {
  std::vector<std::string> arguments;
  std::string message;
};

class InvalidCommandLine : public Quennick, public testing::WithParamInterface<InvalidCase> {};

// Nothing may reach the server when the command line is wrong, even when it names the server.
TEST_P(InvalidCommandLine, ReportsTheProblemSendsNothingAndExitsWithThree) {
  LoopbackReceiver receiver;
  std::vector<std::string> arguments;
  for (const std::string& argument : GetParam().arguments) {
    arguments.push_back(argument == "SERVER" ? Server(receiver.Port()) : argument);
  }
  const ProgramResult result = Run(arguments);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, GetParam().message + "\n");
  EXPECT_TRUE(receiver.Connections().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidCommandLine,
    testing::Values(
        InvalidCase{{"-port", "19500"}, "Unknown parameter <-port>"},
        InvalidCase{{"-server", "SERVER"}, "Event not specified!"},
        InvalidCase{{"-event", "hello"}, "No server specified!"},
        InvalidCase{{"-server", "SERVER", "-event"},
                    "Missing argument missing for parameter '-event'"},
        InvalidCase{{"-server", "localhost", "-event", "x"},
                    "The parameter -server does not have the expected format 'servername:port'"},
        InvalidCase{{"-server", "::1:19500", "-event", "x"},
                    "The parameter -server does not have the expected format 'servername:port'"},
        InvalidCase{{"-server", "SERVER", "-event", "x", "-colour", "red"},
                    "Unknown parameter <-colour>"},
        InvalidCase{{"-server", "127.0.0.1:69726", "-event", "x"},
                    "The parameter -server does not have the expected format 'servername:port'"},
        InvalidCase{{"-server", "127.0.0.1:0", "-event", "x"},
                    "The parameter -server does not have the expected format 'servername:port'"},
        InvalidCase{{"-server", "SERVER", "-index", "main\nindex=other", "-event", "x"},
                    "The parameter -index must not contain a line break"},
        InvalidCase{{"-server", "SERVER", "-HOST", "web01\r", "-event", "x"},
                    "The parameter -HOST must not contain a line break"},
        InvalidCase{{"-server", "SERVER", "-timeout", "86401", "-event", "x"},
                    "The parameter -timeout expects a whole number of seconds from 1 to 86400"}));

TEST_F(Quennick, DeliversTheFramedEventAndReportsIt) {
  LoopbackReceiver receiver;
  const ProgramResult result =
      Run({"-server", Server(receiver.Port()), "-host", "web01", "-index", "main", "-sourcetype",
           "app", "-event", "usercount=4 processcount=35"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "Successfully sent 79 bytes to " + Server(receiver.Port()) + "\n");
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(Received(receiver, 1));
  ASSERT_EQ(receiver.Connections().size(), 1u);
  EXPECT_EQ(receiver.Connections()[0].bytes,
            "***SPLUNK*** host=web01 index=main sourcetype=app \nusercount=4 processcount=35\n");
}

TEST_F(Quennick, SendsNonAsciiTextAsUtf8) {
  LoopbackReceiver receiver;
  const ProgramResult result =
      Run({"-server", Server(receiver.Port()), "-host", "Z\xc3\xbcrich", "-event",
           "\xc3\x84nderung"},
          {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(receiver.Connections()[0].bytes, "***SPLUNK*** host=Z\xc3\xbcrich \n\xc3\x84nderung\n");
  EXPECT_EQ(result.out, "Successfully sent 37 bytes to " + Server(receiver.Port()) + "\n");
}

class LongUtf8Event : public Quennick, public testing::WithParamInterface<std::string> {};

// A command line's worth of characters of every UTF-8 length goes out byte for byte, in a UTF-8
// locale and in the C and POSIX locales, which count as UTF-8.
TEST_P(LongUtf8Event, ArrivesByteForByte) {
  if (program.windows && GetParam() != "LC_ALL=C.UTF-8") {
    GTEST_SKIP() << "Wine would read the command line in the C locale as ASCII";
  }
  LoopbackReceiver receiver;
  // Windows caps a whole command line at 32767 UTF-16 units; these are 6 units for 11 bytes.
  const std::size_t size = program.windows ? 40000 : 120 * 1024;
  std::string event;
  while (event.size() < size) event += "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\n";
  const ProgramResult result =
      Run({"-server", Server(receiver.Port()), "-host", "Z\xc3\xbcrich", "-event", event},
          {GetParam()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(Received(receiver, 1));
  const std::string frame = "***SPLUNK*** host=Z\xc3\xbcrich \n" + event + "\n";
  EXPECT_TRUE(receiver.Connections()[0].bytes == frame);  // not printed: far too long
  EXPECT_EQ(result.out, "Successfully sent " + std::to_string(frame.size()) + " bytes to " +
                            Server(receiver.Port()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Locales, LongUtf8Event,
                         testing::Values("LC_ALL=C.UTF-8", "LC_ALL=C", "LC_ALL=POSIX"));

// A scheduled run while the servers are down: the run keeps trying, pass after pass, and ends
// with exit code 0 once a server has come up and taken the event, exactly once.
TEST_F(Quennick, WaitsUntilAServerComesUpThenDeliversOnce) {
  const Receiver::ReservedLoopbackPort reservedFirst, reservedSecond;
  const unsigned short first = reservedFirst.Port();
  const unsigned short second = reservedSecond.Port();
  std::future<ProgramResult> run = std::async(std::launch::async, [&] {
    return Run({"-server", LateServer(first), "-server", LateServer(second), "-event", "late"});
  });
  // Long enough for a few passes with their one-second pauses.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  LoopbackReceiver receiver(Receiver::ConnectionMode::Read, second, kLateServerAddress);
  const ProgramResult result = run.get();

  EXPECT_EQ(result.exitCode, 0);
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(receiver.Connections().size(), 1u);
  EXPECT_EQ(receiver.Connections()[0].bytes, "***SPLUNK*** \nlate\n");
  EXPECT_EQ(result.out, "Successfully sent 19 bytes to " + LateServer(second) + "\n");
  const std::string refusedFirst = "Connecting to " + LateServer(first) + " failed with: ";
  const std::string refusedSecond = "Connecting to " + LateServer(second) + " failed with: ";
  EXPECT_NE(result.err.find(refusedFirst), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(refusedSecond), std::string::npos) << result.err;
  // Every line on standard error is one of the two failure messages.
  std::size_t lines = 0;
  for (std::size_t start = 0; start < result.err.size(); ++lines) {
    const std::size_t end = result.err.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = result.err.substr(start, end - start);
    EXPECT_TRUE(line.rfind(refusedFirst, 0) == 0 || line.rfind(refusedSecond, 0) == 0) << line;
    start = end + 1;
  }
  EXPECT_GE(lines, 4u);  // at least two passes over both servers
}

// A port that names no service the system knows could never be connected to: the command line
// is refused before any server is tried, also when another server is good.
TEST_F(Quennick, RefusesAPortThatNamesNoServiceBeforeTryingAnyServer) {
  LoopbackReceiver receiver;
  for (const std::string port : {"no-such-quennick-service", "+104439", "19500\r", ""}) {
    const ProgramResult result = Run({"-server", Server(receiver.Port()), "-server",
                                      "127.0.0.1:" + port, "-event", "x"},
                                     {}, std::nullopt, std::chrono::seconds(25));
    EXPECT_EQ(result.exitCode, 3) << port;
    EXPECT_EQ(result.err,
              "The parameter -server does not have the expected format 'servername:port'\n")
        << port;
  }
  EXPECT_EQ(receiver.Connections().size(), 0u);
}

// A service name that the system knows is a port: the resolver turns it into its number.
TEST_F(Quennick, TakesAServiceNameThatTheSystemKnowsAsThePort) {
  const ProgramResult result = Run({"-server", "127.0.0.1:http", "-timeout", "1", "-event", "x"},
                                   {}, std::nullopt, std::chrono::seconds(25));
  // Port 80 on loopback has no listener: refused, so the name reached the connect as a port.
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_NE(result.err.find("Connecting to 127.0.0.1:http failed with: "), std::string::npos)
      << result.err;
}

class NotText : public Quennick, public testing::WithParamInterface<std::string> {};

// Bytes that are not UTF-8 in a UTF-8 locale: a byte no sequence starts with, a cut-off
// sequence, an overlong zero that would cut the event short where it stands, and encoded
// surrogate halves, alone and as the pair that CESU-8 writes for U+1F600.
TEST_P(NotText, RefusesAnArgumentThatIsNotTextInTheLocale) {
  if (program.windows) GTEST_SKIP() << "Windows hands the program its arguments as wide text";
  LoopbackReceiver receiver;
  const ProgramResult result =
      Run({"-server", Server(receiver.Port()), "-event", GetParam()}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, "Argument 4 is not valid text in the current locale\n");
  EXPECT_TRUE(receiver.Connections().empty());
}

INSTANTIATE_TEST_SUITE_P(Bytes, NotText,
                         testing::Values("bad \xff byte", "cut \xc3", "ab\xc0\x80" "cd",
                                         "high \xed\xa0\x80", "low \xed\xbf\xbf",
                                         "pair \xed\xa0\xbd\xed\xb8\x80"));

struct NotTextCase {
  std::vector<std::string> arguments;  // "SERVER" stands for the receiver
  int index;                           // of the first argument that is not text
};

class NotTextAnywhere : public Quennick, public testing::WithParamInterface<NotTextCase> {};

// Every argument is checked before any is parsed, wherever it stands and however long the event
// before it: the first one that is not text is the one reported.
TEST_P(NotTextAnywhere, ReportsTheFirstArgumentThatIsNotText) {
  if (program.windows) GTEST_SKIP() << "Windows hands the program its arguments as wide text";
  LoopbackReceiver receiver;
  std::vector<std::string> arguments;
  for (const std::string& argument : GetParam().arguments) {
    arguments.push_back(argument == "SERVER" ? Server(receiver.Port()) : argument);
  }
  const ProgramResult result = Run(arguments, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Argument " + std::to_string(GetParam().index) +
                            " is not valid text in the current locale\n");
  EXPECT_TRUE(receiver.Connections().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Places, NotTextAnywhere,
    testing::Values(
        NotTextCase{{"-host", "bad \xff", "-server", "SERVER", "-event", "x"}, 2},
        NotTextCase{{"-server", "SERVER", "-event", std::string(120 * 1024, 'e'), "-host",
                     "cut \xc3"},
                    6},
        NotTextCase{{"-server", "SERVER", "-event", "x", "-source", "ab\xc0\x80" "cd"}, 6},
        NotTextCase{{"-server", "SERVER", "-event", "x", "extra \xff"}, 5},
        NotTextCase{{"-event", "high \xed\xa0\x80", "-server", "SERVER", "-index", "\xfe"}, 2},
        NotTextCase{{"-help", "\xff"}, 2}));

}  // namespace
}  // namespace Tamsel::Testing
