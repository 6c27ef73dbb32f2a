// The real program and its console: a reader that takes nothing, standard streams that are
// missing, and text that the console's encoding may lack.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "loopback_receiver.h"
#include "program_runner.h"
#include "support/temporary_file.h"

namespace Tamsel::Testing {
namespace {

using Receiver::LoopbackReceiver;

// The logger waits 15 seconds for a console that takes nothing; a run that is still going well
// after that hangs.
constexpr std::chrono::seconds kLoggerBoundAndMargin(25);

const StandardStreams kErrorUnread{false, OutputStream::Collected, OutputStream::Unread};

// One message far larger than the pipe, so that its write never completes. (Windows limits a
// command line to 32767 characters.)
TEST_F(Quennick, EndsWithItsExitCodeWhenNobodyReadsStandardError) {
  const ProgramResult result =
      Run({"-x" + std::string(30000, 'a')}, {}, std::nullopt, kLoggerBoundAndMargin, kErrorUnread);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.out, "");
}

// A hundred refusing servers fill the pipe with failure lines in the first pass. The sender goes
// on trying all the same, reaches the server once it listens, and the run ends with success.
TEST_F(Quennick, KeepsTryingWhileNobodyReadsStandardError) {
  const Receiver::ReservedLoopbackPort reserved;
  const unsigned short port = reserved.Port();
  std::vector<std::string> arguments;
  for (int i = 0; i < 100; ++i) arguments.insert(arguments.end(), {"-server", LateServer(port)});
  arguments.insert(arguments.end(), {"-event", "unread errors"});
  constexpr std::chrono::seconds kServerLate(3);
  std::future<ProgramResult> run = std::async(std::launch::async, [&] {
    return Run(arguments, {}, std::nullopt, kServerLate + kLoggerBoundAndMargin, kErrorUnread);
  });
  std::this_thread::sleep_for(kServerLate);
  LoopbackReceiver receiver(Receiver::ConnectionMode::Read, port, kLateServerAddress);
  const ProgramResult result = run.get();
  EXPECT_EQ(result.exitCode, 0);
  ASSERT_TRUE(Received(receiver, 1));
  ASSERT_EQ(receiver.Connections().size(), 1u);
  EXPECT_EQ(receiver.Connections()[0].bytes, "***SPLUNK*** \nunread errors\n");
}

struct TextCase {
  const char* name;
  std::string argument;  // UTF-8
  std::string ansi;      // the same in Windows-1252, the ANSI code page of Wine's default locale
  friend void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }
};

class RedirectedText : public Quennick, public testing::WithParamInterface<TextCase> {};

