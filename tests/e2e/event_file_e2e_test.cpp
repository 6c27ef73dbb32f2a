// The event from a file or from standard input (-eventfile), through the real program.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "loopback_receiver.h"
#include "program_runner.h"
#include "support/temporary_file.h"

namespace Tamsel::Testing {
namespace {

using Receiver::LoopbackReceiver;

class EventFile : public Quennick {
 protected:
  // Runs with the file (or "-" and input) as the event and returns what the receiver got, after
  // checking that the run succeeded.
  std::string Deliver(const std::string& name, const std::optional<std::string>& input = {}) {
    LoopbackReceiver receiver;
    const ProgramResult result =
        Run({"-server", Server(receiver.Port()), "-eventfile", name}, {"LC_ALL=C.UTF-8"}, input);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    if (result.exitCode != 0 || !Received(receiver, 1)) return "<nothing received>";
    return receiver.Connections()[0].bytes;
  }

  // Runs with the file and expects the run to end with this message and exit code 3, before it
  // connects to the server.
  void ExpectRefused(const std::vector<std::string>& arguments, const std::string& message,
                     const std::optional<std::string>& input = {}) {
    LoopbackReceiver receiver;
    std::vector<std::string> all{"-server", Server(receiver.Port())};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ProgramResult result = Run(all, {"LC_ALL=C.UTF-8"}, input);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, message.size()), message) << result.err;
    EXPECT_TRUE(receiver.Connections().empty());
  }
};

const std::string kHeader = "***SPLUNK*** \n";

TEST_F(EventFile, DeliversTheFileByteExactWithoutItsFinalLineEnd) {
  const std::string content =
      "first line\r\nsecond\tline \xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80\n\n  last line  ";
  const TemporaryFile file(content + "\r\n");
  EXPECT_EQ(Deliver(file.Path()), kHeader + content + "\n");
}

TEST_F(EventFile, ReadsStandardInputToItsEndForADash) {
  const std::string content = "from a pipe\r\nwith \x1a a Ctrl+Z and CR LF\r\nlines";
  EXPECT_EQ(Deliver("-", content + "\n"), kHeader + content + "\n");
}

TEST_F(EventFile, DecodesUtf16LittleEndianWithItsMark) {
  // "Größe 😀" and a CR LF inside, then the final CR LF, as PowerShell 5's Out-File writes it.
  const std::string utf16le("\xff\xfe" "G\0r\0\xf6\0\xdf\0" "e\0 \0\x3d\xd8\x00\xde\r\0\n\0x\0\r\0\n\0",
                            28);
  const TemporaryFile file(utf16le);
  EXPECT_EQ(Deliver(file.Path()), kHeader + "Gr\xc3\xb6\xc3\x9f" "e \xf0\x9f\x98\x80\r\nx\n");
}

// What PowerShell's -Encoding UTF32 writes: its mark starts as UTF-16LE's does, and the text is
// not UTF-16 with zero characters in it.
TEST_F(EventFile, DecodesUtf32WithItsMark) {
  const std::string utf32le("\xff\xfe\0\0" "\xe9\0\0\0" "\x00\xf6\x01\0" "\r\0\0\0\n\0\0\0", 20);
  const std::string utf32be("\0\0\xfe\xff" "\0\0\0\xe9" "\0\x01\xf6\x00" "\0\0\0\r\0\0\0\n", 20);
  for (const std::string& bytes : {utf32le, utf32be}) {
    const TemporaryFile file(bytes);
    EXPECT_EQ(Deliver(file.Path()), kHeader + "\xc3\xa9\xf0\x9f\x98\x80\n");
  }
}

TEST_F(EventFile, DeliversSixteenMebibytesByteExact) {
  std::string content(kLargestEventFile, 'x');
  for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>('a' + i % 26);
  const TemporaryFile file(content);
  const std::string received = Deliver(file.Path());
  ASSERT_EQ(received.size(), kHeader.size() + content.size() + 1);
  EXPECT_TRUE(received == kHeader + content + "\n");
}

TEST_F(EventFile, RefusesAFileLargerThanSixteenMebibytes) {
  const TemporaryFile file(std::string(kLargestEventFile + 1, 'x'));
  ExpectRefused({"-eventfile", file.Path()},
                "The event file " + file.Path() + " is larger than 16 MiB\n");
}

// The program stops reading after the limit, whatever more the pipe would bring.
TEST_F(EventFile, RefusesStandardInputLargerThanSixteenMebibytes) {
  ExpectRefused({"-eventfile", "-"}, "Standard input is larger than 16 MiB\n",
                std::string(kLargestEventFile + 4096, 'x'));
}

TEST_F(EventFile, ReportsAMissingFileWithTheSystemsReason) {
  std::string path;
  {
    const TemporaryFile file("");
    path = file.Path() + ".missing";
  }
  const std::string prefix = "Cannot read the event file " + path + ": ";
  ExpectRefused({"-event", "not this", "-eventfile", path}, prefix);
}

