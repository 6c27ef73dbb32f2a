// The real program and its console: a reader that takes nothing, standard streams that are
// missing, and text that the console's encoding may lack.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "loopback_receiver.h"
#include "program_runner.h"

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
  const unsigned short port = Receiver::UnusedLoopbackPort();
  std::vector<std::string> arguments;
  for (int i = 0; i < 100; ++i) arguments.insert(arguments.end(), {"-server", Server(port)});
  arguments.insert(arguments.end(), {"-event", "unread errors"});
  constexpr std::chrono::seconds kServerLate(3);
  std::future<ProgramResult> run = std::async(std::launch::async, [&] {
    return Run(arguments, {}, std::nullopt, kServerLate + kLoggerBoundAndMargin, kErrorUnread);
  });
  std::this_thread::sleep_for(kServerLate);
  LoopbackReceiver receiver(Receiver::ConnectionMode::Read, port);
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

}  // namespace
}  // namespace Tamsel::Testing