// Redirected, the text is in the encoding that programs reading it expect: the locale's on
// POSIX (UTF-8 here), the ANSI code page on Windows, with "?" for each character it lacks.
TEST_P(RedirectedText, IsInTheLocalesEncodingWithNothingCut) {
  const ProgramResult result = Run({GetParam().argument}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(result.exitCode, 3);
  const std::string expected = program.windows ? GetParam().ansi : GetParam().argument;
  EXPECT_EQ(result.err, "Unknown parameter <" + expected + ">\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectedText,
    testing::Values(
        TextCase{"LatinAndEuro", "-x\xc3\xbc\xe2\x82\xac", "-x\xfc\x80"},
        TextCase{"CjkBecomesQuestionMarks", "-x\xe6\x97\xa5\xe6\x9c\xacy", "-x??y"},
        TextCase{"AboveFFFFIsOneQuestionMark", "-x\xf0\x9f\x98\x80y", "-x?y"},
        // Windows-1252 has no A with macron; the system's best fit would make it a plain "A".
        TextCase{"NoLookAlikes", "-x\xc4\x80y", "-x?y"},
        TextCase{"Mixed", "-x\xc3\xbc\xe6\x97\xa5\xe2\x82\xac\xf0\x9f\x98\x80z",
                 "-x\xfc?\x80?z"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// On a terminal every character shows as it was logged, whatever the ANSI or OEM code page:
// Wine's console prints as UTF-8 on its pseudo-terminal.
TEST_F(Quennick, ConsoleShowsEveryCharacter) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) for a terminal";
  const std::string text = "\xc3\xbc\xe2\x82\xac\xe6\x97\xa5\xe6\x9c\xac";  // ü€日本
  const std::string aboveFFFF = "\xf0\x9f\x98\x80";
  const ProgramResult result =
      RunProgram(program.OnTerminal(), {"-x" + text + aboveFFFF + "y"}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(result.exitCode, 3);
  const std::string shown = "Unknown parameter <-x" + text;
  const std::size_t at = result.out.find(shown);
  ASSERT_NE(at, std::string::npos) << result.out;
  // Wine's console keeps one UTF-16 unit per cell and shows each half of the pair as U+FFFD; it
  // got both, and everything after them.
  const std::string rest = result.out.substr(at + shown.size());
  const std::string wineHalves = "\xef\xbf\xbd\xef\xbf\xbd";
  EXPECT_TRUE(rest.rfind(aboveFFFF + "y>", 0) == 0 ||
              (program.windows && rest.rfind(wineHalves + "y>", 0) == 0))
      << result.out;
}

// A dry run on a terminal shows the bytes as the text they are, also the characters that a piece
// of the write cuts in two: a collector's request is made in pieces of 64 KiB, and a character of
// three bytes stands across each bound.
TEST_F(Quennick, ADryRunOnAConsoleShowsTheEventsCharacters) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) for a terminal";
  const TemporaryFile tokenFile{"token\n"};
  std::string event = "\xc3\xbc\xe6\x97\xa5 ";  // ü日
  while (event.size() < 70000) event += "\xe2\x82\xac";  // €
  const ProgramResult result =
      RunProgram(program.OnTerminal(),
                 {"-dryrun", "-hec", "-tokenfile", tokenFile.Path(), "-server", "localhost:8088",
                  "-event", event},
                 {"LC_ALL=C.UTF-8"}, std::nullopt, std::chrono::seconds(25));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("POST /services/collector/event"), std::string::npos)
      << result.out.substr(0, 200);
  EXPECT_NE(result.out.find(event.substr(0, 6) + "\xe2\x82\xac"), std::string::npos);
  EXPECT_EQ(result.out.find("\xef\xbf\xbd"), std::string::npos) << "a character was broken";
  std::size_t euros = 0;
  for (std::size_t at = result.out.find("\xe2\x82\xac"); at != std::string::npos;
       at = result.out.find("\xe2\x82\xac", at + 3)) {
    ++euros;
  }
  EXPECT_EQ(euros, (event.size() - 6) / 3);
}

// `-eventfile -` from a console takes the characters as they were typed, whatever the console's
// input code page and the ANSI code page are. The input ends as typed input does: Ctrl+Z and
// Enter on Windows, Ctrl+D on a POSIX terminal.
TEST_F(Quennick, ReadsTypedInputAsTheCharactersTyped) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) for a terminal";
  // Wine's console on a pseudo-terminal drops Ctrl+Z from typed input (it reads the line as
  // typed, "caf\u00e9" as U+00E9, but without the mark), so typed input cannot end there.
  if (program.windows) GTEST_SKIP() << "Wine's console gives no Ctrl+Z to end typed input";
  LoopbackReceiver receiver;
  const std::string typed = "caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5 typed";  // café € 日
  const ProgramResult result =
      RunProgram(program.OnTerminal(), {"-server", Server(receiver.Port()), "-eventfile", "-"},
                 {"LC_ALL=C.UTF-8"}, typed + "\n\x04", std::chrono::seconds(25));
  EXPECT_EQ(result.exitCode, 0) << result.out;
  ASSERT_TRUE(Received(receiver, 1)) << result.out;
  EXPECT_EQ(receiver.Connections()[0].bytes, Framed(typed));
}