// A file without an event is a mistake of the file, which the message names; so is one whose
// byte order mark promises a form that its content does not have.
TEST_F(EventFile, RefusesAnEmptyFileAndOneThatIsNotWhatItsMarkSays) {
  const struct {
    std::string bytes;
    std::string problem;
  } cases[] = {
      {"", " is empty"},
      {"\xef\xbb\xbf\r\n", " is empty"},
      {std::string("\xff\xfe\n\0", 4), " is empty"},
      {"\xef\xbb\xbf" "caf\xe9", " is not valid UTF-8 after its byte order mark"},
      {"\xff\xfe" "a\0b", " is not valid UTF-16LE after its byte order mark"},
      {std::string("\xff\xfe" "a\0\x00\xd8" "b\0", 8),
       " is not valid UTF-16LE after its byte order mark"},
      {std::string("\xfe\xff\0a\xdc\x00", 6), " is not valid UTF-16BE after its byte order mark"},
      {std::string("\xff\xfe\0\0" "a\0\0", 7), " is not valid UTF-32LE after its byte order mark"},
      {std::string("\0\0\xfe\xff" "\0\0\xd8\0", 8),
       " is not valid UTF-32BE after its byte order mark"},
  };
  for (const auto& c : cases) {
    const TemporaryFile file(c.bytes);
    ExpectRefused({"-eventfile", file.Path()}, "The event file " + file.Path() + c.problem + "\n");
  }
}

// Standard input is named as such in every message about it, never as "-".
TEST_F(EventFile, NamesStandardInputAsSuchWhenItIsRefused) {
  ExpectRefused({"-eventfile", "-"}, "Standard input is empty\n", std::string());
  ExpectRefused({"-eventfile", "-"}, "Standard input is empty\n", std::string("\r\n"));
  ExpectRefused({"-eventfile", "-"},
                "Standard input is not valid UTF-16LE after its byte order mark\n",
                std::string("\xff\xfe" "abc", 5));
  if (!program.windows) {
    ExpectRefused({"-eventfile", "-"}, "Standard input is not valid UTF-8\n",
                  std::string("caf\xe9"));
  }
}

// Reading the event counts against -timeout: standard input whose writer never ends it, and a
// FIFO that no writer opens, give up at the limit as an undelivered event does.
TEST_F(EventFile, GivesUpAtTheTimeLimitOnInputThatNeverEnds) {
  char folder[] = "/tmp/quennick-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/events";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Standard input opened for reading and writing: a pipe whose writer, the program itself,
  // never closes it.
  const ProgramUnderTest neverEnding =
      program.Within({"/bin/sh", "-c", "exec 0<>\"$0\"; exec \"$@\"", fifo});
  const struct {
    const ProgramUnderTest* program;
    std::string eventFile;
    std::string timeout;
    std::string message;
  } cases[] = {
      {&neverEnding, "-", "2", "Giving up after 2 seconds: the event was not delivered\n"},
      {&program, fifo, "1", "Giving up after 1 second: the event was not delivered\n"},
  };
  for (const auto& c : cases) {
    // Windows has no FIFOs; Wine opens a POSIX one without waiting for a writer, and reads none.
    if (program.windows && c.eventFile == fifo) continue;
    LoopbackReceiver receiver;
    const auto started = std::chrono::steady_clock::now();
    ProgramResult result = RunProgram(*c.program,
                                      {"-server", Server(receiver.Port()), "-timeout", c.timeout,
                                       "-eventfile", c.eventFile},
                                      {}, std::nullopt, std::chrono::seconds(25));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exitCode, 5) << c.eventFile;
    EXPECT_EQ(Lines(result.err), c.message) << c.eventFile;
    EXPECT_LT(took, std::chrono::seconds(12)) << c.eventFile;  // not held by the input
    EXPECT_TRUE(receiver.Connections().empty()) << c.eventFile;
  }
  unlink(fifo.c_str());
  rmdir(folder);
}

// What the input brings before the limit is the event: the limit cuts only a read that lasts.
TEST_F(EventFile, ReadsStandardInputWithinTheTimeLimit) {
  LoopbackReceiver receiver;
  const ProgramResult result =
      Run({"-server", Server(receiver.Port()), "-timeout", "20", "-eventfile", "-"}, {},
          std::string("in time\n"));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(receiver.Connections()[0].bytes, kHeader + "in time\n");
}

TEST_F(EventFile, TheLaterOfEventAndEventFileWins) {
  const TemporaryFile file("from the file\n");
  LoopbackReceiver receiver;
  const ProgramResult fileLast =
      Run({"-event", "from the line", "-server", Server(receiver.Port()), "-EVENTFILE", file.Path()});
  EXPECT_EQ(fileLast.exitCode, 0) << fileLast.err;
  const ProgramResult eventLast =
      Run({"-eventfile", file.Path(), "-server", Server(receiver.Port()), "-Event", "from the line"});
  EXPECT_EQ(eventLast.exitCode, 0) << eventLast.err;
  ASSERT_TRUE(Received(receiver, 2));
  EXPECT_EQ(receiver.Connections()[0].bytes, kHeader + "from the file\n");
  EXPECT_EQ(receiver.Connections()[1].bytes, kHeader + "from the line\n");
}

// Bytes that are no UTF-8: Windows reads them in the ANSI code page (1252 in the test prefix),
// POSIX refuses them.
TEST_F(EventFile, ReadsTextThatIsNotUnicodeInTheAnsiCodePageOnWindowsOnly) {
  const TemporaryFile file("caf\xe9 \x80 5\n");
  if (program.windows) {
    EXPECT_EQ(Deliver(file.Path()), kHeader + "caf\xc3\xa9 \xe2\x82\xac 5\n");
  } else {
    ExpectRefused({"-eventfile", file.Path()},
                  "The event file " + file.Path() + " is not valid UTF-8\n");
  }
}

}  // namespace
}  // namespace Tamsel::Testing