// A line typed at a Windows console whose 4096th unit is the first half of a pair: the console
// gives the line in reads of 4096 units, and the pair is one character all the same. The keys
// go into the console of Wine on a terminal, which the program then reads; the line ends with
// Enter, and the input with Ctrl+Z and Enter.
TEST_F(Quennick, ReadsALongTypedLineWholeWhereTheConsoleSplitsAPair) {
  if (!program.windows) GTEST_SKIP() << "typed into a Windows console; a terminal gives bytes";
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) for a terminal";
  ProgramUnderTest typist = program.OnTerminal();
  typist.program = program.program.substr(0, program.program.find_last_of('/') + 1) +
                   "console_typist.exe";
  ASSERT_EQ(access(typist.program.c_str(), R_OK), 0) << typist.program << " is not built";
  LoopbackReceiver receiver;
  const std::string line = std::string(4095, 'a') + "\xf0\x9f\x98\x80\xc3\xa9";  // then 😀 é
  const ProgramResult result =
      RunProgram(typist, {line, "-server", Server(receiver.Port()), "-eventfile", "-"},
                 {"LC_ALL=C.UTF-8"}, std::nullopt, std::chrono::seconds(25));
  EXPECT_EQ(result.exitCode, 0);
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(receiver.Connections()[0].bytes, Framed(line));
}

struct ClosedCase {
  const char* name;
  StandardStreams streams;
  friend void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }
};

class ClosedStreams : public Quennick, public testing::WithParamInterface<ClosedCase> {};

// Where the descriptor points, or "" if it is not open.
std::string DescriptorTarget(int processId, int descriptor) {
  const std::string link =
      "/proc/" + std::to_string(processId) + "/fd/" + std::to_string(descriptor);
  char target[PATH_MAX];
  const ssize_t size = readlink(link.c_str(), target, sizeof target);
  return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

// A run whose caller closed standard streams: each of them is /dev/null while the run tries a
// server that is not up yet, the event arrives byte for byte once it is, and the streams that
// are open still get their lines.
TEST_P(ClosedStreams, AreOpenedOnTheNullDeviceAndTheEventArrivesWhole) {
  if (program.windows) {
    GTEST_SKIP() << "Wine cannot start a program without descriptor 2: its own server pipe "
                    "takes the number";
  }
  const StandardStreams& streams = GetParam().streams;
  const Receiver::ReservedLoopbackPort reserved;
  const unsigned short port = reserved.Port();
  std::promise<int> child;
  std::future<ProgramResult> run = std::async(std::launch::async, [&] {
    return Run({"-server", LateServer(port), "-host", "h", "-event", "closed streams"}, {},
               std::nullopt, std::chrono::seconds(60), streams,
               [&](int processId) { child.set_value(processId); });
  });
  const int processId = child.get_future().get();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a few refused passes
  const bool closed[] = {streams.inputClosed, streams.output == OutputStream::Closed,
                         streams.error == OutputStream::Closed};
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    if (!closed[descriptor]) continue;
    EXPECT_EQ(DescriptorTarget(processId, descriptor), "/dev/null") << "descriptor " << descriptor;
  }
  LoopbackReceiver receiver(Receiver::ConnectionMode::Read, port, kLateServerAddress);
  const ProgramResult result = run.get();
  EXPECT_EQ(result.exitCode, 0);
  ASSERT_TRUE(Received(receiver, 1));
  ASSERT_EQ(receiver.Connections().size(), 1u);
  EXPECT_EQ(receiver.Connections()[0].bytes, "***SPLUNK*** host=h \nclosed streams\n");
  if (streams.output == OutputStream::Collected) {
    EXPECT_EQ(result.out, "Successfully sent 36 bytes to " + LateServer(port) + "\n");
  }
  if (streams.error == OutputStream::Collected) {
    EXPECT_EQ(result.err.rfind("Connecting to " + LateServer(port) + " failed with: ", 0), 0u)
        << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedStreams,
    testing::Values(
        ClosedCase{"All", {true, OutputStream::Closed, OutputStream::Closed}},
        ClosedCase{"ErrorOnly", {false, OutputStream::Collected, OutputStream::Closed}},
        ClosedCase{"InputAndOutput", {true, OutputStream::Closed, OutputStream::Collected}}),
    [](const testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tamsel::Testing
